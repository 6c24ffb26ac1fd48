/*
 * Checks the allowed-command table from detail::build_allowed_table, which is built once in a
 * function-local static and shared by every test. It covers the key count and its split by
 * facility, exact key lookup, and the three entries each key carries. It also checks how the
 * compiled origin and window patterns match, and that a pattern that fails to compile ends in
 * base::FatalStop with a report on stderr.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "base/fatal.hpp"
#include "base/url.hpp"
#include "context/access_control.hpp"

namespace brevix::context {
namespace {

const CommandTable& allowed_table() {
    static const CommandTable built = detail::build_allowed_table();
    return built;
}

// Returns null for a local origin, and the tests assert non-null before dereferencing the result.
const OriginPattern* remote_pattern(const AllowedCommand& entry) {
    const auto* remote = std::get_if<RemoteOrigin>(&entry.origin);
    return remote ? &remote->pattern : nullptr;
}

TEST(AllowedCommands, KeysByFacilityInByteOrder) {
    // 115 is the sum of the per-facility counts below: 8+4+5+22+17+1+8+1+1+12+4+4+28.
    ASSERT_EQ(allowed_table().size(), 115u);
    EXPECT_EQ(allowed_table().begin()->first, "plugin:app|bundle_type");
    EXPECT_EQ(allowed_table().rbegin()->first, "plugin:window|title");

    std::map<std::string, std::size_t> per_facility;
    for (const auto& [key, entries] : allowed_table()) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        // 7 is the length of "plugin:". For "plugin:window|title", with '|' at index 13, substr(7,
        // 6) gives "window".
        per_facility[key.substr(7, key.find('|') - 7)]++;
    }
    const std::map<std::string, std::size_t> expected = {
        {"app", 8},     {"event", 4},   {"image", 5},   {"menu", 22},     {"notification", 17},
        {"opener", 1},  {"path", 8},    {"process", 1}, {"resources", 1}, {"tray", 12},
        {"updater", 4}, {"webview", 4}, {"window", 28},
    };
    EXPECT_EQ(per_facility, expected);
}

TEST(AllowedCommands, LookupIsExact) {
    // Lookup needs the whole key exactly as stored: a different case, a trailing space or an empty
    // command name all miss. Names without the "plugin:" prefix are absent.
    const std::pair<std::string_view, bool> cases[] = {
        {"plugin:window|title", true},
        {"plugin:app|shell_version", true},
        {"plugin:webview|internal_toggle_devtools", true},
        {"plugin:window|set_title", false},
        {"plugin:webview|webview_close", false},
        {"plugin:app|exit", false},
        {"plugin:process|exit", false},
        {"plugin:opener|open_path", false},
        {"plugin:opener|reveal_item_in_dir", false},
        {"plugin:deep-link|get_current", false},
        {"plugin:window-state|save_window_state", false},
        {"stream_start", false},
        {"stream_sources", false},
        {"stream_stop", false},
        {"Plugin:window|title", false},
        {"plugin:window|title ", false},
        {"plugin:window|", false},
    };
    for (const auto& [name, present] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(allowed_table().contains(name), present);
    }
}

TEST(AllowedCommands, EveryKeyHasTheSameThreeEntriesAndOnlyOpenUrlAScope) {
    for (const auto& [key, entries] : allowed_table()) {
        SCOPED_TRACE(key);
        // Entry 0 is the local origin, entry 1 the front-end site and entry 2 the development
        // server, and later tests index entries by these positions.
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_TRUE(std::holds_alternative<LocalOrigin>(entries[0].origin));
        ASSERT_NE(remote_pattern(entries[1]), nullptr);
        ASSERT_NE(remote_pattern(entries[2]), nullptr);
        EXPECT_EQ(remote_pattern(entries[1])->pattern_text, "https://meet.brevix.example");
        EXPECT_EQ(remote_pattern(entries[2])->pattern_text, "http://localhost:3010");
        // Each entry compiles its own pattern.
        EXPECT_NE(remote_pattern(entries[1])->compiled, remote_pattern(entries[2])->compiled);
        // Only plugin:opener|open_url carries a scope, with id 1, and all three of its entries
        // share it. The entries of every other key carry none.
        const std::optional<std::uint64_t> scope =
            key == "plugin:opener|open_url" ? std::optional<std::uint64_t>{1} : std::nullopt;
        for (const AllowedCommand& entry : entries) {
            EXPECT_EQ(entry.scope_id, scope);
            ASSERT_EQ(entry.window_patterns.size(), 1u);
            EXPECT_EQ(entry.window_patterns[0].pattern_text, "main");
            EXPECT_TRUE(entry.webview_patterns.empty());
        }
    }
}

TEST(AllowedCommands, OriginPatternsLeavePathQueryAndFragmentOpen) {
    const auto& entries = allowed_table().at("plugin:window|title");
    for (const AllowedCommand* entry : {&entries[1], &entries[2]}) {
        const base::UrlPattern& pattern = *remote_pattern(*entry)->compiled;
        SCOPED_TRACE(remote_pattern(*entry)->pattern_text);
        EXPECT_EQ(pattern.pathname(), "*");
        EXPECT_EQ(pattern.search(), "*");
        EXPECT_EQ(pattern.hash(), "*");
    }
    // The front-end pattern holds no port while the development pattern keeps 3010. The cases
    // below then show ":443" on https still matching the front end.
    EXPECT_EQ(remote_pattern(entries[1])->compiled->port(), "");
    EXPECT_EQ(remote_pattern(entries[2])->compiled->port(), "3010");
}

TEST(AllowedCommands, OriginPatternsMatchOnlyTheirSite) {
    struct Case {
        std::string_view url;
        bool front_end;
        bool development;
    };
    // Each case gives the expected result against entry 1 (front_end) and entry 2 (development). A
    // URL matches only when scheme, host and port all agree, and any path, query or fragment is
    // accepted.
    const Case cases[] = {
        {"https://meet.brevix.example", true, false},
        {"https://meet.brevix.example/", true, false},
        {"https://meet.brevix.example/room/42?name=a#section", true, false},
        {"https://meet.brevix.example:443/", true, false},  // the default port is no port
        {"https://meet.brevix.example:8443/", false, false},
        {"http://meet.brevix.example/", false, false},
        {"https://other.brevix.example/", false, false},
        {"https://brevix.example/", false, false},
        {"http://localhost:3010", false, true},
        {"http://localhost:3010/any/path?q=1#frag", false, true},
        {"http://localhost:3011/", false, false},
        {"https://localhost:3010/", false, false},
        {"http://localhost/", false, false},
    };
    const auto& entries = allowed_table().at("plugin:window|title");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<base::Url> url = base::parse_url(c.url);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(remote_pattern(entries[1])->compiled->test(*url), c.front_end);
        EXPECT_EQ(remote_pattern(entries[2])->compiled->test(*url), c.development);
    }
}

TEST(AllowedCommands, WindowPatternMatchesOnlyTheLabelMain) {
    const GlobPattern& main = allowed_table().at("plugin:window|title")[0].window_patterns[0];
    const std::pair<std::string_view, bool> cases[] = {
        {"main", true},    {"Main", false},  {"MAIN", false}, {"main2", false},
        {"main/x", false}, {"xmain", false}, {"", false},
    };
    for (const auto& [label, matches] : cases) {
        SCOPED_TRACE(label);
        // Matching is exact and case-sensitive: a prefix, a suffix, a path separator or an empty
        // label never matches.
        EXPECT_EQ(main.compiled.matches(label), matches);
    }
}

// Broken compiled-in patterns stop the construction with the failure report
// of a guarded step.
TEST(AllowedCommands, PatternThatDoesNotCompileMakesTheFatalStop) {
    struct Case {
        std::string_view name;
        std::function<void()> compile;
        std::string_view message;
    };
    const Case cases[] = {
        {"window", [] { (void)detail::compile_window_pattern("[main"); },
         "a step on fixed data returned an error: invalid window pattern `[main`"},
        {"origin", [] { (void)detail::compile_origin_pattern("https://meet.brevix.example/(unclosed"); },
         "a step on fixed data returned an error: invalid URL pattern "
         "`https://meet.brevix.example/(unclosed`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // stderr is captured around the call so the printed report can be checked. The call must
        // throw base::FatalStop, and reaching ADD_FAILURE means it returned instead.
        testing::internal::CaptureStderr();
        try {
            c.compile();
            ADD_FAILURE() << "no fatal stop";
        } catch (const base::FatalStop& stop) {
            EXPECT_EQ(stop.message(), c.message);
        }
        // Placed after the try block so the capture ends on both paths. The report must hold the
        // same message on its own line, right after the location line.
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_NE(report.find(") panicked at src\\lib:71:14:\n" + std::string{c.message} + "\n"),
                  std::string::npos)
            << report;
    }
}

}  // namespace
}  // namespace brevix::context

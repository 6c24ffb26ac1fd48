/*
 * Tests the access decision that maps a command name, a window label, a web-view label and a page
 * origin to an AccessDecision carrying a refusal text, the table entries that granted it and the
 * split dispatch target. Most tests share one authority built from the program's own tables, while
 * the denial and governance tests build their own from an edited copy. The broad sweep derives
 * each expected outcome from an origin's Site class and a command's Kind rather than listing every
 * pair. The remaining tests pin the free helpers: local-origin checks, command-name splitting,
 * refusal and not-found texts, and invoke-key comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/url.hpp"
#include "context/access_authority.hpp"
#include "context/access_messages.hpp"
#include "shell/bridge_names.hpp"

namespace brevix::context {
namespace {

// A bad text records a non-fatal failure and yields a default Url, so the rest of the test still
// runs and reports its own checks.
base::Url url(std::string_view text) {
    std::optional<base::Url> parsed = base::parse_url(text);
    if (!parsed) ADD_FAILURE() << "does not parse: " << text;
    return parsed.value_or(base::Url{});
}

// Function-local static: the tables are built once on first use, and every test that needs no
// edited tables shares that one authority.
const AccessAuthority& authority() {
    static const AccessAuthority built{build_access_control_tables()};
    return built;
}

enum class Site { front_end, development, other };
enum class Kind { in_table, not_in_table, own, channel_fetch };

// Every origin against every kind of command, window `main`.
TEST(AccessDecision, ByOriginAndCommandKind) {
    // Path, query, fragment and an explicit :443 do not change the class; only scheme, host and
    // port do, as the :8443 and http rows show.
    const std::pair<std::string_view, Site> origins[] = {
        {"https://meet.brevix.example", Site::front_end},
        {"https://meet.brevix.example/", Site::front_end},
        {"https://meet.brevix.example/room/42?name=a&b=c#chat", Site::front_end},
        {"https://meet.brevix.example:443", Site::front_end},
        {"https://meet.brevix.example:8443", Site::other},
        {"https://meet.brevix.example:8443/room/42", Site::other},
        {"http://meet.brevix.example", Site::other},
        {"https://other.brevix.example", Site::other},
        {"http://localhost:3010", Site::development},
        {"http://localhost:3010/", Site::development},
        {"http://localhost:3010/dev/page?debug=1#top", Site::development},
        {"http://localhost:3011", Site::other},
        {"https://localhost:3010", Site::other},
        {"https://unlisted.example", Site::other},
    };
    // "no_such_command" is an own command too: the decision goes by the shape of the name, not by
    // whether such a command exists.
    const std::pair<std::string_view, Kind> commands[] = {
        {"plugin:window|title", Kind::in_table},
        {"plugin:opener|open_url", Kind::in_table},
        {"plugin:event|emit", Kind::in_table},
        {"plugin:window|set_title", Kind::not_in_table},
        {"plugin:process|exit", Kind::not_in_table},
        {"plugin:deep-link|register", Kind::not_in_table},
        {"plugin:no-such-facility|x", Kind::not_in_table},
        {"stream_start", Kind::own},
        {"no_such_command", Kind::own},
        {shell::k_channel_fetch_command, Kind::channel_fetch},
    };

    for (const auto& [origin_text, site] : origins) {
        const base::Url origin = url(origin_text);
        // Only front-end origins are local; the development server is remote even though its table
        // entries grant it.
        EXPECT_EQ(authority().is_local_request(origin), site == Site::front_end) << origin_text;
        for (const auto& [command, kind] : commands) {
            SCOPED_TRACE(std::string{origin_text} + " / " + std::string{command});
            const AccessDecision decision = authority().decide(command, "main", "main", origin);

            const bool allowed = (kind == Kind::in_table && site != Site::other) ||
                                 (kind == Kind::own && site == Site::front_end) ||
                                 kind == Kind::channel_fetch;
            if (!allowed) {
                // The refusal names the full command, "plugin:" prefix included.
                EXPECT_EQ(decision.refusal, "Command " + std::string{command} + " not allowed by ACL");
                continue;
            }
            // ASSERT ends the whole test, not just this pair, so the first wrong refusal stops the
            // sweep.
            ASSERT_TRUE(decision.allowed()) << *decision.refusal;
            if (kind != Kind::in_table) {
                // Own and fetch commands pass without the tables, so no entry is cited.
                EXPECT_TRUE(decision.entries.empty());
                continue;
            }
            // The front-end site's pages are local, so the remote entry of
            // the site never decides; the development server gets entry 3.
            ASSERT_EQ(decision.entries.size(), 1u);
            const AllowedCommand& entry = decision.entries[0];
            if (site == Site::front_end) {
                EXPECT_TRUE(std::holds_alternative<LocalOrigin>(entry.origin));
            } else {
                ASSERT_TRUE(std::holds_alternative<RemoteOrigin>(entry.origin));
                // The pattern text is the table's own, with no trailing slash, although the page's
                // origin carries a path.
                EXPECT_EQ(std::get<RemoteOrigin>(entry.origin).pattern.pattern_text, "http://localhost:3010");
            }
        }
    }
}

// Facility commands dispatch as (true, facility, command); own commands as (false, empty facility,
// full name).
TEST(AccessDecision, CarriesTheDispatchSplit) {
    const base::Url origin = url("https://meet.brevix.example/");
    EXPECT_EQ(authority().decide("plugin:window|title", "main", "main", origin).target,
              (CommandTarget{true, "window", "title"}));
    EXPECT_EQ(authority().decide("stream_start", "main", "main", origin).target,
              (CommandTarget{false, "", "stream_start"}));
}

TEST(AccessDecision, OnlyTheWindowLabelMainIsGranted) {
    const base::Url front_end = url("https://meet.brevix.example/");
    const base::Url development = url("http://localhost:3010/");
    struct Case {
        std::string_view window;
        std::string_view webview;
        bool allowed;
    };
    // Labels compare exactly: "Main" and "main2" are refused from both origins.
    const Case cases[] = {
        {"main", "main", true},   {"main", "other", true},  // no web-view pattern: the window decides
        {"other", "main", false}, {"Main", "main", false}, {"main2", "main", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.window} + "/" + std::string{c.webview});
        for (const base::Url* origin : {&front_end, &development}) {
            const AccessDecision decision =
                authority().decide("plugin:window|title", c.window, c.webview, *origin);
            EXPECT_EQ(decision.allowed(), c.allowed);
            if (!c.allowed) {
                EXPECT_EQ(decision.refusal, "Command plugin:window|title not allowed by ACL");
            }
        }
        // The program's own commands from its own pages pass without the tables.
        EXPECT_TRUE(authority().decide("stream_stop", c.window, c.webview, front_end).allowed());
    }
}

// Index 2 is the third entry for plugin:window|title, the development one the decision returned;
// the decision's copy and the table's must hold equal compiled patterns.
TEST(AccessDecision, EntriesShareTheTablesCompiledPatterns) {
    const AccessDecision decision =
        authority().decide("plugin:window|title", "main", "main", url("http://localhost:3010/"));
    ASSERT_EQ(decision.entries.size(), 1u);
    const auto& table_entry = authority().tables().allowed_table.at("plugin:window|title")[2];
    EXPECT_EQ(std::get<RemoteOrigin>(decision.entries[0].origin).pattern.compiled,
              std::get<RemoteOrigin>(table_entry.origin).pattern.compiled);
}

// The added denial's only label pattern, "nowhere", matches neither label used below, yet it still
// refuses, so the denial goes by origin alone.
TEST(AccessDecision, DeniedTableWinsForMatchingOriginsWhateverTheLabels) {
    AccessControlTables tables = build_access_control_tables();
    std::optional<base::Glob> nowhere = base::Glob::compile("nowhere");
    ASSERT_TRUE(nowhere.has_value());
    std::vector<AllowedCommand> denial;
    denial.push_back(AllowedCommand{std::nullopt, {GlobPattern{"nowhere", *nowhere}}, {}, LocalOrigin{}});
    tables.denied_table.emplace("plugin:window|title", std::move(denial));
    const AccessAuthority denying{std::move(tables)};

    const AccessDecision local =
        denying.decide("plugin:window|title", "main", "main", url("https://meet.brevix.example/"));
    EXPECT_EQ(local.refusal, "Command plugin:window|title not allowed by ACL");
    // A local denial does not reach remote pages.
    EXPECT_TRUE(
        denying.decide("plugin:window|title", "main", "main", url("http://localhost:3010/")).allowed());
    // A denial covers only its own command; plugin:window|theme is unaffected.
    EXPECT_TRUE(
        denying.decide("plugin:window|theme", "main", "main", url("https://meet.brevix.example/")).allowed());
}

// With app_commands_governed set, own commands need a table entry, and stream_start has none in
// the built tables; the fetch command still passes.
TEST(AccessDecision, GovernedOwnCommandsNeedTheTables) {
    AccessControlTables tables = build_access_control_tables();
    tables.app_commands_governed = true;
    const AccessAuthority governed{std::move(tables)};
    const base::Url front_end = url("https://meet.brevix.example/");
    EXPECT_EQ(governed.decide("stream_start", "main", "main", front_end).refusal,
              "Command stream_start not allowed by ACL");
    EXPECT_TRUE(governed.decide(shell::k_channel_fetch_command, "main", "main", front_end).allowed());
}

// The shell protocol host counts as local over http or https on any port, but not over ws or under
// a longer host name such as a leading "x".
TEST(AccessDecision, ShellAndCustomProtocolHostsAreLocal) {
    const base::Url front_end = url("https://meet.brevix.example/");
    const std::string shell_host = std::string{shell::k_shell_protocol_name} + ".localhost";
    const std::pair<std::string, bool> cases[] = {
        {"http://" + shell_host, true},
        {"https://" + shell_host + "/index.html", true},
        {"http://" + shell_host + ":8080/", true},
        {"ws://" + shell_host, false},
        {"http://x" + shell_host, false},
        {"http://ipc.localhost", false},  // no custom protocol is registered
        {"http://localhost", false},
        {"https://meet.brevix.example:443/any", true},
        {"https://MEET.brevix.example/", true},  // hosts are parsed to lower case
    };
    for (const auto& [origin, local] : cases) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(is_local_request(url(origin), front_end), local);
    }
}

// Only the exact lower-case "plugin:" prefix marks a facility command; the facility runs to the
// first '|', the command to the next, anything after is dropped, and a missing '|' leaves the
// command empty.
TEST(AccessDecision, SplitsFacilityCommands) {
    struct Case {
        std::string_view name;
        CommandTarget target;
    };
    const Case cases[] = {
        {"plugin:window|title", {true, "window", "title"}},
        {"plugin:window|title|ignored|too", {true, "window", "title"}},
        {"plugin:window", {true, "window", ""}},
        {"plugin:window|", {true, "window", ""}},
        {"plugin:|title", {true, "", "title"}},
        {"plugin:", {true, "", ""}},
        {"stream_start", {false, "", "stream_start"}},
        {"Plugin:window|title", {false, "", "Plugin:window|title"}},
        {"", {false, "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_command_name(c.name), c.target);
    }
}

// The refusal text takes the full command name, the not-found text only the bare command, and the
// plugin text begins in lower case.
TEST(AccessDecision, DispatchTexts) {
    EXPECT_EQ(not_allowed_by_acl_message("plugin:window|title"),
              "Command plugin:window|title not allowed by ACL");
    EXPECT_EQ(command_not_found_message("title"), "Command title not found");
    EXPECT_EQ(command_not_found_message("no_such_command"), "Command no_such_command not found");
    EXPECT_EQ(plugin_not_found_message("window"), "plugin window not found");
}

// A match needs equal length and equal bytes: a one-letter case change, a shorter prefix and an
// empty key all fail.
TEST(InvokeKey, ComparesWholeKeys) {
    const std::string_view key = "0123456789abcdefghij";
    EXPECT_TRUE(invoke_key_matches(key, key));
    EXPECT_FALSE(invoke_key_matches(key, "0123456789abcdefghiJ"));
    EXPECT_FALSE(invoke_key_matches(key, "0123456789abcdefghi"));
    EXPECT_FALSE(invoke_key_matches(key, ""));
}

// The expected key is never printed, the received one has its newline escaped as \x0a, and the
// line ends with exactly one newline.
TEST(InvokeKey, MismatchLineKeepsTheSecretOutAndStaysOneLine) {
    EXPECT_EQ(invoke_key_mismatch_line("Brevix-Invoke-Key", "wrong\nkey"),
              "Brevix-Invoke-Key expected <withheld> but received wrong\\x0akey\n");
}

}  // namespace
}  // namespace brevix::context

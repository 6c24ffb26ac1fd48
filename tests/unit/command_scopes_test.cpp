/*
 * Tests for the command scope tables and the AccessAuthority that resolves them. The built tables
 * hold a single command scope, under key 1, with two URL patterns for the opener. Each test first
 * gets an allowed open_url request from a site and takes the entries it hands on. It then passes
 * them to check_open_url or to resolve_scope with a counting converter. A scope's cache is filled
 * lazily, one slot per entry type, and only when every value converts. Tests that change the
 * tables edit them before moving them into the authority.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/fatal.hpp"
#include "base/url.hpp"
#include "context/access_authority.hpp"
#include "context/opener_scope.hpp"

namespace brevix::context {
namespace {

// The command as it reaches decide: plugin name and command joined by a pipe.
constexpr std::string_view k_open_url = "plugin:opener|open_url";

// A text that fails to parse records a non-fatal failure and yields a default Url, so the calling
// test still runs to its own checks.
base::Url url(std::string_view text) {
    std::optional<base::Url> parsed = base::parse_url(text);
    if (!parsed) ADD_FAILURE() << "does not parse: " << text;
    return parsed.value_or(base::Url{});
}

// The entries the access decision hands on with an allowed request.
std::vector<AllowedCommand> granted(const AccessAuthority& authority, std::string_view command,
                                    std::string_view origin) {
    // Passes "main" for both middle arguments. A refused request fails the test but still returns
    // whatever entries the decision holds.
    AccessDecision decision = authority.decide(command, "main", "main", url(origin));
    EXPECT_TRUE(decision.allowed()) << command << " from " << origin;
    return std::move(decision.entries);
}

// A scope entry type of its own, counting its conversions.
struct CountedEntry {
    std::string text;
};
// Adds one to the caller's counter on every call, failed ones included, so tests can tell a cache
// hit (no call) from a fresh conversion. It accepts only an object with a string "url" member;
// {"url", 5} yields std::nullopt but still counts.
struct CountingConverter {
    int* conversions;
    std::optional<CountedEntry> operator()(const JsonValue& value) const {
        ++*conversions;
        if (!value.is_object() || !value.contains("url") || !value["url"].is_string()) return std::nullopt;
        return CountedEntry{value["url"].get<std::string>()};
    }
};

// Keeps the order of the entries, so the comparisons below also check the order in which allow
// values are resolved.
std::vector<std::string> texts(const std::vector<const CountedEntry*>& entries) {
    std::vector<std::string> result;
    for (const CountedEntry* entry : entries)
        result.push_back(entry->text);
    return result;
}

TEST(CommandScopes, TheOpenerScopeIsTheOnlyOne) {
    const AccessControlTables tables = build_access_control_tables();
    // Asserted rather than expected, so the .at(1) calls below cannot throw on a table of another
    // size.
    ASSERT_EQ(tables.command_scopes.size(), 1u);
    const CommandScope expected{
        {{{"url", "https://meet.brevix.example/*"}}, {{"url", "http://localhost:3010/*"}}}, {}};
    // Two allow values, each an object with a "url" pattern, and an empty deny list.
    EXPECT_EQ(tables.command_scopes.at(1), expected);
    EXPECT_TRUE(tables.global_scopes.empty());
    ASSERT_EQ(tables.command_scope_caches.size(), 1u);
    // A cache slot exists for the scope but holds nothing until a resolve_scope call fills it.
    EXPECT_EQ(tables.command_scope_caches.at(1).size(), 0u);
    EXPECT_EQ(tables.global_scope_cache.size(), 0u);
    EXPECT_TRUE(tables.denied_table.empty());
    EXPECT_FALSE(tables.app_commands_governed);
}

TEST(CommandScopes, OpenUrlIsLimitedToTheTwoSites) {
    const AccessAuthority authority{build_access_control_tables()};
    struct Case {
        std::string_view url;
        std::optional<std::string_view> with;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"https://meet.brevix.example/", std::nullopt, std::nullopt},
        {"https://meet.brevix.example/room/42?name=a#chat", std::nullopt, std::nullopt},
        {"https://meet.brevix.example/a/b/c", std::nullopt, std::nullopt},
        {"http://localhost:3010/", std::nullopt, std::nullopt},
        {"http://localhost:3010/dev?x=1", std::nullopt, std::nullopt},
        {"https://meet.brevix.example", std::nullopt, "Not allowed to open url https://meet.brevix.example"},
        {"HTTPS://meet.brevix.example/", std::nullopt,
         "Not allowed to open url HTTPS://meet.brevix.example/"},
        {"https://MEET.brevix.example/", std::nullopt,
         "Not allowed to open url https://MEET.brevix.example/"},
        {"https://meet.brevix.example.evil/", std::nullopt,
         "Not allowed to open url https://meet.brevix.example.evil/"},
        {"http://localhost:3011/", std::nullopt, "Not allowed to open url http://localhost:3011/"},
        {"mailto:someone@brevix.example", std::nullopt,
         "Not allowed to open url mailto:someone@brevix.example"},
        {"tel:+15550100", std::nullopt, "Not allowed to open url tel:+15550100"},
        {"https://other.example/", std::nullopt, "Not allowed to open url https://other.example/"},
        {"https://meet.brevix.example/", "firefox",
         "Not allowed to open url https://meet.brevix.example/ with firefox"},
        {"https://other.example/", "", "Not allowed to open url https://other.example/ with "},
    };
    // Whichever entry allowed the call, it carries the opener's scope.
    for (const std::string_view origin : {"https://meet.brevix.example/", "http://localhost:3010/"}) {
        // Both sites must yield identical outcomes, since either entry carries the same scope.
        const std::vector<AllowedCommand> entries = granted(authority, k_open_url, origin);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string{origin} + " opens " + std::string{c.url});
            EXPECT_EQ(check_open_url(authority, entries, c.url, c.with).refusal, c.refusal);
        }
    }
}

// A command with no scope resolves to two empty lists rather than to a failure.
TEST(CommandScopes, CommandsWithoutScopeGetEmptyLists) {
    const AccessAuthority authority{build_access_control_tables()};
    const std::vector<AllowedCommand> entries =
        granted(authority, "plugin:window|title", "https://meet.brevix.example/");
    int conversions = 0;
    const auto scope =
        authority.resolve_scope<CountedEntry>(entries, "window", CountingConverter{&conversions});
    ASSERT_TRUE(scope.has_value());
    EXPECT_TRUE(scope->allowed().empty());
    EXPECT_TRUE(scope->denied().empty());
    // With no values to convert, the converter is never called.
    EXPECT_EQ(conversions, 0);
    // Without the opener's entries even its own sites are refused.
    EXPECT_EQ(check_open_url(authority, entries, "https://meet.brevix.example/", std::nullopt).refusal,
              "Not allowed to open url https://meet.brevix.example/");
}

TEST(CommandScopes, CacheConvertsOncePerTypeOnFirstUse) {
    const AccessAuthority authority{build_access_control_tables()};
    // A reference into the authority's own tables, so the checks below see the cache as it fills.
    const ScopeCache& cache = authority.tables().command_scope_caches.at(1);
    const std::vector<AllowedCommand> entries = granted(authority, k_open_url, "http://localhost:3010/");
    // Granting the request does not touch the cache.
    EXPECT_EQ(cache.size(), 0u);

    int conversions = 0;
    for (int call = 0; call < 3; ++call) {
        const auto scope =
            authority.resolve_scope<CountedEntry>(entries, "opener", CountingConverter{&conversions});
        ASSERT_TRUE(scope.has_value());
        EXPECT_EQ(texts(scope->allowed()),
                  (std::vector<std::string>{"https://meet.brevix.example/*", "http://localhost:3010/*"}));
        EXPECT_TRUE(scope->denied().empty());
    }
    // Three calls make two conversions: the first call converts both allow values and stores them,
    // and the other two calls read the stored lists.
    EXPECT_EQ(conversions, 2);  // the two allow values, once
    EXPECT_TRUE(cache.holds(typeid(ScopeLists<CountedEntry>)));

    // The opener's own entry type has a slot of its own.
    EXPECT_TRUE(check_open_url(authority, entries, "http://localhost:3010/x", std::nullopt).allowed());
    EXPECT_TRUE(check_open_url(authority, entries, "https://meet.brevix.example/y", std::nullopt).allowed());
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.holds(typeid(ScopeLists<OpenerScopeEntry>)));
    EXPECT_EQ(conversions, 2);
}

TEST(CommandScopes, UnconvertibleValueRefusesAndCachesNothing) {
    AccessControlTables tables = build_access_control_tables();
    // A number where a string is needed makes the conversion of this deny value fail for both
    // entry types.
    tables.command_scopes.at(1).deny_values.push_back({{"url", 5}});
    const AccessAuthority authority{std::move(tables)};
    const std::vector<AllowedCommand> entries =
        granted(authority, k_open_url, "https://meet.brevix.example/");

    int conversions = 0;
    for (int call = 0; call < 2; ++call) {
        EXPECT_FALSE(
            authority.resolve_scope<CountedEntry>(entries, "opener", CountingConverter{&conversions}));
    }
    // Each call converts the two allow values and the deny value, 3 per call. Because a failure
    // stores nothing, the second call repeats all 3, giving 6.
    EXPECT_EQ(conversions, 6);  // tried anew each time: nothing was stored
    EXPECT_EQ(authority.tables().command_scope_caches.at(1).size(), 0u);
    // The opener's own entry type fails on the same value, so even an allowed site is refused.
    EXPECT_FALSE(check_open_url(authority, entries, "https://meet.brevix.example/", std::nullopt).allowed());
}

TEST(CommandScopes, DenyValuesWinOverAllowValues) {
    AccessControlTables tables = build_access_control_tables();
    // A deny pattern inside an allowed site refuses only the paths beneath it.
    tables.command_scopes.at(1).deny_values.push_back({{"url", "https://meet.brevix.example/private/*"}});
    const AccessAuthority authority{std::move(tables)};
    const std::vector<AllowedCommand> entries =
        granted(authority, k_open_url, "https://meet.brevix.example/");
    EXPECT_TRUE(
        check_open_url(authority, entries, "https://meet.brevix.example/public", std::nullopt).allowed());
    EXPECT_EQ(
        check_open_url(authority, entries, "https://meet.brevix.example/private/x", std::nullopt).refusal,
        "Not allowed to open url https://meet.brevix.example/private/x");
}

TEST(CommandScopes, GlobalScopeFollowsTheCommandScope) {
    AccessControlTables tables = build_access_control_tables();
    // A global scope is keyed by the scope name, here "opener", not by a numeric scope key.
    tables.global_scopes.emplace("opener", CommandScope{{{{"url", "https://docs.brevix.example/*"}}}, {}});
    const AccessAuthority authority{std::move(tables)};
    const std::vector<AllowedCommand> entries =
        granted(authority, k_open_url, "https://meet.brevix.example/");

    int conversions = 0;
    // Needs no entries: "window" has neither a command scope nor a global scope, so both lists are
    // empty.
    const auto other = authority.resolve_scope<CountedEntry>({}, "window", CountingConverter{&conversions});
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other->allowed().empty());
    const auto opener =
        authority.resolve_scope<CountedEntry>(entries, "opener", CountingConverter{&conversions});
    ASSERT_TRUE(opener.has_value());
    // Global allow values come after those of the command scope.
    EXPECT_EQ(texts(opener->allowed()),
              (std::vector<std::string>{"https://meet.brevix.example/*", "http://localhost:3010/*",
                                        "https://docs.brevix.example/*"}));
    EXPECT_TRUE(
        check_open_url(authority, entries, "https://docs.brevix.example/guide", std::nullopt).allowed());
    // The global pattern does not lift the refusal of a named program.
    EXPECT_FALSE(check_open_url(authority, entries, "https://docs.brevix.example/guide", "edge").allowed());
}

TEST(CommandScopes, AnEntryWithoutItsScopeIsABrokenConstruction) {
    const AccessAuthority authority{build_access_control_tables()};
    std::vector<AllowedCommand> entries = granted(authority, k_open_url, "https://meet.brevix.example/");
    // Points the entry at a key the tables lack; resolving it throws a base::FatalStop that names
    // the key.
    entries[0].scope_id = 7;
    int conversions = 0;
    try {
        (void)authority.resolve_scope<CountedEntry>(entries, "opener", CountingConverter{&conversions});
        ADD_FAILURE() << "no fatal stop";
    } catch (const base::FatalStop& stop) {
        EXPECT_EQ(stop.message(), "missing command scope for key 7");
    }
}

}  // namespace
}  // namespace brevix::context

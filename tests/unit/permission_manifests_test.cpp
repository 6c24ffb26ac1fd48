/*
 * Checks the permission manifests from detail::build_permission_manifests. It pins their keys in
 * map order, their permission counts and default-set ends, and which fields stay absent. It also
 * checks the allow/deny pair rule, single permissions' commands, the opener's URL scope and the
 * source order of default sets. Last, the separately compiled allowed-command table must grant
 * exactly what the default sets grant, plus two extras. manifests() builds the map once, and every
 * test reads that one instance.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "context/access_control.hpp"

namespace brevix::context {
namespace {

const TextMap<PermissionManifest>& manifests() {
    // The function-local static is built on the first call; the language makes that first build
    // happen once even across threads.
    static const TextMap<PermissionManifest> built = detail::build_permission_manifests();
    return built;
}

// Turns a permission stem into its command name by replacing every dash with an underscore, so
// "emit-to" becomes "emit_to".
std::string stem_to_command(std::string_view stem) {
    std::string command{stem};
    for (char& c : command) {
        if (c == '-') c = '_';
    }
    return command;
}

TEST(PermissionManifests, KeysCountsAndDefaultSetEnds) {
    struct Case {
        std::string_view key;
        std::size_t permissions;
        std::size_t members;
        std::string_view first_member;
        std::string_view last_member;
        std::string_view first_permission;
        std::string_view last_permission;
    };
    // In map order: a key that is a prefix of another comes first.
    const Case cases[] = {
        {"core", 0, 9, "core:path:default", "core:tray:default", "", ""},
        {"core:app", 32, 8, "allow-version", "allow-supports-multiple-windows", "allow-app-hide",
         "deny-version"},
        {"core:event", 8, 4, "allow-listen", "allow-emit-to", "allow-emit", "deny-unlisten"},
        {"core:image", 10, 5, "allow-new", "allow-size", "allow-from-bytes", "deny-size"},
        {"core:menu", 44, 22, "allow-new", "allow-set-icon", "allow-append", "deny-text"},
        {"core:path", 16, 8, "allow-resolve-directory", "allow-is-absolute", "allow-basename",
         "deny-resolve-directory"},
        {"core:resources", 2, 1, "allow-close", "allow-close", "allow-close", "deny-close"},
        {"core:tray", 24, 12, "allow-new", "allow-set-show-menu-on-left-click", "allow-get-by-id",
         "deny-set-visible"},
        {"core:webview", 36, 4, "allow-get-all-webviews", "allow-internal-toggle-devtools",
         "allow-clear-all-browsing-data", "deny-webview-size"},
        {"core:window", 158, 28, "allow-get-all-windows", "allow-internal-toggle-maximize",
         "allow-activity-name", "deny-unminimize"},
        {"deep-link", 8, 1, "allow-get-current", "allow-get-current", "allow-get-current", "deny-unregister"},
        {"notification", 34, 17, "allow-is-permission-granted", "allow-permission-state", "allow-batch",
         "deny-show"},
        {"opener", 7, 3, "allow-open-url", "allow-default-urls", "allow-default-urls",
         "deny-reveal-item-in-dir"},
        {"process", 4, 2, "allow-exit", "allow-restart", "allow-exit", "deny-restart"},
        {"updater", 8, 4, "allow-check", "allow-download-and-install", "allow-check", "deny-install"},
        {"window-state", 6, 3, "allow-filename", "allow-save-window-state", "allow-filename",
         "deny-save-window-state"},
    };

    // The key count must match the case count, so adding or dropping a manifest fails here before
    // the walk.
    ASSERT_EQ(manifests().size(), std::size(cases));
    std::size_t total = 0;
    // The iterator walks the map alongside the cases, so both the cases' order and the map's order
    // are tested.
    auto it = manifests().begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(it->first, c.key);
        const PermissionManifest& manifest = it->second;
        ++it;
        total += manifest.permissions.size();
        EXPECT_EQ(manifest.permissions.size(), c.permissions);
        ASSERT_TRUE(manifest.default_set.has_value());
        const std::vector<std::string>& members = manifest.default_set->members;
        ASSERT_EQ(members.size(), c.members);
        EXPECT_EQ(members.front(), c.first_member);
        EXPECT_EQ(members.back(), c.last_member);
        // "core" has no permissions of its own, only a default set, so there are no first or last
        // ids to compare.
        if (c.permissions > 0) {
            // Ids sort as text, so every "allow-" id comes before every "deny-" id.
            EXPECT_EQ(manifest.permissions.begin()->first, c.first_permission);
            EXPECT_EQ(manifest.permissions.rbegin()->first, c.last_permission);
        }
    }
    // The counts add up: 32 + 8 + 10 + 44 + 16 + 2 + 24 + 36 + 158 + 8 + 34 + 7 + 4 + 8 + 6 = 397.
    EXPECT_EQ(total, 397u);
}

TEST(PermissionManifests, AbsentAndEmptyFieldsAreKeptApart) {
    for (const auto& [key, manifest] : manifests()) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(manifest.default_set.has_value());
        EXPECT_EQ(manifest.default_set->id, "default");
        // The set's description is present but empty, while each permission's description below
        // must be absent altogether.
        EXPECT_EQ(manifest.default_set->description, "");
        EXPECT_TRUE(manifest.permission_sets.empty());
        EXPECT_FALSE(manifest.scope_schema.has_value());
        // "default" names the default set, never an entry among the permissions.
        EXPECT_FALSE(manifest.permissions.contains("default"));
        for (const auto& [id, record] : manifest.permissions) {
            SCOPED_TRACE(id);
            EXPECT_EQ(record.id, id);
            EXPECT_FALSE(record.description.has_value());
            EXPECT_FALSE(record.target_platforms.has_value());
            EXPECT_FALSE(record.permission_version.has_value());
        }
    }
}

// Every permission but the opener's URL scope is one half of an allow/deny
// pair for one command, and its identifier is the command's stem.
TEST(PermissionManifests, EveryPermissionFollowsThePairRule) {
    for (const auto& [key, manifest] : manifests()) {
        SCOPED_TRACE(key);
        std::size_t allows = 0;
        std::size_t denies = 0;
        for (const auto& [id, record] : manifest.permissions) {
            SCOPED_TRACE(id);
            // The opener's URL scope is the one unpaired permission, which is why "opener" counts
            // 7: three pairs plus this one.
            if (key == "opener" && id == "allow-default-urls") continue;
            EXPECT_EQ(id.find('_'), std::string::npos);
            EXPECT_FALSE(record.scope.allowed.has_value());
            EXPECT_FALSE(record.scope.denied.has_value());
            const bool allow = id.starts_with("allow-");
            ASSERT_TRUE(allow || id.starts_with("deny-"));
            // "allow-" is 6 characters and "deny-" is 5. So "deny-set-title" gives the stem
            // "set-title", the command "set_title", and an empty allowed list.
            const std::string command = stem_to_command(id.substr(allow ? 6 : 5));
            const PermissionCommands expected{allow ? std::vector{command} : std::vector<std::string>{},
                                              allow ? std::vector<std::string>{} : std::vector{command}};
            EXPECT_EQ(record.commands, expected);
            // The partner id swaps the prefix over the same stem.
            const std::string partner = (allow ? "deny-" : "allow-") + id.substr(allow ? 6 : 5);
            EXPECT_TRUE(manifest.permissions.contains(partner));
            (allow ? allows : denies)++;
        }
        // Equal counts, together with each id's partner existing, mean the ids form complete
        // pairs.
        EXPECT_EQ(allows, denies);
    }
}

TEST(PermissionManifests, SinglePermissionsGrantOnlyTheirOwnCommand) {
    struct Case {
        std::string_view manifest;
        std::string_view id;
        std::vector<std::string> allowed;
        std::vector<std::string> denied;
    };
    const Case cases[] = {
        {"core:app", "allow-app-hide", {"app_hide"}, {}},
        {"core:app", "deny-app-hide", {}, {"app_hide"}},
        {"core:app", "allow-shell-version", {"shell_version"}, {}},
        {"core:app", "deny-fetch-data-store-identifiers", {}, {"fetch_data_store_identifiers"}},
        {"core:event", "allow-emit", {"emit"}, {}},
        {"core:event", "allow-emit-to", {"emit_to"}, {}},
        {"core:path", "allow-resolve", {"resolve"}, {}},
        {"core:path", "allow-resolve-directory", {"resolve_directory"}, {}},
        {"core:path", "deny-is-absolute", {}, {"is_absolute"}},
        {"core:menu", "allow-remove", {"remove"}, {}},
        {"core:menu", "allow-text", {"text"}, {}},
        {"core:menu", "deny-set-as-help-menu-for-nsapp", {}, {"set_as_help_menu_for_nsapp"}},
        {"core:tray", "allow-set-icon", {"set_icon"}, {}},
        {"core:tray", "deny-set-show-menu-on-left-click", {}, {"set_show_menu_on_left_click"}},
        {"core:webview", "allow-print", {"print"}, {}},
        {"core:window", "allow-set-title", {"set_title"}, {}},
        {"core:window", "deny-set-title", {}, {"set_title"}},
        {"core:window", "allow-is-always-on-top", {"is_always_on_top"}, {}},
        {"core:window", "deny-set-visible-on-all-workspaces", {}, {"set_visible_on_all_workspaces"}},
        {"deep-link", "allow-register", {"register"}, {}},
        {"notification", "allow-notify", {"notify"}, {}},
        {"notification", "deny-notify", {}, {"notify"}},
        {"updater", "allow-download", {"download"}, {}},
        {"opener", "allow-default-urls", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.manifest} + " " + std::string{c.id});
        // at throws if the manifest key is missing, which fails the test with an exception.
        const auto& permissions = manifests().at(std::string{c.manifest}).permissions;
        const auto it = permissions.find(c.id);
        ASSERT_NE(it, permissions.end());
        // The last case expects no commands at all, because that permission grants only through
        // its scope.
        EXPECT_EQ(it->second.commands, (PermissionCommands{c.allowed, c.denied}));
    }
}

TEST(PermissionManifests, OpenerDefaultUrlsCarryFourScopeValuesAndNoDenyList) {
    const PermissionRecord& record = manifests().at("opener").permissions.at("allow-default-urls");
    ASSERT_TRUE(record.scope.allowed.has_value());
    // Exactly four allowed scope values, compared in this order, each an object with one "url"
    // key.
    const std::vector<JsonValue> expected = {
        {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
    EXPECT_EQ(*record.scope.allowed, expected);
    EXPECT_FALSE(record.scope.denied.has_value());
}

// Default-set members keep the source's order, not sorted order: "core" lists path before event
// and window.
TEST(PermissionManifests, DefaultSetsKeepTheirOwnOrder) {
    struct Case {
        std::string_view manifest;
        std::vector<std::string> members;
    };
    const Case cases[] = {
        {"core",
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
          "core:tray:default"}},
        {"core:app",
         {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
          "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
        {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        {"core:webview",
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
          "allow-internal-toggle-devtools"}},
        {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
        {"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        EXPECT_EQ(manifests().at(std::string{c.manifest}).default_set->members, c.members);
    }
}

// The allowed-command table is compiled in on its own; it must grant exactly
// what the default sets of the built-in facilities, of the notifications and
// of the updater grant, plus open_url and restart.
TEST(PermissionManifests, AllowedTableKeysAreExactlyWhatTheDefaultSetsGrant) {
    // The two commands granted outside any default set checked here.
    std::set<std::string> expected = {"plugin:opener|open_url", "plugin:process|restart"};
    const auto add_allow_members = [&](const std::string& key) {
        // Strips the "core:" prefix, so "core:event" keys read "plugin:event|...", while
        // "notification" stays as it is.
        const std::string facility = key.starts_with("core:") ? key.substr(5) : key;
        for (const std::string& member : manifests().at(key).default_set->members) {
            // Every default-set member checked here must be an allow permission with exactly one
            // command. The emit-to member of core:event, for example, yields
            // "plugin:event|emit_to".
            ASSERT_TRUE(member.starts_with("allow-")) << member;
            const PermissionRecord& record = manifests().at(key).permissions.at(member);
            ASSERT_EQ(record.commands.allowed.size(), 1u) << member;
            expected.insert("plugin:" + facility + "|" + record.commands.allowed.front());
        }
    };
    for (const std::string& member : manifests().at("core").default_set->members) {
        // Strips ":default" from each member of the "core" set, so "core:path:default" names the
        // manifest "core:path".
        add_allow_members(member.substr(0, member.size() - std::string_view{":default"}.size()));
    }
    add_allow_members("notification");
    add_allow_members("updater");

    std::set<std::string> actual;
    // Only the table's keys are compared, as a set.
    for (const auto& entry : detail::build_allowed_table())
        actual.insert(entry.first);
    EXPECT_EQ(actual, expected);
    // The default sets give 8 + 4 + 28 + 4 + 8 + 5 + 1 + 22 + 12 = 92 core commands, plus 17
    // notification and 4 updater commands. With the two extras, that makes 115 distinct keys.
    EXPECT_EQ(actual.size(), 115u);
}

}  // namespace
}  // namespace brevix::context

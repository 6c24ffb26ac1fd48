// The access tables against a copy of their content written out by hand in
// tests/data/access_control_tables.json. The builders share command lists
// between the manifests and the allowed-command table, so a check that
// derives one from the other cannot see a change made to both; the file is
// the independent record, and nothing in it is read back from the code.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "context/access_control.hpp"

namespace brevix::context {
namespace {

// Loads the written-out tables from the directory named by BREVIX_TEST_DATA. A file that cannot be
// opened or parsed is recorded as a non-fatal failure and turned into null, and every test checks
// for null with ASSERT_FALSE before reading a field. The third argument to parse turns exceptions
// off, so bad JSON comes back as a discarded value instead of throwing.
JsonValue read_expected_tables() {
    const std::string path = std::string{BREVIX_TEST_DATA} + "/access_control_tables.json";
    std::ifstream file{path, std::ios::binary};
    if (!file) {
        ADD_FAILURE() << "cannot open " << path;
        return nullptr;
    }
    JsonValue data = JsonValue::parse(file, nullptr, false);
    if (data.is_discarded()) {
        ADD_FAILURE() << path << " is not valid JSON";
        return nullptr;
    }
    return data;
}

// Says what a list lost, gained or reordered, so that a failure reads as the
// change that caused it rather than as two long lists side by side.
std::string list_difference(const std::vector<std::string>& actual,
                            const std::vector<std::string>& expected) {
    const auto contains = [](const std::vector<std::string>& list, const std::string& text) {
        return std::find(list.begin(), list.end(), text) != list.end();
    };
    std::ostringstream out;
    // These two passes compare the lists as sets, so they see neither duplicates nor order. For
    // example, actual {"a", "a"} against expected {"a"} reports nothing missing or unexpected, and
    // the difference is left to the checks below.
    for (const std::string& text : expected) {
        if (!contains(actual, text)) out << "\n  missing " << std::quoted(text);
    }
    for (const std::string& text : actual) {
        if (!contains(expected, text)) out << "\n  unexpected " << std::quoted(text);
    }
    // Lengths or positions are reported only when no item is missing or extra but the lists still
    // differ. Actual {"a", "a", "b"} against expected {"a", "b"} gives "3 items where 2 expected",
    // while {"b", "a"} against {"a", "b"} names both positions. An empty result means the lists
    // are equal, which is what every caller tests.
    if (out.tellp() == 0 && actual != expected) {
        if (actual.size() != expected.size()) {
            out << "\n  " << actual.size() << " items where " << expected.size() << " expected";
        } else {
            for (std::size_t i = 0; i < actual.size(); ++i) {
                if (actual[i] != expected[i]) {
                    out << "\n  at " << i + 1 << ": " << std::quoted(actual[i]) << " where "
                        << std::quoted(expected[i]) << " expected";
                }
            }
        }
    }
    return out.str();
}

// Keys come out in the map's own iteration order, so a written-out key list must follow that order
// too, or list_difference reports it as reordered.
template <class Map>
std::vector<std::string> keys_of(const Map& map) {
    std::vector<std::string> keys;
    for (const auto& entry : map)
        keys.push_back(entry.first);
    return keys;
}

// Absent fields become null and present lists stay lists, even empty ones,
// so that the comparison keeps absent and empty apart.
template <class T>
JsonValue optional_json(const std::optional<T>& value) {
    return value ? JsonValue(*value) : JsonValue(nullptr);
}

// Lays a record out in the same six fields that pair_half writes and that other_permissions
// records carry in the file, so a whole record compares with one EXPECT_EQ. A field present on
// only one side makes the records unequal. The command lists are always written as lists, even
// when empty.
JsonValue record_json(const PermissionRecord& record) {
    return {
        {"id", record.id},
        {"description", optional_json(record.description)},
        {"commands", {{"allowed", record.commands.allowed}, {"denied", record.commands.denied}}},
        {"scope",
         {{"allowed", optional_json(record.scope.allowed)}, {"denied", optional_json(record.scope.denied)}}},
        {"target_platforms", optional_json(record.target_platforms)},
        {"permission_version", optional_json(record.permission_version)},
    };
}

// A row [command, allow identifier, deny identifier] stands for the two plain
// permissions of that command.
JsonValue pair_half(const std::string& id, const std::string& command, bool allow) {
    // The allow half puts the command in allowed and leaves denied empty, the deny half does the
    // reverse, and every other field is null. The row ["x", "allow-x", "deny-x"] gives allow-x
    // with allowed ["x"] and denied [], and deny-x with allowed [] and denied ["x"]. A permission
    // with a description or a scope therefore has to be written under other_permissions.
    const std::vector<std::string> one{command};
    const std::vector<std::string> none;
    return {
        {"id", id},
        {"description", nullptr},
        {"commands", {{"allowed", allow ? one : none}, {"denied", allow ? none : one}}},
        {"scope", {{"allowed", nullptr}, {"denied", nullptr}}},
        {"target_platforms", nullptr},
        {"permission_version", nullptr},
    };
}

// Expands one manifest's written-out form into full records keyed by id. command_pairs must be
// present, since at() throws without it, while other_permissions may be left out and then counts
// as empty. emplace keeps the first record on a repeated id, so a later duplicate in the file is
// dropped without notice.
std::map<std::string, JsonValue> expected_permissions(const JsonValue& manifest) {
    std::map<std::string, JsonValue> permissions;
    for (const JsonValue& row : manifest.at("command_pairs")) {
        const auto command = row.at(0).get<std::string>();
        const auto allow_id = row.at(1).get<std::string>();
        const auto deny_id = row.at(2).get<std::string>();
        permissions.emplace(allow_id, pair_half(allow_id, command, true));
        permissions.emplace(deny_id, pair_half(deny_id, command, false));
    }
    for (const JsonValue& record : manifest.value("other_permissions", JsonValue::array())) {
        permissions.emplace(record.at("id").get<std::string>(), record);
    }
    return permissions;
}

JsonValue pattern_texts(const std::vector<GlobPattern>& patterns) {
    JsonValue texts = JsonValue::array();
    for (const GlobPattern& pattern : patterns)
        texts.push_back(pattern.pattern_text);
    return texts;
}

// Any origin that is not a RemoteOrigin is written as local with no pattern. Only the source text
// of the patterns is compared, never their compiled form.
JsonValue entry_json(const AllowedCommand& entry) {
    JsonValue origin = JsonValue::object();
    if (const auto* remote = std::get_if<RemoteOrigin>(&entry.origin)) {
        origin["kind"] = "remote";
        origin["pattern"] = remote->pattern.pattern_text;
    } else {
        origin["kind"] = "local";
    }
    return {
        {"origin", origin},
        {"window_patterns", pattern_texts(entry.window_patterns)},
        {"webview_patterns", pattern_texts(entry.webview_patterns)},
        {"scope_id", optional_json(entry.scope_id)},
    };
}

JsonValue scope_json(const CommandScope& scope) {
    return {{"allow_values", scope.allow_values}, {"deny_values", scope.deny_values}};
}

TEST(AccessTablesData, ManifestsHoldExactlyTheWrittenOutPermissions) {
    const JsonValue expected = read_expected_tables();
    ASSERT_FALSE(expected.is_null());
    const AccessControlTables tables = build_access_control_tables();

    std::vector<std::string> expected_keys;
    for (const JsonValue& manifest : expected.at("manifests"))
        expected_keys.push_back(manifest.at("key").get<std::string>());
    const std::string key_difference = list_difference(keys_of(tables.manifests), expected_keys);
    EXPECT_TRUE(key_difference.empty()) << "manifest keys:" << key_difference;

    for (const JsonValue& expected_manifest : expected.at("manifests")) {
        const auto key = expected_manifest.at("key").get<std::string>();
        SCOPED_TRACE("manifest " + key);
        const auto found = tables.manifests.find(key);
        if (found == tables.manifests.end()) continue;  // reported with the keys
        const PermissionManifest& manifest = found->second;

        const JsonValue& expected_set = expected_manifest.at("default_set");
        // An ASSERT here ends the whole test at the first manifest without a default set, so later
        // manifests go unchecked in that run.
        ASSERT_TRUE(manifest.default_set.has_value());
        EXPECT_EQ(manifest.default_set->id, expected_set.at("id").get<std::string>());
        EXPECT_EQ(manifest.default_set->description, expected_set.at("description").get<std::string>());
        const std::string member_difference = list_difference(
            manifest.default_set->members, expected_set.at("members").get<std::vector<std::string>>());
        EXPECT_TRUE(member_difference.empty()) << key << " default set members:" << member_difference;

        const std::map<std::string, JsonValue> permissions = expected_permissions(expected_manifest);
        const std::string permission_difference =
            list_difference(keys_of(manifest.permissions), keys_of(permissions));
        EXPECT_TRUE(permission_difference.empty()) << key << " permissions:" << permission_difference;
        // Compares each built permission with the expected record of the same id as one JSON
        // value, so any differing field fails the whole record.
        for (const auto& [id, record] : manifest.permissions) {
            const auto wanted = permissions.find(id);
            if (wanted == permissions.end()) continue;  // reported with the keys
            EXPECT_EQ(record_json(record), wanted->second) << key << " permission " << id;
        }

        // The written-out manifests have no fields for permission sets or a scope schema, so the
        // built ones must have neither.
        EXPECT_TRUE(manifest.permission_sets.empty()) << key;
        EXPECT_FALSE(manifest.scope_schema.has_value()) << key;
    }
}

TEST(AccessTablesData, AllowedCommandTableHoldsExactlyTheWrittenOutEntries) {
    const JsonValue expected = read_expected_tables();
    ASSERT_FALSE(expected.is_null());
    const AccessControlTables tables = build_access_control_tables();
    const JsonValue& expected_table = expected.at("allowed_commands");

    const std::string key_difference = list_difference(
        keys_of(tables.allowed_table), expected_table.at("keys").get<std::vector<std::string>>());
    EXPECT_TRUE(key_difference.empty()) << "allowed-command keys:" << key_difference;

    const JsonValue& scope_ids = expected_table.at("scope_ids");
    // Every key must carry the same list of entries, and only scope_id varies. It is taken from
    // scope_ids under that key, or null when the key is not listed there. The entries are copied
    // afresh for each key so that one key's scope_id does not carry into the next. With scope_ids
    // {"k": 1}, the entries for "k" expect scope_id 1 and those of every other key expect null.
    for (const auto& [key, entries] : tables.allowed_table) {
        JsonValue wanted = expected_table.at("entries");
        for (JsonValue& entry : wanted)
            entry["scope_id"] = scope_ids.value(key, JsonValue(nullptr));
        JsonValue actual = JsonValue::array();
        for (const AllowedCommand& entry : entries)
            actual.push_back(entry_json(entry));
        EXPECT_EQ(actual, wanted) << "entries of " << key;
    }

    const std::string denied_difference = list_difference(
        keys_of(tables.denied_table), expected.at("denied_commands").get<std::vector<std::string>>());
    EXPECT_TRUE(denied_difference.empty()) << "denied-command keys:" << denied_difference;
}

TEST(AccessTablesData, ScopesAndTheOwnCommandsFlagAreTheWrittenOutOnes) {
    const JsonValue expected = read_expected_tables();
    ASSERT_FALSE(expected.is_null());
    const AccessControlTables tables = build_access_control_tables();

    // Each scope as written out, with what the table files it under.
    const auto scopes_json = [](const auto& table, const char* filed_under) {
        JsonValue all = JsonValue::array();
        for (const auto& [key, scope] : table) {
            JsonValue value = scope_json(scope);
            value[filed_under] = key;
            all.push_back(value);
        }
        return all;
    };
    EXPECT_EQ(scopes_json(tables.command_scopes, "id"), expected.at("command_scopes"));
    EXPECT_EQ(scopes_json(tables.global_scopes, "facility"), expected.at("global_scopes"));

    // Every scope has its own cache, empty until a command first uses it.
    std::vector<std::uint64_t> cache_ids;
    // Cache keys are collected in iteration order and compared with the command-scope ids in the
    // file's order, so there must be exactly one cache per scope and no extra ones.
    for (const auto& [id, cache] : tables.command_scope_caches) {
        cache_ids.push_back(id);
        EXPECT_EQ(cache.size(), 0u) << "cache of scope " << id;
    }
    std::vector<std::uint64_t> scope_ids;
    for (const JsonValue& scope : expected.at("command_scopes"))
        scope_ids.push_back(scope.at("id").get<std::uint64_t>());
    EXPECT_EQ(cache_ids, scope_ids);
    EXPECT_EQ(tables.global_scope_cache.size(), 0u);

    EXPECT_EQ(tables.app_commands_governed, expected.at("app_commands_governed").get<bool>());
}

}  // namespace
}  // namespace brevix::context

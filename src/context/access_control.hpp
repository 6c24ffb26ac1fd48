// The access-control tables: the permission manifests the shell's facilities
// describe themselves with, the resolved allowed and denied command tables the
// bridge judges every page command against, and the command scopes with their
// lazily filled caches.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/glob.hpp"
#include "base/urlpattern.hpp"

namespace brevix::context {

using JsonValue = nlohmann::json;

// Ordered maps keyed by text compare the keys byte by byte, a prefix before
// its extensions ("core" before "core:app"); lookups take a string_view.
template <class Value>
using TextMap = std::map<std::string, Value, std::less<>>;

// ---- Permission manifests -------------------------------------------------
// Carried for the life of the application and never read: access is decided
// on the resolved tables below.

struct PermissionCommands {
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
    friend bool operator==(const PermissionCommands&, const PermissionCommands&) = default;
};

// Absent and empty lists mean different things and are kept apart.
struct PermissionScope {
    std::optional<std::vector<JsonValue>> allowed;
    std::optional<std::vector<JsonValue>> denied;
    friend bool operator==(const PermissionScope&, const PermissionScope&) = default;
};

struct PermissionSetRecord {
    std::string id;
    std::string description;
    // A member names a permission or set of the same manifest ("allow-version"),
    // or one of another manifest as "<key>:<id>" ("core:path:default").
    std::vector<std::string> members;
    friend bool operator==(const PermissionSetRecord&, const PermissionSetRecord&) = default;
};

struct PermissionRecord {
    std::string id;
    std::optional<std::string> description;
    PermissionCommands commands;
    PermissionScope scope;
    std::optional<std::vector<std::uint8_t>> target_platforms;
    std::optional<std::uint64_t> permission_version;  // never zero when present
    friend bool operator==(const PermissionRecord&, const PermissionRecord&) = default;
};

struct PermissionManifest {
    std::optional<PermissionSetRecord> default_set;
    TextMap<PermissionRecord> permissions;
    TextMap<PermissionSetRecord> permission_sets;
    std::optional<JsonValue> scope_schema;
    friend bool operator==(const PermissionManifest&, const PermissionManifest&) = default;
};

// ---- Allowed and denied command tables ------------------------------------

// Matches a whole window or web-view label, case-sensitively.
struct GlobPattern {
    std::string pattern_text;
    base::Glob compiled;
};

// The compiled pattern is immutable and shared by every copy of its entry, so
// copies handed to a command stay usable after the tables' lock is released.
struct OriginPattern {
    std::string pattern_text;
    std::shared_ptr<const base::UrlPattern> compiled;
};

// The application's own pages.
struct LocalOrigin {};
// Pages whose origin URL matches the pattern.
struct RemoteOrigin {
    OriginPattern pattern;
};
using OriginContext = std::variant<LocalOrigin, RemoteOrigin>;

struct AllowedCommand {
    std::optional<std::uint64_t> scope_id;  // key into command_scopes
    std::vector<GlobPattern> window_patterns;
    std::vector<GlobPattern> webview_patterns;
    OriginContext origin;
};

// Full command name as the page sends it ("plugin:window|title") to its
// entries, in significant order.
using CommandTable = TextMap<std::vector<AllowedCommand>>;

// ---- Command scopes --------------------------------------------------------

struct CommandScope {
    std::vector<JsonValue> allow_values;
    std::vector<JsonValue> deny_values;
    friend bool operator==(const CommandScope&, const CommandScope&) = default;
};

// One converted value per type, filled on first use and kept until the
// application ends. Commands share the stored values read-only.
class ScopeCache {
public:
    ScopeCache() = default;
    // Only for moving the tables into place before anyone shares them.
    ScopeCache(ScopeCache&& other) noexcept;
    ScopeCache& operator=(ScopeCache&& other) noexcept;
    ScopeCache(const ScopeCache&) = delete;
    ScopeCache& operator=(const ScopeCache&) = delete;
    ~ScopeCache() = default;

    // The value stored for T; on the first use, the one `fill` makes. `fill`
    // runs under the cache's lock and returns nullptr when it cannot convert,
    // in which case nothing is stored and nullptr comes back.
    template <class T, class Fill>
    [[nodiscard]] std::shared_ptr<const T> get_or_fill(Fill&& fill) const {
        const std::lock_guard lock{m_lock};
        const std::type_index key{typeid(T)};
        if (const auto it = m_values.find(key); it != m_values.end()) {
            return std::static_pointer_cast<const T>(it->second);
        }
        std::shared_ptr<const T> value = std::forward<Fill>(fill)();
        if (value) m_values.emplace(key, value);
        return value;
    }

    [[nodiscard]] bool holds(std::type_index type) const;
    [[nodiscard]] std::size_t size() const;

private:
    // A cache: filling it does not change what the tables say.
    mutable std::mutex m_lock;
    mutable std::map<std::type_index, std::shared_ptr<const void>> m_values;
};

// ---- The authority's tables ------------------------------------------------

struct AccessControlTables {
    TextMap<PermissionManifest> manifests;
    CommandTable allowed_table;
    CommandTable denied_table;
    std::map<std::uint64_t, CommandScope> command_scopes;
    TextMap<CommandScope> global_scopes;
    std::map<std::uint64_t, ScopeCache> command_scope_caches;
    ScopeCache global_scope_cache;
    // When set, the program's own commands are judged by the tables even for
    // its own pages. No manifest covers them, so it stays false.
    bool app_commands_governed = false;
};

// Builds the complete tables from the compiled-in data. A pattern that does
// not compile is a broken build and makes the fatal stop.
[[nodiscard]] AccessControlTables build_access_control_tables();

namespace detail {

// The link opener's scope, the one the three entries of its open_url carry.
inline constexpr std::uint64_t k_open_url_scope_id = 1;

[[nodiscard]] TextMap<PermissionManifest> build_permission_manifests();
[[nodiscard]] CommandTable build_allowed_table();

// The guarded compile steps of the allowed-command table. A pattern that does
// not compile makes the fatal stop.
[[nodiscard]] GlobPattern compile_window_pattern(std::string_view text);
[[nodiscard]] OriginPattern compile_origin_pattern(std::string_view text);

struct BuiltScopes {
    std::map<std::uint64_t, CommandScope> command_scopes;
    TextMap<CommandScope> global_scopes;
    std::map<std::uint64_t, ScopeCache> command_scope_caches;
};
[[nodiscard]] BuiltScopes build_command_scopes();

}  // namespace detail

}  // namespace brevix::context

// The access authority: the access-control tables behind one lock, the access
// decision the script bridge takes for every page command, and the resolution
// of command scopes for the commands that take scope values.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fatal.hpp"
#include "base/url.hpp"
#include "context/access_control.hpp"

namespace brevix::context {

// Where a request comes from: one of the application's own pages, or a remote
// page with its origin URL. The URL is referenced, not copied: it must outlive
// the call that receives it.
class RequestOrigin {
public:
    [[nodiscard]] static RequestOrigin local() { return RequestOrigin{nullptr}; }
    [[nodiscard]] static RequestOrigin remote(const base::Url& origin_url) {
        return RequestOrigin{&origin_url};
    }
    [[nodiscard]] bool is_local() const { return m_url == nullptr; }
    [[nodiscard]] const base::Url& url() const { return *m_url; }

private:
    explicit RequestOrigin(const base::Url* url) : m_url{url} {}
    const base::Url* m_url;
};

// A command name split the way the bridge dispatches it.
struct CommandTarget {
    bool is_facility = false;
    std::string facility;  // empty for the program's own commands
    std::string command;   // the bare command of a facility; the whole name otherwise
    friend bool operator==(const CommandTarget&, const CommandTarget&) = default;
};

// "plugin:<facility>|<command>[|ignored]" names a facility command; without a
// "|" the whole rest is the facility and the command is empty. Any other name
// is one of the program's own commands.
[[nodiscard]] CommandTarget split_command_name(std::string_view name);

// Whether an origin is one of the application's own: the shell's own protocol
// host, the front-end location's scheme, host and port, or the host of a
// custom protocol the application registered. Paths play no part.
[[nodiscard]] bool is_local_request(const base::Url& origin, const base::Url& front_end_location);

// Compares in time independent of where the texts differ.
[[nodiscard]] bool invoke_key_matches(std::string_view expected, std::string_view received);

// The error-output line for a request with a wrong key. The expected key is a
// per-run secret and stays out of it; control characters of the received
// value are escaped so that it stays one line.
[[nodiscard]] std::string invoke_key_mismatch_line(std::string_view key_name, std::string_view received);

// The outcome of judging one page command.
struct [[nodiscard]] AccessDecision {
    // "Command <name> not allowed by ACL" when refused.
    std::optional<std::string> refusal;
    CommandTarget target;
    // Copies of the matching entries, in table order; they go with the request
    // to the command's scope resolution. Empty when the command passed without
    // the tables (the program's own commands from its own pages, the
    // channel-fetch command).
    std::vector<AllowedCommand> entries;

    [[nodiscard]] bool allowed() const { return !refusal.has_value(); }
};

// A command's converted scope entries. The converted lists are shared with
// the cache they came from.
template <class Entry>
struct ScopeLists {
    std::vector<Entry> allowed;
    std::vector<Entry> denied;
};

template <class Entry>
class ResolvedScope {
public:
    // Command-scope entries in the order their ids were collected, then the
    // global scope's.
    [[nodiscard]] std::vector<const Entry*> allowed() const { return collect(&ScopeLists<Entry>::allowed); }
    [[nodiscard]] std::vector<const Entry*> denied() const { return collect(&ScopeLists<Entry>::denied); }

private:
    friend class AccessAuthority;

    std::vector<const Entry*> collect(std::vector<Entry> ScopeLists<Entry>::*list) const {
        std::vector<const Entry*> entries;
        for (const auto& part : m_parts) {
            for (const Entry& entry : (*part).*list)
                entries.push_back(&entry);
        }
        return entries;
    }

    std::vector<std::shared_ptr<const ScopeLists<Entry>>> m_parts;
};

// The global-scope key of the program's own commands.
inline constexpr std::string_view k_app_global_scope_key = "__app-acl__";

class AccessAuthority {
public:
    explicit AccessAuthority(AccessControlTables tables);

    // The whole judgement of one page command, before anything runs: the local
    // test, the table lookup and the gate. `origin_url` is the calling page's
    // origin. A refusal carries the exact text for the page.
    [[nodiscard]] AccessDecision decide(std::string_view command, std::string_view window_label,
                                        std::string_view webview_label, const base::Url& origin_url) const;

    [[nodiscard]] bool is_local_request(const base::Url& origin_url) const;

    // Copies of the entries that allow the call, or nothing when none does or
    // the denied table refuses it.
    [[nodiscard]] std::optional<std::vector<AllowedCommand>> resolve_access(std::string_view command,
                                                                            std::string_view window_label,
                                                                            std::string_view webview_label,
                                                                            RequestOrigin origin) const;

    // The scope a command receives with the entries that allowed it, each
    // JSON value converted once per Entry type and cached. `convert` maps a
    // JSON value to std::optional<Entry>; when any value does not convert the
    // result is nothing, nothing is cached, and the command must not run.
    // `facility` names the command's facility, empty for the program's own.
    template <class Entry, class Convert>
    [[nodiscard]] std::optional<ResolvedScope<Entry>> resolve_scope(std::span<const AllowedCommand> entries,
                                                                    std::string_view facility,
                                                                    Convert&& convert) const;

    // The tables never change after construction; the caches have their own
    // locks.
    [[nodiscard]] const AccessControlTables& tables() const { return m_tables; }

private:
    std::optional<std::vector<AllowedCommand>> resolve_access_locked(std::string_view command,
                                                                     std::string_view window_label,
                                                                     std::string_view webview_label,
                                                                     RequestOrigin origin,
                                                                     bool& app_commands_governed) const;

    [[noreturn]] static void missing_command_scope_stop(std::uint64_t scope_id);

    template <class Entry, class Convert>
    static std::shared_ptr<const ScopeLists<Entry>> convert_scope(const CommandScope& scope,
                                                                  Convert& convert);

    AccessControlTables m_tables;
    base::Url m_front_end_location;
    mutable std::mutex m_lock;
};

template <class Entry, class Convert>
std::shared_ptr<const ScopeLists<Entry>> AccessAuthority::convert_scope(const CommandScope& scope,
                                                                        Convert& convert) {
    auto lists = std::make_shared<ScopeLists<Entry>>();
    for (const JsonValue& value : scope.allow_values) {
        std::optional<Entry> entry = convert(value);
        if (!entry) return nullptr;
        lists->allowed.push_back(std::move(*entry));
    }
    for (const JsonValue& value : scope.deny_values) {
        std::optional<Entry> entry = convert(value);
        if (!entry) return nullptr;
        lists->denied.push_back(std::move(*entry));
    }
    return lists;
}

template <class Entry, class Convert>
std::optional<ResolvedScope<Entry>> AccessAuthority::resolve_scope(std::span<const AllowedCommand> entries,
                                                                   std::string_view facility,
                                                                   Convert&& convert) const {
    ResolvedScope<Entry> resolved;
    for (const AllowedCommand& entry : entries) {
        if (!entry.scope_id) continue;
        // Lock order: the authority, then the cache.
        const std::lock_guard lock{m_lock};
        const auto cache = m_tables.command_scope_caches.find(*entry.scope_id);
        const auto scope = m_tables.command_scopes.find(*entry.scope_id);
        if (cache == m_tables.command_scope_caches.end() || scope == m_tables.command_scopes.end()) {
            missing_command_scope_stop(*entry.scope_id);
        }
        auto lists = cache->second.get_or_fill<ScopeLists<Entry>>(
            [&] { return convert_scope<Entry>(scope->second, convert); });
        if (!lists) return std::nullopt;
        resolved.m_parts.push_back(std::move(lists));
    }

    const std::lock_guard lock{m_lock};
    const auto global = m_tables.global_scopes.find(facility.empty() ? k_app_global_scope_key : facility);
    if (global != m_tables.global_scopes.end()) {
        auto lists = m_tables.global_scope_cache.get_or_fill<ScopeLists<Entry>>(
            [&] { return convert_scope<Entry>(global->second, convert); });
        if (!lists) return std::nullopt;
        resolved.m_parts.push_back(std::move(lists));
    }
    return resolved;
}

}  // namespace brevix::context

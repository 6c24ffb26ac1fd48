/*
 * Implements the access decision for a page command. decide classifies the origin as local or
 * remote and looks the command up under the authority's lock: first in the denied table, then in
 * the allowed table. Failing those, it lets two kinds of command through without table entries.
 * The helpers split command names into facility and command, test whether an origin belongs to the
 * application, and compare and report invoke keys. The front-end location is parsed once at
 * construction, and every local test compares against that copy.
 */
#include "context/access_authority.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "context/access_messages.hpp"
#include "context/locations.hpp"
#include "shell/bridge_names.hpp"

namespace brevix::context {
namespace {

constexpr std::string_view k_facility_prefix = "plugin:";
constexpr std::string_view k_localhost_suffix = ".localhost";

bool is_web_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

// The part of a host before ".localhost", if it ends so.
std::optional<std::string_view> localhost_label(const std::optional<std::string>& host) {
    // A host that is absent or lacks the suffix has no label. "foo.localhost" gives "foo", and
    // ".localhost" alone gives an empty label.
    if (!host || !std::string_view{*host}.ends_with(k_localhost_suffix)) return std::nullopt;
    return std::string_view{*host}.substr(0, host->size() - k_localhost_suffix.size());
}

bool origin_matches(const OriginContext& context, RequestOrigin origin) {
    // Remote entries match only remote origins whose URL satisfies the pattern. Local entries
    // match only local origins, so a remote page never uses a local entry.
    if (const auto* remote = std::get_if<RemoteOrigin>(&context)) {
        return !origin.is_local() && remote->pattern.compiled->test(origin.url());
    }
    return origin.is_local();
}

bool any_glob_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns,
                               [label](const GlobPattern& glob) { return glob.compiled.matches(label); });
}

// The default argument is evaluated at the call site, so the location returned is the caller's
// line.
base::SourceLocation here(base::SourceLocation where = base::SourceLocation::current()) {
    return where;
}

base::Url parse_front_end_location() {
    std::optional<base::Url> url = base::parse_url(k_front_end_location);
    // A front-end location that does not parse leaves nothing to compare origins against, so
    // construction goes to the failed-step stop.
    if (!url)
        base::failed_step_stop("invalid front-end location `" + std::string{k_front_end_location} + "`",
                               here());
    return std::move(*url);
}

}  // namespace

CommandTarget split_command_name(std::string_view name) {
    // "greet" gives {false, "", "greet"}, and "plugin:window" gives {true, "window", ""}.
    // "plugin:window|title|x" gives {true, "window", "title"}, dropping everything from the second
    // bar on.
    if (!name.starts_with(k_facility_prefix)) return CommandTarget{false, {}, std::string{name}};
    const std::string_view rest = name.substr(k_facility_prefix.size());
    const std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return CommandTarget{true, std::string{rest}, {}};
    const std::string_view after = rest.substr(bar + 1);
    return CommandTarget{true, std::string{rest.substr(0, bar)},
                         std::string{after.substr(0, after.find('|'))}};
}

bool is_local_request(const base::Url& origin, const base::Url& front_end_location) {
    const bool web = is_web_scheme(origin.scheme);
    const std::optional<std::string_view> label = localhost_label(origin.host);
    // The shell's own protocol origin takes the request's scheme (https or
    // http), so only the host decides.
    if (web && label == shell::k_shell_protocol_name) return true;
    // Scheme, host and port must all match; an origin that differs only in port fails this test.
    if (origin.scheme == front_end_location.scheme && origin.host == front_end_location.host &&
        origin.port == front_end_location.port) {
        return true;
    }
    // Last, a web-scheme host whose label is one of the registered custom protocol names counts as
    // local.
    return web && label &&
           std::ranges::find(shell::k_custom_protocol_names, *label) != shell::k_custom_protocol_names.end();
}

bool invoke_key_matches(std::string_view expected, std::string_view received) {
    // Lengths are compared first. After that, every byte is visited and the differences are ORed
    // together, so the loop's duration does not depend on where the first mismatch lies.
    if (expected.size() != received.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(expected[i] ^ received[i]);
    }
    return difference == 0;
}

std::string invoke_key_mismatch_line(std::string_view key_name, std::string_view received) {
    std::string line{key_name};
    line += " expected <withheld> but received ";
    for (const char c : received) {
        const auto byte = static_cast<unsigned char>(c);
        // Only bytes below 0x20 and DEL are escaped; bytes from 0x80 up are copied unchanged.
        if (byte < 0x20 || byte == 0x7f) {
            // Five chars hold the backslash, the x, two hex digits and the terminating NUL, so
            // byte 0x0a becomes \x0a.
            std::array<char, 5> escaped{};
            std::snprintf(escaped.data(), escaped.size(), "\\x%02x", byte);
            line += escaped.data();
        } else {
            line += c;
        }
    }
    line += '\n';
    return line;
}

AccessAuthority::AccessAuthority(AccessControlTables tables)
    : m_tables{std::move(tables)}, m_front_end_location{parse_front_end_location()} {}

bool AccessAuthority::is_local_request(const base::Url& origin_url) const {
    return context::is_local_request(origin_url, m_front_end_location);
}

std::optional<std::vector<AllowedCommand>> AccessAuthority::resolve_access(std::string_view command,
                                                                           std::string_view window_label,
                                                                           std::string_view webview_label,
                                                                           RequestOrigin origin) const {
    // The locked call needs the governed flag, but this caller does not use it.
    bool governed = false;
    return resolve_access_locked(command, window_label, webview_label, origin, governed);
}

std::optional<std::vector<AllowedCommand>> AccessAuthority::resolve_access_locked(
    std::string_view command, std::string_view window_label, std::string_view webview_label,
    RequestOrigin origin, bool& app_commands_governed) const {
    // The lock covers reading the governed flag and both table lookups together.
    const std::lock_guard lock{m_lock};
    app_commands_governed = m_tables.app_commands_governed;

    // A denial needs only the origin; labels play no part in it.
    if (const auto denied = m_tables.denied_table.find(command); denied != m_tables.denied_table.end()) {
        const bool refused = std::ranges::any_of(denied->second, [origin](const AllowedCommand& entry) {
            return origin_matches(entry.origin, origin);
        });
        if (refused) return std::nullopt;
    }

    const auto allowed = m_tables.allowed_table.find(command);
    if (allowed == m_tables.allowed_table.end()) return std::nullopt;
    std::vector<AllowedCommand> matching;
    for (const AllowedCommand& entry : allowed->second) {
        if (!origin_matches(entry.origin, origin)) continue;
        // A label match on either the web-view or the window patterns suffices, but the origin
        // must match as well. Matching entries are copied in table order.
        if (any_glob_matches(entry.webview_patterns, webview_label) ||
            any_glob_matches(entry.window_patterns, window_label)) {
            matching.push_back(entry);
        }
    }
    // A command that has entries but none matching is reported the same way as an unknown command.
    if (matching.empty()) return std::nullopt;
    return matching;
}

AccessDecision AccessAuthority::decide(std::string_view command, std::string_view window_label,
                                       std::string_view webview_label, const base::Url& origin_url) const {
    const bool local = is_local_request(origin_url);
    const RequestOrigin origin = local ? RequestOrigin::local() : RequestOrigin::remote(origin_url);
    // The locked call overwrites this before it is read.
    bool governed = true;
    std::optional<std::vector<AllowedCommand>> entries =
        resolve_access_locked(command, window_label, webview_label, origin, governed);

    AccessDecision decision{.refusal = std::nullopt, .target = split_command_name(command), .entries = {}};
    if (entries) {
        decision.entries = std::move(*entries);
        return decision;
    }
    // With no entries, only two cases pass, both with empty entries. One is a non-facility command
    // from a local page while the tables do not govern the program's own commands. The other is
    // the channel-fetch command from any origin. Everything else gets the ACL refusal text.
    const bool own_command_from_own_page = !decision.target.is_facility && local && !governed;
    if (own_command_from_own_page || command == shell::k_channel_fetch_command) return decision;
    decision.refusal = not_allowed_by_acl_message(command);
    return decision;
}

void AccessAuthority::missing_command_scope_stop(std::uint64_t scope_id) {
    // The message names the scope id whose scope or cache is absent from the tables.
    base::fatal_stop("missing command scope for key " + std::to_string(scope_id), here());
}

}  // namespace brevix::context

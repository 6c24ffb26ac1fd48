/*
 * Turns the opener facility's scope values into URL globs and decides open_url requests against
 * the scope that the access authority resolves from the request's entries. A URL is opened only
 * when no denied entry matches it and at least one allowed entry does.
 */
#include "context/opener_scope.hpp"

#include <algorithm>

#include "context/access_messages.hpp"

namespace brevix::context {
namespace {

constexpr std::string_view k_opener_facility = "opener";

}  // namespace

std::optional<OpenerScopeEntry> convert_opener_scope_value(const JsonValue& value) {
    if (!value.is_object()) return std::nullopt;
    const auto url = value.find("url");
    if (url == value.end() || !url->is_string()) return std::nullopt;
    std::optional<base::Glob> glob = base::Glob::compile(url->get_ref<const std::string&>());
    if (!glob) return std::nullopt;
    return OpenerScopeEntry{std::move(*glob)};
}

OpenUrlVerdict check_open_url(const AccessAuthority& authority, std::span<const AllowedCommand> entries,
                              std::string_view url, std::optional<std::string_view> with_app) {
    const std::optional<ResolvedScope<OpenerScopeEntry>> scope =
        authority.resolve_scope<OpenerScopeEntry>(entries, k_opener_facility, convert_opener_scope_value);
    // When the authority cannot resolve the scope, the request gets this fixed text rather than
    // the per-URL refusal.
    if (!scope) return OpenUrlVerdict{"invalid scope for the command open_url"};

    // A call naming a target application matches no entry, so the any_of over allowed entries
    // fails and it is refused. A deny match wins over any allow match, and an empty allowed list
    // refuses every URL.
    const auto matches = [&](const OpenerScopeEntry* entry) { return !with_app && entry->url.matches(url); };
    const bool opened =
        std::ranges::none_of(scope->denied(), matches) && std::ranges::any_of(scope->allowed(), matches);
    if (opened) return OpenUrlVerdict{std::nullopt};
    return OpenUrlVerdict{open_url_refused_message(url, with_app)};
}

}  // namespace brevix::context

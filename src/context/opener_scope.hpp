// The link opener's scope: which web addresses a page may hand to the
// default browser through "plugin:opener|open_url".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/glob.hpp"
#include "context/access_authority.hpp"

namespace brevix::context {

// One converted scope value {"url": <glob>}: matches the whole URL text as
// the page sent it, case-sensitively, `*` running across "/". It names no
// target application, so it matches only calls without a "with".
struct OpenerScopeEntry {
    base::Glob url;
};

// std::nullopt when the value is not an object with a text member "url" that
// compiles as a glob.
[[nodiscard]] std::optional<OpenerScopeEntry> convert_opener_scope_value(const JsonValue& value);

struct [[nodiscard]] OpenUrlVerdict {
    // "Not allowed to open url <url>[ with <app>]", or the text of a scope
    // that would not convert.
    std::optional<std::string> refusal;
    [[nodiscard]] bool allowed() const { return !refusal.has_value(); }
};

// Whether open_url may open `url` (with the target application `with_app`,
// when the page named one). `entries` are the ones the access decision handed
// on with the request; their scope ids say which scope applies.
[[nodiscard]] OpenUrlVerdict check_open_url(const AccessAuthority& authority,
                                            std::span<const AllowedCommand> entries, std::string_view url,
                                            std::optional<std::string_view> with_app);

}  // namespace brevix::context

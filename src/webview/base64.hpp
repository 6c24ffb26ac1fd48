// Base64 (RFC 4648, standard alphabet, padded) for the DevTools protocol,
// which carries bodies and screen frames in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevix::webview::detail {

[[nodiscard]] std::string base64_encode(std::string_view bytes);
// Accepts padded input only; anything else (stray characters, bad length,
// non-zero trailing bits) is refused.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace brevix::webview::detail

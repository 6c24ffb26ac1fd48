// SHA-1, only for the WebSocket opening handshake, where the protocol fixes
// it; nothing here relies on it for security.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace brevix::webview::detail {

[[nodiscard]] std::array<std::uint8_t, 20> sha1(std::string_view data);

}  // namespace brevix::webview::detail

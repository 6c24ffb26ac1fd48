// Z85, the ZeroMQ base-85 encoding (ZeroMQ RFC 32/Z85).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevix::base {

// std::nullopt when the input length is not a multiple of 4.
[[nodiscard]] std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

// std::nullopt when the length is not a multiple of 5, a character is outside
// the alphabet, or a group exceeds 32 bits.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace brevix::base

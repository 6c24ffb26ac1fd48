// The per-run invoke key that every page call must carry: 16 bytes from the
// system's random source, Z85-encoded into 20 characters. Drawn once, before
// anything else of the shell exists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brevix::shell {

inline constexpr std::size_t kInvokeKeyBytes = 16;
inline constexpr std::size_t kInvokeKeyLength = 20;

[[nodiscard]] std::string invoke_key_from_bytes(const std::array<std::uint8_t, kInvokeKeyBytes>& bytes);

// One call of the system's random source for the 16 bytes.
[[nodiscard]] std::string draw_invoke_key();

namespace detail {

// Fills `bytes` from the system's random source; a source that fails is a
// broken platform, a fatal stop.
void fill_system_random(std::span<std::uint8_t> bytes);

}  // namespace detail

}  // namespace brevix::shell

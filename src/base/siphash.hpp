// SipHash, the keyed hash of Aumasson and Bernstein, with its 64-bit and
// 128-bit outputs.
#pragma once

#include <cstdint>
#include <string_view>

namespace brevix::base {

struct SipKey {
    std::uint64_t k0 = 0;  // key bytes 0..7, little-endian
    std::uint64_t k1 = 0;  // key bytes 8..15, little-endian
};

// The 128-bit output: `low` is output bytes 0..7 read little-endian,
// `high` bytes 8..15.
struct SipHash128 {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    friend bool operator==(const SipHash128&, const SipHash128&) = default;
};

// The 64-bit output read little-endian.
[[nodiscard]] std::uint64_t siphash13(SipKey key, std::string_view data) noexcept;
[[nodiscard]] SipHash128 siphash13_128(SipKey key, std::string_view data) noexcept;
[[nodiscard]] std::uint64_t siphash24(SipKey key, std::string_view data) noexcept;
[[nodiscard]] SipHash128 siphash24_128(SipKey key, std::string_view data) noexcept;

}  // namespace brevix::base

/*
 * Converts between bytes and Z85 text. Each 4-byte big-endian group becomes five base-85 digits,
 * most significant first, drawn from kAlphabet. Decoding maps characters back through kDecoder,
 * which is built from the same alphabet at compile time. Neither direction pads, so lengths must
 * be exact multiples, and a rejection returns std::nullopt rather than partial output.
 */
#include "base/z85.hpp"

#include <array>

namespace brevix::base {

namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(kAlphabet.size() == 85);

constexpr std::array<std::int8_t, 256> make_decoder() {
    // Every byte outside the alphabet stays -1, which z85_decode treats as a rejection; the digits
    // 0..84 fit in int8_t.
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table)
        entry = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr std::array<std::int8_t, 256> kDecoder = make_decoder();

}  // namespace

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
    // Empty input passes and encodes to an empty string.
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char group[5];
        // Digits come out least significant first and are stored from the back, so group[0] holds
        // value / 85^4.
        for (int digit = 4; digit >= 0; --digit) {
            group[digit] = kAlphabet[value % 85];
            value /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
    if (text.size() % 5 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 5 * 4);
    for (std::size_t i = 0; i < text.size(); i += 5) {
        // The value is accumulated in 64 bits, so the largest five-digit group can be computed
        // exactly and then rejected.
        std::uint64_t value = 0;
        for (std::size_t j = 0; j < 5; ++j) {
            const std::int8_t digit = kDecoder[static_cast<unsigned char>(text[i + j])];
            if (digit < 0) return std::nullopt;
            value = value * 85 + static_cast<std::uint64_t>(digit);
        }
        // "%%%%%" is 85^5 - 1, more than 32 bits can hold.
        if (value > UINT32_MAX) return std::nullopt;
        // Bytes go out big-endian, the inverse of the packing in z85_encode.
        out.push_back(static_cast<std::uint8_t>(value >> 24));
        out.push_back(static_cast<std::uint8_t>(value >> 16));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

}  // namespace brevix::base

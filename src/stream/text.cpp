/*
 * Converts between UTF-16 code units and UTF-8 by decoding either form into whole characters and
 * re-encoding them one at a time. The lossy UTF-16 conversions share one decoder that replaces
 * unpaired surrogates. The UTF-8 reader refuses any ill-formed byte sequence outright, so only
 * that direction can fail.
 */
#include "stream/text.hpp"

#include <cstdint>

namespace brevix::stream {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Calls `out` with each character of the units, unpaired surrogates given as
// U+FFFD.
template <typename Out>
void decode_utf16(WideStringView units, Out&& out) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = static_cast<std::uint16_t>(units[i]);
        if (is_high_surrogate(unit) && i + 1 < units.size()) {
            const char32_t next = static_cast<std::uint16_t>(units[i + 1]);
            if (is_low_surrogate(next)) {
                // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                out(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        // A high surrogate at the end, or one followed by a unit that is not a low surrogate,
        // lands here; the following unit is then decoded on its own.
        out(is_high_surrogate(unit) || is_low_surrogate(unit) ? kReplacement : unit);
    }
}

// Emits one to four bytes, chosen by range. For example, U+00E9 becomes 0xC3 0xA9: the top bits,
// 3, go into the lead byte and the low six bits, 0x29, into the continuation byte.
void append_utf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void append_utf16(WideString& text, char32_t c) {
    if (c < 0x10000) {
        text += static_cast<WideChar>(c);
    } else {
        // Subtracting 0x10000 leaves 20 bits, split into ten for the high surrogate and ten for
        // the low.
        c -= 0x10000;
        text += static_cast<WideChar>(0xD800 + (c >> 10));
        text += static_cast<WideChar>(0xDC00 + (c & 0x3FF));
    }
}

// Decodes one character at `i`, advancing `i`; nothing when the bytes there
// are not a well-formed sequence.
std::optional<char32_t> decode_utf8_at(std::string_view bytes, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 only
    // values past U+10FFFF, so both fall through to the refusal.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the input is refused, and `i` is left where it was.
    if (bytes.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t next = byte(i + k);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms such as E0 80 80, and the other bounds reject values past
    // U+10FFFF and encoded surrogates.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += length;
    return c;
}

}  // namespace

std::string utf16_to_utf8_lossy(WideStringView units) {
    std::string text;
    text.reserve(units.size());
    decode_utf16(units, [&](char32_t c) { append_utf8(text, c); });
    return text;
}

WideString utf16_lossy(WideStringView units) {
    WideString text;
    text.reserve(units.size());
    decode_utf16(units, [&](char32_t c) { append_utf16(text, c); });
    return text;
}

bool is_valid_utf16(WideStringView units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = static_cast<std::uint16_t>(units[i]);
        if (is_low_surrogate(unit)) return false;
        if (is_high_surrogate(unit)) {
            if (i + 1 == units.size() || !is_low_surrogate(static_cast<std::uint16_t>(units[i + 1])))
                return false;
            ++i;
        }
    }
    return true;
}

std::optional<WideString> utf8_to_utf16(std::string_view bytes) {
    WideString text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = decode_utf8_at(bytes, i);
        // The first bad sequence discards everything converted so far.
        if (!c) return std::nullopt;
        append_utf16(text, *c);
    }
    return text;
}

}  // namespace brevix::stream

/*
 * Validates, repairs and decodes UTF-8. utf8_sequence_length alone decides whether a sequence is
 * well formed, and is_valid_utf8, append_utf8_lossy and next_code_point each walk the input with
 * it. On a bad sequence, the lossy and decoding paths advance by invalid_subpart_length. A broken
 * sequence is therefore replaced or skipped as one unit, and the next byte that could start a
 * sequence is read afresh.
 */
#include "base/utf8.hpp"

namespace brevix::base {

// The length of the valid UTF-8 sequence at `in[i]`, or 0 when the bytes
// there do not start one. Bounds follow the Encoding Standard's decoder, so
// overlong forms, surrogates and values past U+10FFFF are invalid.
std::size_t utf8_sequence_length(std::string_view in, std::size_t i) {
    // The caller must pass i below in.size(), because in[i] is read without a check.
    const auto lead = static_cast<unsigned char>(in[i]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t needed = 0;
    // lower and upper bound only the first continuation byte, and the loop resets them to 80..BF
    // after it. Leads C0, C1 and F5..FF fall to the final else, which shuts out overlong two-byte
    // forms and values past U+10FFFF.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        // E0 needs A0 or more, which shuts out overlong three-byte forms. ED stops at 9F, which
        // refuses surrogates, so ED A0 80 fails here.
        lower = lead == 0xE0 ? 0xA0 : 0x80;
        upper = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        // F0 starts at 90, which shuts out overlong four-byte forms. F4 stops at 8F, which stays
        // within U+10FFFF, so F4 90 80 80 is rejected.
        lower = lead == 0xF0 ? 0x90 : 0x80;
        upper = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        // A sequence cut off by the end of the input is invalid; for example, a lone E2 as the
        // last byte returns 0.
        if (i + k >= in.size()) {
            return 0;
        }
        const auto b = static_cast<unsigned char>(in[i + k]);
        if (b < lower || b > upper) {
            return 0;
        }
        lower = 0x80;
        upper = 0xBF;
    }
    return needed + 1;
}

bool is_valid_utf8(std::string_view in) {
    for (std::size_t i = 0; i < in.size();) {
        // ASCII bytes skip the call, since they are always one valid byte.
        if (static_cast<unsigned char>(in[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = utf8_sequence_length(in, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

namespace {

// How many bytes an invalid sequence at `in[i]` spans: the lead byte and the
// continuation bytes that were in range for it; the first out-of-range byte
// starts the next sequence.
std::size_t invalid_subpart_length(std::string_view in, std::size_t i) {
    const auto lead = static_cast<unsigned char>(in[i]);
    std::size_t skip = 1;
    // Leads outside C2..F4, including stray continuation bytes, span only themselves. The callers
    // here call this only after utf8_sequence_length returned 0, so the loop stops at the first
    // out-of-range byte or at the end of the input.
    if (lead >= 0xC2 && lead <= 0xF4) {
        unsigned char lower = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        unsigned char upper = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        const std::size_t needed = lead <= 0xDF ? 1 : lead <= 0xEF ? 2 : 3;
        for (std::size_t k = 1; k <= needed && i + k < in.size(); ++k) {
            const auto b = static_cast<unsigned char>(in[i + k]);
            if (b < lower || b > upper) break;
            lower = 0x80;
            upper = 0xBF;
            ++skip;
        }
    }
    return skip;
}

}  // namespace

void append_utf8_lossy(std::string& out, std::string_view in) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    for (std::size_t i = 0; i < in.size();) {
        const std::size_t length = utf8_sequence_length(in, i);
        if (length != 0) {
            out.append(in.substr(i, length));
            i += length;
            continue;
        }
        out.append(kReplacement);
        // This skips the maximal invalid subpart. For E2 82 41, the pair E2 82 becomes one U+FFFD
        // and 41 is read next as ASCII.
        i += invalid_subpart_length(in, i);
    }
}

std::string utf8_lossy(std::string_view in) {
    std::string out;
    // Valid input copies byte for byte, so the input size is the final size in the common case.
    out.reserve(in.size());
    append_utf8_lossy(out, in);
    return out;
}

std::optional<char32_t> next_code_point(std::string_view in, std::size_t& i) {
    const std::size_t length = utf8_sequence_length(in, i);
    if (length == 0) {
        // i still moves past the bad subpart, so a loop calling this keeps making progress.
        i += invalid_subpart_length(in, i);
        return std::nullopt;
    }
    // byte(k) goes through unsigned char first, so high bytes are not sign-extended where char is
    // signed.
    const auto byte = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(in[i + k]));
    };
    char32_t cp = 0;
    switch (length) {
        case 1:
            cp = byte(0);
            break;
        case 2:
            // The masks drop the length marker bits of the lead and the 10 prefix of each
            // continuation byte. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            cp = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
            break;
        case 3:
            cp = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
            break;
        default:
            cp = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                 (byte(3) & 0x3F);
    }
    i += length;
    return cp;
}

}  // namespace brevix::base

/*
 * Parses and serializes URLs with a byte-level state machine, together with the host,
 * percent-encoding and form helpers it needs. parse_url trims the input, prepare_input strips tabs
 * and newlines and repairs invalid UTF-8, and Parser::run walks the bytes once. Each state writes
 * into the caller's Url and then consumes the byte, rewinds the pointer so another state sees it
 * again, or ends the parse. Hosts go through parse_host_valid, which chooses IPv6, opaque, domain
 * or IPv4 handling. Percent-encoding reads one precomputed table whose bits mark membership in
 * each encode set.
 */
#include "base/url.hpp"

#include <array>
#include <cstddef>
#include <string>

#include "base/idna.hpp"
#include "base/utf8.hpp"

namespace brevix::base {
namespace detail {
namespace {

// Marks the position past the end of the input; bytes are read as unsigned char (0..255), so -1
// never collides with one.
constexpr int kEof = -1;

constexpr bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_alphanumeric(int c) {
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
constexpr bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char to_ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
// Expects a hex digit: setting bit 0x20 lower-cases 'A'..'F', so 'B' gives 'b' - 'a' + 10 = 11.
// Any other byte gives a meaningless value.
constexpr int hex_value(int c) {
    if (is_ascii_digit(c)) {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

// One bit per percent-encode set, in a 256-entry table indexed by byte.
enum EncodeBit : std::uint8_t {
    kC0Control = 1U << 0U,
    kFragment = 1U << 1U,
    kQuery = 1U << 2U,
    kSpecialQuery = 1U << 3U,
    kPath = 1U << 4U,
    kUserinfo = 1U << 5U,
    kComponent = 1U << 6U,
    kFormUrlencoded = 1U << 7U,
};

constexpr bool one_of(int c, std::string_view chars) {
    for (const char ch : chars) {
        if (c == static_cast<unsigned char>(ch)) {
            return true;
        }
    }
    return false;
}

// The sets nest: form-urlencoded contains component, which contains userinfo, then path, then
// query, then C0 control. Special-query adds only the apostrophe to query, and fragment branches
// off C0 control on its own. Bytes above 0x7E count as C0 control, so every set encodes DEL and
// all non-ASCII bytes.
constexpr std::array<std::uint8_t, 256> make_encode_table() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool c0 = c < 0x20 || c > 0x7E;
        const bool fragment = c0 || one_of(c, " \"<>`");
        const bool query = c0 || one_of(c, " \"#<>");
        const bool special_query = query || c == '\'';
        const bool path = query || one_of(c, "?`{}");
        const bool userinfo = path || one_of(c, "/:;=@[\\]^|");
        const bool component = userinfo || one_of(c, "$%&+,");
        const bool form = component || one_of(c, "!'()~");
        std::uint8_t bits = 0;
        bits |= c0 ? kC0Control : 0;
        bits |= fragment ? kFragment : 0;
        bits |= query ? kQuery : 0;
        bits |= special_query ? kSpecialQuery : 0;
        bits |= path ? kPath : 0;
        bits |= userinfo ? kUserinfo : 0;
        bits |= component ? kComponent : 0;
        bits |= form ? kFormUrlencoded : 0;
        table[static_cast<std::size_t>(c)] = bits;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

// The final return is reached only for a value outside the enumerators; it uses C0 control, which
// every other set contains.
constexpr std::uint8_t encode_bit(PercentEncodeSet set) {
    switch (set) {
        case PercentEncodeSet::C0Control:
            return kC0Control;
        case PercentEncodeSet::Fragment:
            return kFragment;
        case PercentEncodeSet::Query:
            return kQuery;
        case PercentEncodeSet::SpecialQuery:
            return kSpecialQuery;
        case PercentEncodeSet::Path:
            return kPath;
        case PercentEncodeSet::Userinfo:
            return kUserinfo;
        case PercentEncodeSet::Component:
            return kComponent;
        case PercentEncodeSet::FormUrlencoded:
            return kFormUrlencoded;
    }
    return kC0Control;
}

// The input is valid UTF-8 here, so encoding byte by byte is the same as
// encoding each code point's UTF-8 bytes: every set holds all non-ASCII bytes.
inline void append_encoded(std::string& out, int c, std::uint8_t set) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    if ((kEncodeTable[byte] & set) != 0) {
        out += '%';
        // High nibble first, in upper case: '{' (0x7B) becomes "%7B".
        out += kHex[byte >> 4U];
        out += kHex[byte & 0xFU];
    } else {
        out += static_cast<char>(byte);
    }
}

// append_encoded over a run of bytes, copying the unencoded stretches whole.
void append_encoded_run(std::string& out, std::string_view run, std::uint8_t set) {
    // start marks the first byte not yet copied. Each encoded byte first flushes the stretch
    // before it, and the tail after the last encoded byte is copied at the end. For "a b" with the
    // path set, "a" is copied, the space becomes "%20", and "b" is copied last.
    std::size_t start = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
        if ((kEncodeTable[static_cast<unsigned char>(run[i])] & set) != 0) {
            out.append(run.data() + start, i - start);
            append_encoded(out, run[i], set);
            start = i + 1;
        }
    }
    out.append(run.data() + start, run.size() - start);
}

// Forbidden host code points, and the wider forbidden domain code points.
enum HostBit : std::uint8_t {
    kForbiddenHost = 1U << 0U,
    kForbiddenDomain = 1U << 1U,
};

// Forbidden domain code points add all C0 controls, '%' and DEL to the forbidden host ones. Only
// single bytes are checked, so no byte of 0x80 or above is forbidden here.
constexpr std::array<std::uint8_t, 256> make_host_table() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool host = c == 0 || one_of(c, "\t\n\r #/:<>?@[\\]^|");
        const bool domain = host || c <= 0x1F || c == '%' || c == 0x7F;
        table[static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>((host ? kForbiddenHost : 0) | (domain ? kForbiddenDomain : 0));
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kHostTable = make_host_table();

constexpr bool is_forbidden_host_code_point(unsigned char c) {
    return (kHostTable[c] & kForbiddenHost) != 0;
}
constexpr bool is_forbidden_domain_code_point(unsigned char c) {
    return (kHostTable[c] & kForbiddenDomain) != 0;
}

// ---------------------------------------------------------------------------
// UTF-8

// A view of `in` as scalar values: `in` itself when valid, else a repaired
// copy held in `storage`.
std::string_view as_scalar_values(std::string_view in, std::string& storage) {
    // The valid case returns the input itself without copying; callers must keep `storage` alive
    // for as long as they use the result.
    if (is_valid_utf8(in)) {
        return in;
    }
    storage.clear();
    append_utf8_lossy(storage, in);
    return storage;
}

bool is_ascii(std::string_view in) {
    for (const char c : in) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Percent-decoding

void append_percent_decoded(std::string& out, std::string_view in) {
    // A '%' is decoded only when two hex digits follow; otherwise it is copied unchanged, so "%4"
    // and "%zz" survive as written while "%41" becomes "A". Decoded bytes are not checked for
    // valid UTF-8.
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex_digit(in[i + 1]) &&
            is_ascii_hex_digit(in[i + 2])) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
}

// ---------------------------------------------------------------------------
// Punycode (RFC 3492) decoding, for checking "xn--" labels.

constexpr std::uint32_t kPunyBase = 36;
constexpr std::uint32_t kPunyTMin = 1;
constexpr std::uint32_t kPunyTMax = 26;
constexpr std::uint32_t kPunySkew = 38;
constexpr std::uint32_t kPunyDamp = 700;

// Computes the next bias from the delta just consumed. The first delta is divided by the damp
// value and later ones by 2; the result is raised by delta / points, then divided by 35 repeatedly
// while k grows by 36 per step.
std::uint32_t punycode_adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kPunyDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kPunyBase - kPunyTMin) * kPunyTMax) / 2) {
        delta /= kPunyBase - kPunyTMin;
        k += kPunyBase;
    }
    return k + (kPunyBase - kPunyTMin + 1) * delta / (delta + kPunySkew);
}

// Letters in either case give 0..25, digits give 26..35, and -1 flags any other byte.
int punycode_digit(char c) {
    if (c >= 'a' && c <= 'z') {
        return c - 'a';
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 26;
    }
    return -1;
}

// Basic code points before the last '-' are copied through. Each variable-length integer after
// that gives a position delta: n advances by i / length, and the code point is inserted at i %
// length. Multiplications and additions are checked against 32-bit overflow first, and a result
// past U+10FFFF or in the surrogate range fails. For input "a" there is no '-': digit 0 is below t
// = 1, so the integer ends at i = 0, and U+0080 is inserted at position 0.
bool punycode_decode(std::string_view in, std::u32string& out) {
    out.clear();
    std::size_t start = 0;
    if (const std::size_t delimiter = in.rfind('-'); delimiter != std::string_view::npos) {
        for (std::size_t j = 0; j < delimiter; ++j) {
            out += static_cast<char32_t>(static_cast<unsigned char>(in[j]));
        }
        start = delimiter == 0 ? 0 : delimiter + 1;
    }
    constexpr std::uint32_t kMax = 0xFFFFFFFFU;
    std::uint32_t n = 0x80;
    std::uint32_t i = 0;
    std::uint32_t bias = 72;
    for (std::size_t pos = start; pos < in.size();) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = kPunyBase;; k += kPunyBase) {
            if (pos >= in.size()) {
                return false;
            }
            const int digit_value = punycode_digit(in[pos++]);
            if (digit_value < 0) {
                return false;
            }
            const auto digit = static_cast<std::uint32_t>(digit_value);
            if (digit > (kMax - i) / w) {
                return false;
            }
            i += digit * w;
            // t is the threshold for this digit position: 1 while k <= bias, 26 from bias + 26 on,
            // and otherwise k - bias. A digit below t ends the integer.
            const std::uint32_t t = k <= bias ? kPunyTMin : (k >= bias + kPunyTMax ? kPunyTMax : k - bias);
            if (digit < t) {
                break;
            }
            if (w > kMax / (kPunyBase - t)) {
                return false;
            }
            w *= kPunyBase - t;
        }
        // The length counts the code point about to be inserted, so i wraps around length
        // positions.
        const auto length = static_cast<std::uint32_t>(out.size() + 1);
        bias = punycode_adapt(i - old_i, length, old_i == 0);
        if (i / length > kMax - n) {
            return false;
        }
        n += i / length;
        i %= length;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
            return false;
        }
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return true;
}

// The UTS #46 checks of an already lower-cased "xn--" label that need no
// Unicode data tables: the Punycode must decode to a non-empty label with a
// non-ASCII code point, no C1 control, and no "xn--" prefix of its own.
// Status, normalization, joiner and bidi checks need tables and are not done
// for ASCII input.
bool is_plausible_a_label(std::string_view label) {
    std::u32string decoded;
    if (!punycode_decode(label.substr(4), decoded) || decoded.empty()) {
        return false;
    }
    // The C1 range U+0080..U+009F is rejected, so "xn--a", which decodes to U+0080, fails. A
    // decode that is all ASCII also fails, because non_ascii stays false.
    bool non_ascii = false;
    for (const char32_t cp : decoded) {
        if (cp >= 0x80) {
            non_ascii = true;
            if (cp <= 0x9F) {
                return false;
            }
        }
    }
    return non_ascii && decoded.compare(0, 4, U"xn--") != 0;
}

// Matches "xn--" with either letter in either case.
bool starts_with_xn(std::string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// Appends an ASCII label lower-cased; false when it is an invalid A-label.
bool append_ascii_label(std::string& out, std::string_view label) {
    // The label is written into `out` and checked there, so a rejected label leaves its
    // lower-cased bytes in `out`; the caller then discards the whole result.
    const std::size_t begin = out.size();
    for (const char c : label) {
        out += to_ascii_lower(c);
    }
    const std::string_view lowered = std::string_view(out).substr(begin);
    return !starts_with_xn(lowered) || is_plausible_a_label(lowered);
}

// Length in bytes of a UTS #46 label separator other than "." at `in[i]`:
// U+3002 IDEOGRAPHIC FULL STOP, U+FF0E FULLWIDTH FULL STOP and U+FF61
// HALFWIDTH IDEOGRAPHIC FULL STOP all map to ".".
std::size_t other_separator_length(std::string_view in, std::size_t i) {
    // Each of the three separators is three UTF-8 bytes long; the returned length lets the caller
    // skip the whole sequence.
    const std::string_view rest = in.substr(i);
    if (rest.substr(0, 3) == "\xE3\x80\x82" || rest.substr(0, 3) == "\xEF\xBC\x8E" ||
        rest.substr(0, 3) == "\xEF\xBD\xA1") {
        return 3;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// IPv4

// Parses one part of an IPv4 address. Values past 2^32 saturate: every such
// part is out of range anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
    // An empty part fails. A "0x" or "0X" prefix selects hex and any other leading '0' selects
    // octal, so "0x1A" is 26, "010" is 8, "0" stays decimal 0 and "08" fails. "0x" alone leaves no
    // digits and gives 0.
    if (in.empty()) {
        return std::nullopt;
    }
    std::uint64_t radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char c : in) {
        std::uint64_t digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = static_cast<std::uint64_t>(hex_value(c));
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = static_cast<std::uint64_t>(c - '0');
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = static_cast<std::uint64_t>(c - '0');
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        // Pinning at 2^32 keeps the next multiplication within 64 bits, and the pinned value still
        // fails every later range check.
        if (value > 0xFFFFFFFFULL) {
            value = 0x100000000ULL;
        }
    }
    return value;
}

// The last label, ignoring one trailing dot, counts as a number when it is all ASCII digits or a
// valid IPv4 number in any radix. "example.com" gives false; "foo.0x1" and "1.2.3.4." give true.
bool ends_in_a_number(std::string_view in) {
    if (in.empty()) {
        return false;
    }
    if (in.back() == '.') {
        in.remove_suffix(1);
    }
    const std::size_t dot = in.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
    if (!last.empty()) {
        bool all_digits = true;
        for (const char c : last) {
            all_digits = all_digits && is_ascii_digit(c);
        }
        if (all_digits) {
            return true;
        }
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view in) {
    // One trailing dot is dropped, but a host that is only "." keeps it and then fails as an empty
    // part.
    if (!in.empty() && in.back() == '.' && in.size() > 1) {
        in.remove_suffix(1);
    }
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    for (;;) {
        // A fifth part fails here, before it is parsed.
        if (count == numbers.size()) {
            return std::nullopt;
        }
        const std::size_t dot = in.find('.');
        const auto number = parse_ipv4_number(in.substr(0, dot));
        if (!number) {
            return std::nullopt;
        }
        numbers[count++] = *number;
        if (dot == std::string_view::npos) {
            break;
        }
        in.remove_prefix(dot + 1);
    }
    // Every part but the last must fit in one byte, and the last part fills the remaining 5 -
    // count bytes. For "192.168.1" the count is 3, the last part must stay below 2^16, and the
    // address is 192<<24 + 168<<16 + 1, written 192.168.0.1.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    const std::uint64_t last = numbers[count - 1];
    if (last >= (1ULL << (8U * (5 - count)))) {
        return std::nullopt;
    }
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        address += numbers[i] << (8U * (3 - i));
    }
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> static_cast<unsigned>(shift)) & 0xFFU);
        if (shift != 0) {
            out += '.';
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// IPv6

using Ipv6Address = std::array<std::uint16_t, 8>;

// Parses the text between the brackets into eight 16-bit pieces. compress records the piece index
// where "::" appeared; once parsing is done, the pieces parsed after it move to the end. A dotted
// IPv4 tail fills two pieces.
std::optional<Ipv6Address> parse_ipv6(std::string_view in) {
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const auto at = [&](std::size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };

    // A leading ':' must be the start of "::"; a lone one fails.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') {
            return std::nullopt;
        }
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != kEof) {
        if (piece_index == 8) {
            return std::nullopt;
        }
        // A piece's own trailing ':' is consumed after the piece, so a ':' seen here is the second
        // of a "::" pair; a second "::" fails.
        if (at(pointer) == ':') {
            if (compress) {
                return std::nullopt;
            }
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits are taken; a fifth stays unread and then fails the check for ':'
        // or the end below.
        while (length < 4 && is_ascii_hex_digit(at(pointer))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        // A '.' means the digits just read begin an IPv4 tail. The pointer rewinds over them so
        // they are read again as decimal, and piece_index may not pass 6, which leaves room for
        // the two pieces the tail fills.
        if (at(pointer) == '.') {
            if (length == 0) {
                return std::nullopt;
            }
            pointer -= length;
            if (piece_index > 6) {
                return std::nullopt;
            }
            int numbers_seen = 0;
            while (at(pointer) != kEof) {
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(at(pointer))) {
                    return std::nullopt;
                }
                std::optional<unsigned> ipv4_piece;
                while (is_ascii_digit(at(pointer))) {
                    const auto number = static_cast<unsigned>(at(pointer) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        *ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++pointer;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single ':' at the very end fails.
            if (at(pointer) == kEof) {
                return std::nullopt;
            }
        } else if (at(pointer) != kEof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Pieces from compress up to piece_index are swapped to the end, last first. For "1::2", 1
    // goes in piece 0, the "::" sets compress to 2, and 2 goes in piece 2; one swap then moves it
    // to piece 7, giving 1:0:0:0:0:0:0:2.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

void append_ipv6(std::string& out, const Ipv6Address& address) {
    // The first longest run of two or more zero pieces is compressed.
    std::optional<std::size_t> compress;
    // Starting at 1, with only a strictly longer run replacing the choice, means a single zero
    // piece is never compressed and ties go to the first run. For pieces 1,0,0,2,0,0,0,3 the run
    // at index 4 wins, and the output is "1:0:0:2::3".
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < address.size();) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < address.size() && address[end] == 0) {
            ++end;
        }
        if (end - i > best_length) {
            best_length = end - i;
            compress = i;
        }
        i = end;
    }
    constexpr std::string_view kHex = "0123456789abcdef";
    bool ignore0 = false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        // Once the compressed run starts, ignore0 skips its zero pieces; the first non-zero piece
        // ends the skipping.
        if (ignore0 && address[i] == 0) {
            continue;
        }
        ignore0 = false;
        if (compress == i) {
            // At index 0 both colons are written; elsewhere the previous piece already wrote one.
            // A run that reaches piece 7 leaves the output ending in "::", as in "1::".
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        const unsigned piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> static_cast<unsigned>(shift)) & 0xFU;
            // Leading zero nibbles are dropped, but the last nibble is always written, so a zero
            // piece prints "0".
            if (digit != 0 || started || shift == 0) {
                out += kHex[digit];
                started = true;
            }
        }
        if (i != 7) {
            out += ':';
        }
    }
}

// ---------------------------------------------------------------------------
// Hosts

std::optional<std::string> parse_opaque_host(std::string_view in) {
    // Fails on any forbidden host code point. Everything else is kept as is, apart from
    // percent-encoding C0 controls and non-ASCII bytes; there is no lower-casing.
    std::string out;
    out.reserve(in.size());
    for (const char c : in) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        append_encoded(out, c, kC0Control);
    }
    return out;
}

// `domain` is valid UTF-8.
std::optional<std::string> domain_to_ascii_valid(std::string_view domain) {
    std::string result;
    result.reserve(domain.size());
    if (is_ascii(domain)) {
        // Without "xn--" labels this is only lower-casing; with them the
        // labels are checked as far as possible without Unicode tables.
        for (std::size_t begin = 0;;) {
            // When no dot remains, dot - begin wraps to a huge length that substr clamps to the
            // rest, so the final label needs no special case.
            const std::size_t dot = domain.find('.', begin);
            if (!append_ascii_label(result, domain.substr(begin, dot - begin))) {
                return std::nullopt;
            }
            if (dot == std::string_view::npos) {
                break;
            }
            result += '.';
            begin = dot + 1;
        }
    } else {
        // Label by label, so ASCII labels keep the rules above and only the
        // non-ASCII ones meet the platform's stricter IDNA2008 checks.
        std::size_t begin = 0;
        // i runs one past the end, so the last label is flushed when i equals domain.size(), where
        // separator stays 0.
        for (std::size_t i = 0;; ++i) {
            std::size_t separator = 0;
            if (i < domain.size()) {
                // Only '.' and the three other full stops end a label; every other byte, including
                // the bytes inside multi-byte sequences, is skipped.
                separator = domain[i] == '.' ? 1 : other_separator_length(domain, i);
                if (separator == 0) {
                    continue;
                }
            }
            const std::string_view label = domain.substr(begin, i - begin);
            if (is_ascii(label)) {
                if (!append_ascii_label(result, label)) {
                    return std::nullopt;
                }
            } else {
                const auto converted = domain_to_ascii_platform(label);
                // The converted label must itself be ASCII; it is then lower-cased like the ASCII
                // labels.
                if (!converted || !is_ascii(*converted)) {
                    return std::nullopt;
                }
                for (const char c : *converted) {
                    result += to_ascii_lower(c);
                }
            }
            if (i >= domain.size()) {
                break;
            }
            result += '.';
            // Skips the rest of a three-byte separator; the loop's ++i then lands on the first
            // byte of the next label.
            i += separator - 1;
            begin = i + 1;
        }
    }
    // Fails on empty input or a result with nothing in it. Empty labels still pass, so "a..b" gets
    // through.
    if (result.empty()) {
        return std::nullopt;
    }
    // The check runs on the converted result, so it also catches a forbidden byte produced by
    // percent-decoding or by the platform conversion.
    for (const char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    return result;
}

// `in` is valid UTF-8.
std::optional<std::string> parse_host_valid(std::string_view in, bool is_opaque) {
    // A bracketed host must be a valid IPv6 address and is written back in compressed form, so
    // "[0:0::1]" becomes "[::1]".
    if (!in.empty() && in.front() == '[') {
        if (in.size() < 2 || in.back() != ']') {
            return std::nullopt;
        }
        const auto address = parse_ipv6(in.substr(1, in.size() - 2));
        if (!address) {
            return std::nullopt;
        }
        std::string out = "[";
        append_ipv6(out, *address);
        out += ']';
        return out;
    }
    // Opaque hosts skip percent-decoding, IDNA and IPv4 handling.
    if (is_opaque) {
        return parse_opaque_host(in);
    }
    // Percent-decoding can produce invalid UTF-8 even from valid input.
    std::string decoded;
    std::string repaired;
    std::string_view domain = in;
    if (in.find('%') != std::string_view::npos) {
        append_percent_decoded(decoded, in);
        domain = as_scalar_values(decoded, repaired);
    }
    auto ascii = domain_to_ascii_valid(domain);
    if (!ascii) {
        return std::nullopt;
    }
    // IPv4 detection runs after domain conversion, so "0X7F.1" is first lower-cased and then read
    // as 127.0.0.1.
    if (ends_in_a_number(*ascii)) {
        const auto address = parse_ipv4(*ascii);
        // A host that ends in a number but is not a valid IPv4 address fails; it is not taken as a
        // domain, so "a.1" fails.
        if (!address) {
            return std::nullopt;
        }
        return serialize_ipv4(*address);
    }
    return ascii;
}

// ---------------------------------------------------------------------------
// Paths

// Two code points: an ASCII alpha, then ":" or "|".
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The drive letter must end the string or be followed by '/', a backslash, '?' or '#', so "C:/x"
// matches but "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
           (s.size() == 2 || one_of(s[2], "/\\?#"));
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Percent-encoded dots count too, in either case, so "%2E" acts as "." and ".%2e" as "..".
bool is_single_dot_segment(std::string_view s) {
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

// ---------------------------------------------------------------------------
// The basic URL parser

class Parser {
public:
    // m_special is taken from the Url passed in, which matters under a state override, where the
    // scheme is already set.
    Parser(std::string_view input, Url& url, const Url* base, std::optional<UrlState> state_override)
        : m_input(input),
          m_url(url),
          m_base(base),
          m_override(state_override),
          m_state(state_override.value_or(UrlState::SchemeStart)),
          m_special(is_special_scheme(url.scheme)) {}

    // False is failure; true also covers the early returns of a state override.
    bool run();

private:
    // Looks at the byte after the current one without moving the pointer.
    [[nodiscard]] bool remaining_starts_with(char c) const {
        const auto next = static_cast<std::size_t>(m_pointer + 1);
        return next < m_input.size() && m_input[next] == c;
    }
    [[nodiscard]] std::string_view from_pointer() const {
        return m_input.substr(static_cast<std::size_t>(m_pointer));
    }
    void set_scheme_from_base() {
        m_url.scheme = m_base->scheme;
        m_special = is_special_scheme(m_url.scheme);
    }
    void copy_authority_from_base() {
        m_url.username = m_base->username;
        m_url.password = m_base->password;
        m_url.host = m_base->host;
        m_url.port = m_base->port;
    }
    // A file URL whose only segment is a normalized drive letter such as "C:" keeps it, so ".."
    // cannot climb above the drive.
    void shorten_path() {
        if (m_url.scheme == "file" && m_url.path.size() == 1 &&
            is_normalized_windows_drive_letter(m_url.path[0])) {
            return;
        }
        if (!m_url.path.empty()) {
            m_url.path.pop_back();
        }
    }
    // The query becomes an empty string rather than staying absent, so "a?" keeps an empty query,
    // and href writes the '?' back.
    void start_query() {
        m_url.query.emplace();
        m_state = UrlState::Query;
    }
    void start_fragment() {
        m_url.fragment.emplace();
        m_state = UrlState::Fragment;
    }
    // The end of the run of bytes from the pointer on for which `inside`
    // holds. States that treat such bytes alike take the run in one step and
    // leave the pointer on its last byte.
    template <typename Inside>
    [[nodiscard]] std::size_t run_end(Inside inside) const {
        // For "abc/d" with the pointer on 'a' and a predicate that stops at '/', the result is 3.
        auto end = static_cast<std::size_t>(m_pointer);
        while (end < m_input.size() && inside(m_input[end])) {
            ++end;
        }
        return end;
    }
    // `end` must lie past the pointer, or the parser would not advance.
    [[nodiscard]] std::string_view take_run(std::size_t end) {
        const auto begin = static_cast<std::size_t>(m_pointer);
        // The pointer is left on the run's last byte because run() increments it after every
        // state; for pointer 0 and end 3 it ends at 2.
        m_pointer = static_cast<std::ptrdiff_t>(end) - 1;
        return m_input.substr(begin, end - begin);
    }
    // The end of input also ends the authority.
    [[nodiscard]] bool ends_authority(int c) const {
        return c == kEof || c == '/' || c == '?' || c == '#' || (m_special && c == '\\');
    }

    std::string_view m_input;
    Url& m_url;
    const Url* m_base;
    std::optional<UrlState> m_override;
    UrlState m_state;
    bool m_special;
    // Holds the scheme, userinfo, host, port or path segment being read; each state clears it when
    // it hands the content over.
    std::string m_buffer;
    // Set at the first '@', so any later '@' becomes part of the userinfo.
    bool m_at_sign_seen = false;
    // True between '[' and ']', so the colons of an IPv6 literal are not read as the port
    // separator.
    bool m_inside_brackets = false;
    // Set at the first ':' of the userinfo; bytes before it go to the username, and all later
    // ones, further colons included, go to the password.
    bool m_password_token_seen = false;
    // Signed, so a state can step back to -1 and restart at 0 after the loop's increment.
    std::ptrdiff_t m_pointer = 0;
};

// Each pass reads the byte at the pointer, or kEof past the end, lets the current state act, then
// increments the pointer. A state that wants another state to see the same byte decrements first.
// The loop returns once a pass ends with the pointer at or past the end, so a state that
// decrements on kEof passes it on to the next state.
bool Parser::run() {
    const auto size = static_cast<std::ptrdiff_t>(m_input.size());
    for (;; ++m_pointer) {
        const int c = m_pointer < size
                          ? static_cast<unsigned char>(m_input[static_cast<std::size_t>(m_pointer)])
                          : kEof;
        switch (m_state) {
            case UrlState::SchemeStart:
                if (is_ascii_alpha(c)) {
                    m_buffer += to_ascii_lower(static_cast<char>(c));
                    m_state = UrlState::Scheme;
                } else if (!m_override) {
                    // Without a scheme, the same byte is read again in the NoScheme state.
                    m_state = UrlState::NoScheme;
                    --m_pointer;
                } else {
                    return false;
                }
                break;

            case UrlState::Scheme:
                if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                    m_buffer += to_ascii_lower(static_cast<char>(c));
                } else if (c == ':') {
                    // Under an override, a scheme change is refused, leaving the URL unchanged but
                    // still reporting success, when it would switch between special and
                    // non-special, make a URL with credentials or a port into "file", or change a
                    // file URL that has an empty host.
                    if (m_override) {
                        if (m_special != is_special_scheme(m_buffer)) {
                            return true;
                        }
                        if ((m_url.includes_credentials() || m_url.port) && m_buffer == "file") {
                            return true;
                        }
                        if (m_url.scheme == "file" && m_url.host && m_url.host->empty()) {
                            return true;
                        }
                    }
                    // The swap moves the buffer into the scheme and leaves the old scheme in the
                    // buffer, which is then cleared.
                    m_url.scheme.swap(m_buffer);
                    m_buffer.clear();
                    m_special = is_special_scheme(m_url.scheme);
                    if (m_override) {
                        if (m_url.port && m_url.port == default_port(m_url.scheme)) {
                            m_url.port.reset();
                        }
                        return true;
                    }
                    if (m_url.scheme == "file") {
                        m_state = UrlState::File;
                    } else if (m_special && m_base != nullptr && m_base->scheme == m_url.scheme) {
                        m_state = UrlState::SpecialRelativeOrAuthority;
                    } else if (m_special) {
                        m_state = UrlState::SpecialAuthoritySlashes;
                    } else if (remaining_starts_with('/')) {
                        m_state = UrlState::PathOrAuthority;
                        ++m_pointer;
                    } else {
                        // Anything else after a non-special scheme, as in "mailto:a@b", is kept as
                        // one opaque path string.
                        m_url.path.clear();
                        m_url.has_opaque_path = true;
                        m_url.opaque_path.clear();
                        m_state = UrlState::OpaquePath;
                    }
                } else if (!m_override) {
                    m_buffer.clear();
                    m_state = UrlState::NoScheme;
                    // No ':' was found, so the whole input is parsed again from its first byte as
                    // scheme-less; -1 becomes 0 after the loop's increment. For "a/b" the scheme
                    // state stops at '/', and parsing restarts at 'a'.
                    m_pointer = -1;
                } else {
                    return false;
                }
                break;

            case UrlState::NoScheme:
                // A relative reference needs a base. Against a base with an opaque path, only a
                // fragment-only reference such as "#x" succeeds.
                if (m_base == nullptr || (m_base->has_opaque_path && c != '#')) {
                    return false;
                }
                if (m_base->has_opaque_path) {
                    set_scheme_from_base();
                    m_url.path.clear();
                    m_url.has_opaque_path = true;
                    m_url.opaque_path = m_base->opaque_path;
                    m_url.query = m_base->query;
                    start_fragment();
                } else {
                    m_state = m_base->scheme == "file" ? UrlState::File : UrlState::Relative;
                    --m_pointer;
                }
                break;

            case UrlState::SpecialRelativeOrAuthority:
                // "//" after a special scheme that matches the base starts an authority; anything
                // else is relative to the base.
                if (c == '/' && remaining_starts_with('/')) {
                    m_state = UrlState::SpecialAuthorityIgnoreSlashes;
                    ++m_pointer;
                } else {
                    m_state = UrlState::Relative;
                    --m_pointer;
                }
                break;

            case UrlState::PathOrAuthority:
                if (c == '/') {
                    m_state = UrlState::Authority;
                } else {
                    m_state = UrlState::Path;
                    --m_pointer;
                }
                break;

            case UrlState::Relative:
                if (m_base == nullptr) {
                    return false;
                }
                set_scheme_from_base();
                if (c == '/' || (m_special && c == '\\')) {
                    m_state = UrlState::RelativeSlash;
                } else {
                    copy_authority_from_base();
                    m_url.path = m_base->path;
                    m_url.query = m_base->query;
                    if (c == '?') {
                        start_query();
                    } else if (c == '#') {
                        start_fragment();
                    } else if (c != kEof) {
                        m_url.query.reset();
                        shorten_path();
                        m_state = UrlState::Path;
                        --m_pointer;
                    }
                }
                break;

            case UrlState::RelativeSlash:
                // Special schemes treat a backslash like '/', so both "//" and two backslashes
                // start an authority.
                if (m_special && (c == '/' || c == '\\')) {
                    m_state = UrlState::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    m_state = UrlState::Authority;
                } else {
                    if (m_base == nullptr) {
                        return false;
                    }
                    copy_authority_from_base();
                    m_state = UrlState::Path;
                    --m_pointer;
                }
                break;

            case UrlState::SpecialAuthoritySlashes:
                m_state = UrlState::SpecialAuthorityIgnoreSlashes;
                // Consumes an exact "//" pair at once; otherwise the byte is read again and the
                // next state skips whatever slashes follow.
                if (c == '/' && remaining_starts_with('/')) {
                    ++m_pointer;
                } else {
                    --m_pointer;
                }
                break;

            case UrlState::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    m_state = UrlState::Authority;
                    --m_pointer;
                }
                break;

            case UrlState::Authority:
                // Each '@' flushes the buffer into the userinfo, and a second '@' turns the first
                // into data. For "a@b@host" the username becomes "a" and then "a%40b", and the
                // host is read from after the last '@'.
                if (c == '@') {
                    if (m_at_sign_seen) {
                        m_buffer.insert(0, "%40");
                    }
                    m_at_sign_seen = true;
                    for (const char ch : m_buffer) {
                        // Only the first ':' of the whole userinfo splits username from password;
                        // the flag stays set across later '@' flushes.
                        if (ch == ':' && !m_password_token_seen) {
                            m_password_token_seen = true;
                            continue;
                        }
                        append_encoded(m_password_token_seen ? m_url.password : m_url.username, ch,
                                       kUserinfo);
                    }
                    m_buffer.clear();
                } else if (ends_authority(c)) {
                    if (m_at_sign_seen && m_buffer.empty()) {
                        return false;
                    }
                    // The bytes since the last '@' are the host and port. The pointer rewinds over
                    // the buffer and one byte more, so the loop's increment lands it on the
                    // buffer's first byte in the Host state.
                    m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
                    m_buffer.clear();
                    m_state = UrlState::Host;
                } else {
                    m_buffer.append(take_run(run_end([this](char ch) {
                        return ch != '@' && !ends_authority(static_cast<unsigned char>(ch));
                    })));
                }
                break;

            case UrlState::Host:
            case UrlState::Hostname:
                // For file URLs under an override, the FileHost state parses the host instead, and
                // it maps "localhost" to empty.
                if (m_override && m_url.scheme == "file") {
                    --m_pointer;
                    m_state = UrlState::FileHost;
                } else if (c == ':' && !m_inside_brackets) {
                    // A port needs a non-empty host, and the Hostname override sets only the host,
                    // so a ':' there fails.
                    if (m_buffer.empty() || m_override == UrlState::Hostname) {
                        return false;
                    }
                    // Non-special schemes get opaque hosts; special ones go through domain and IP
                    // parsing.
                    auto host = parse_host_valid(m_buffer, !m_special);
                    if (!host) {
                        return false;
                    }
                    m_url.host = std::move(*host);
                    m_buffer.clear();
                    m_state = UrlState::Port;
                } else if (ends_authority(c)) {
                    --m_pointer;
                    // Special URLs must have a host.
                    if (m_special && m_buffer.empty()) {
                        return false;
                    }
                    // Under an override, an empty host is refused while credentials or a port
                    // remain, since these cannot be written without a host.
                    if (m_override && m_buffer.empty() && (m_url.includes_credentials() || m_url.port)) {
                        return false;
                    }
                    auto host = parse_host_valid(m_buffer, !m_special);
                    if (!host) {
                        return false;
                    }
                    m_url.host = std::move(*host);
                    m_buffer.clear();
                    m_state = UrlState::PathStart;
                    if (m_override) {
                        return true;
                    }
                } else if (c == '[' || c == ']' || c == ':') {
                    // Only ":" inside brackets gets here.
                    if (c != ':') {
                        m_inside_brackets = c == '[';
                    }
                    m_buffer += static_cast<char>(c);
                } else {
                    m_buffer.append(take_run(run_end([this](char ch) {
                        return ch != ':' && ch != '[' && ch != ']' &&
                               !ends_authority(static_cast<unsigned char>(ch));
                    })));
                }
                break;

            case UrlState::Port:
                if (is_ascii_digit(c)) {
                    m_buffer += static_cast<char>(c);
                } else if (ends_authority(c) || m_override) {
                    if (!m_buffer.empty()) {
                        std::uint32_t value = 0;
                        for (const char digit : m_buffer) {
                            // The limit is checked after each digit, so a long run of digits fails
                            // before the 32-bit value could overflow: 65535 passes and 65536
                            // fails.
                            value = value * 10 + static_cast<std::uint32_t>(digit - '0');
                            if (value > 0xFFFF) {
                                return false;
                            }
                        }
                        const auto port = static_cast<std::uint16_t>(value);
                        if (default_port(m_url.scheme) == port) {
                            m_url.port.reset();
                        } else {
                            m_url.port = port;
                        }
                        m_buffer.clear();
                    }
                    if (m_override) {
                        return true;
                    }
                    m_state = UrlState::PathStart;
                    --m_pointer;
                } else {
                    return false;
                }
                break;

            case UrlState::File:
                m_url.scheme = "file";
                m_special = true;
                // File URLs always have a host: an empty one, unless the input or the base sets
                // another.
                m_url.host.emplace();
                if (c == '/' || c == '\\') {
                    m_state = UrlState::FileSlash;
                } else if (m_base != nullptr && m_base->scheme == "file") {
                    m_url.host = m_base->host;
                    m_url.path = m_base->path;
                    m_url.query = m_base->query;
                    if (c == '?') {
                        start_query();
                    } else if (c == '#') {
                        start_fragment();
                    } else if (c != kEof) {
                        m_url.query.reset();
                        // A relative path that starts with a drive letter, like "C:/x", replaces
                        // the base path entirely instead of resolving against its directory.
                        if (!starts_with_windows_drive_letter(from_pointer())) {
                            shorten_path();
                        } else {
                            m_url.path.clear();
                        }
                        m_state = UrlState::Path;
                        --m_pointer;
                    }
                } else {
                    m_state = UrlState::Path;
                    --m_pointer;
                }
                break;

            case UrlState::FileSlash:
                if (c == '/' || c == '\\') {
                    m_state = UrlState::FileHost;
                } else {
                    if (m_base != nullptr && m_base->scheme == "file") {
                        m_url.host = m_base->host;
                        if (!starts_with_windows_drive_letter(from_pointer()) && !m_base->path.empty() &&
                            is_normalized_windows_drive_letter(m_base->path[0])) {
                            m_url.path.push_back(m_base->path[0]);
                        }
                    }
                    m_state = UrlState::Path;
                    --m_pointer;
                }
                break;

            case UrlState::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --m_pointer;
                    if (!m_override && is_windows_drive_letter(m_buffer)) {
                        // The buffer is kept: the path state takes it as the
                        // first segment.
                        m_state = UrlState::Path;
                    } else if (m_buffer.empty()) {
                        m_url.host.emplace();
                        if (m_override) {
                            return true;
                        }
                        m_state = UrlState::PathStart;
                    } else {
                        auto host = parse_host_valid(m_buffer, false);
                        if (!host) {
                            return false;
                        }
                        if (*host == "localhost") {
                            host->clear();
                        }
                        m_url.host = std::move(*host);
                        if (m_override) {
                            return true;
                        }
                        m_buffer.clear();
                        m_state = UrlState::PathStart;
                    }
                } else {
                    m_buffer += static_cast<char>(c);
                }
                break;

            case UrlState::PathStart:
                // Special URL paths always start a segment here; a leading '/' or backslash is
                // consumed, and any other byte is read again by the Path state.
                if (m_special) {
                    m_state = UrlState::Path;
                    if (c != '/' && c != '\\') {
                        --m_pointer;
                    }
                } else if (!m_override && c == '?') {
                    start_query();
                } else if (!m_override && c == '#') {
                    start_fragment();
                } else if (c != kEof) {
                    m_state = UrlState::Path;
                    if (c != '/') {
                        --m_pointer;
                    }
                } else if (m_override && !m_url.host) {
                    m_url.path.emplace_back();
                }
                break;

            case UrlState::Path:
                if (c == kEof || c == '/' || (m_special && c == '\\') ||
                    (!m_override && (c == '?' || c == '#'))) {
                    const bool slash = c == '/' || (m_special && c == '\\');
                    // ".." drops the last segment and "." adds none. When either ends the path
                    // without a slash, an empty segment is added, so "/a/b/.." gives segments "a"
                    // and "", serialized "/a/".
                    if (is_double_dot_segment(m_buffer)) {
                        shorten_path();
                        if (!slash) {
                            m_url.path.emplace_back();
                        }
                    } else if (is_single_dot_segment(m_buffer)) {
                        if (!slash) {
                            m_url.path.emplace_back();
                        }
                    } else {
                        if (m_url.scheme == "file" && m_url.path.empty() &&
                            is_windows_drive_letter(m_buffer)) {
                            // The first segment of a file path written "C|" becomes "C:".
                            m_buffer[1] = ':';
                        }
                        m_url.path.push_back(std::move(m_buffer));
                    }
                    m_buffer.clear();
                    if (c == '?') {
                        start_query();
                    } else if (c == '#') {
                        start_fragment();
                    }
                } else {
                    // Bytes up to the next separator are path-encoded in one step; under an
                    // override, '?' and '#' are path data and get encoded.
                    append_encoded_run(m_buffer, take_run(run_end([this](char ch) {
                                           return ch != '/' && !(m_special && ch == '\\') &&
                                                  (m_override || (ch != '?' && ch != '#'));
                                       })),
                                       kPath);
                }
                break;

            case UrlState::OpaquePath:
                if (c == '?') {
                    start_query();
                } else if (c == '#') {
                    start_fragment();
                } else if (c != kEof) {
                    // Opaque paths encode only C0 controls and non-ASCII bytes, so "mailto:a b"
                    // keeps its space.
                    append_encoded_run(m_url.opaque_path,
                                       take_run(run_end([](char ch) { return ch != '?' && ch != '#'; })),
                                       kC0Control);
                }
                break;

            case UrlState::Query:
                // Bytes are encoded as they come: the set does not depend on
                // what follows, so no buffer is needed.
                if (!m_url.query) {
                    m_url.query.emplace();
                }
                if (!m_override && c == '#') {
                    start_fragment();
                } else if (c != kEof) {
                    append_encoded_run(*m_url.query,
                                       take_run(run_end([this](char ch) { return m_override || ch != '#'; })),
                                       m_special ? kSpecialQuery : kQuery);
                }
                break;

            case UrlState::Fragment:
                if (!m_url.fragment) {
                    m_url.fragment.emplace();
                }
                if (c != kEof) {
                    // The fragment runs to the end of the input, so the pointer jumps to the last
                    // byte in one step.
                    append_encoded_run(*m_url.fragment, take_run(m_input.size()), kFragment);
                }
                break;
        }
        if (m_pointer >= size) {
            return true;
        }
    }
}

// Covers every byte from 0x00 to 0x20, so spaces are trimmed along with the controls.
bool is_c0_control_or_space(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// Removes tabs and newlines and repairs invalid UTF-8; copies only when
// either is needed.
std::string_view prepare_input(std::string_view input, std::string& storage) {
    // One scan decides whether either copy is needed; input that is all ASCII skips the UTF-8
    // check.
    bool has_tab_or_newline = false;
    bool has_non_ascii = false;
    for (const char c : input) {
        has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
        has_non_ascii = has_non_ascii || static_cast<unsigned char>(c) >= 0x80;
    }
    if (has_tab_or_newline) {
        std::string stripped;
        stripped.reserve(input.size());
        for (const char c : input) {
            if (!is_tab_or_newline(c)) {
                stripped += c;
            }
        }
        storage = std::move(stripped);
        input = storage;
    }
    if (has_non_ascii && !is_valid_utf8(input)) {
        // The repaired text is built in its own string because `input` may still view `storage`
        // from the stripping step.
        std::string repaired;
        append_utf8_lossy(repaired, input);
        storage = std::move(repaired);
        input = storage;
    }
    return input;
}

// Each segment gets a leading '/', so segments "a" and "" give "/a/", and an empty path writes
// nothing.
void append_path(std::string& out, const Url& url) {
    if (url.has_opaque_path) {
        out += url.opaque_path;
        return;
    }
    for (const auto& segment : url.path) {
        out += '/';
        out += segment;
    }
}

}  // namespace
}  // namespace detail

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

bool Url::is_special() const {
    return is_special_scheme(scheme);
}

bool Url::includes_credentials() const {
    return !username.empty() || !password.empty();
}

// The reserve is an estimate: 8 bytes per path segment plus 16 for separators and the port.
std::string Url::href(bool exclude_fragment) const {
    std::string out;
    out.reserve(scheme.size() + username.size() + password.size() + (host ? host->size() : 0) +
                opaque_path.size() + (query ? query->size() : 0) + (fragment ? fragment->size() : 0) +
                path.size() * 8 + 16);
    out += scheme;
    out += ':';
    // Only a URL with a host gets "//". Credentials are written only when one is non-empty, and
    // the ':' only for a non-empty password.
    if (host) {
        out += "//";
        if (includes_credentials()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += '@';
        }
        out += *host;
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
        // Keeps a path starting "//" from reading back as an authority.
        out += "/.";
    }
    detail::append_path(out, *this);
    if (query) {
        out += '?';
        out += *query;
    }
    if (!exclude_fragment && fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

// A blob URL takes the origin of the URL in its path when that URL is http or https. Every scheme
// outside the five listed below gives "null", file included.
std::string Url::origin() const {
    if (scheme == "blob") {
        const auto inner = parse_url(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) {
            return inner->origin();
        }
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
        std::string out = scheme;
        out += "://";
        out += host.value_or(std::string());
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
        return out;
    }
    return "null";
}

std::string Url::protocol() const {
    return scheme + ":";
}

std::string Url::host_and_port() const {
    if (!host) {
        return {};
    }
    if (!port) {
        return *host;
    }
    return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const {
    return host.value_or(std::string());
}

std::string Url::port_string() const {
    return port ? std::to_string(*port) : std::string();
}

std::string Url::pathname() const {
    std::string out;
    detail::append_path(out, *this);
    return out;
}

std::string Url::search() const {
    return query && !query->empty() ? "?" + *query : std::string();
}

std::string Url::hash() const {
    return fragment && !fragment->empty() ? "#" + *fragment : std::string();
}

std::optional<Url> parse_url(std::string_view input, const Url* base) {
    // Leading and trailing C0 controls and spaces are trimmed before the tabs and newlines inside
    // are removed.
    while (!input.empty() && detail::is_c0_control_or_space(input.front())) {
        input.remove_prefix(1);
    }
    while (!input.empty() && detail::is_c0_control_or_space(input.back())) {
        input.remove_suffix(1);
    }
    std::string storage;
    input = detail::prepare_input(input, storage);
    // The parser writes straight into the Url built in place; on failure it is reset, so no partly
    // filled Url is returned.
    std::optional<Url> url(std::in_place);
    if (!detail::Parser(input, *url, base, std::nullopt).run()) {
        url.reset();
    }
    return url;
}

// No trimming here. The caller's Url is written as parsing goes, so a failure after a field was
// set leaves that field changed.
bool parse_url_with_override(std::string_view input, Url& url, UrlState state_override) {
    std::string storage;
    input = detail::prepare_input(input, storage);
    return detail::Parser(input, url, nullptr, state_override).run();
}

// The input is repaired to valid UTF-8 first, which append_encoded relies on. With space_as_plus,
// a space becomes '+' before the set is consulted.
std::string percent_encode(std::string_view input, PercentEncodeSet set, bool space_as_plus) {
    std::string storage;
    input = detail::as_scalar_values(input, storage);
    const std::uint8_t bit = detail::encode_bit(set);
    std::string out;
    out.reserve(input.size());
    for (const char c : input) {
        if (space_as_plus && c == ' ') {
            out += '+';
        } else {
            detail::append_encoded(out, c, bit);
        }
    }
    return out;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    detail::append_percent_decoded(out, input);
    return out;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    std::string storage;
    return detail::parse_host_valid(detail::as_scalar_values(input, storage), is_opaque);
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string storage;
    return detail::domain_to_ascii_valid(detail::as_scalar_values(domain, storage));
}

FormPairs parse_form_urlencoded(std::string_view input) {
    FormPairs pairs;
    std::string bytes;
    const auto decode = [&bytes](std::string_view in) {
        bytes.clear();
        for (std::size_t i = 0; i < in.size(); ++i) {
            const char c = in[i];
            // '+' becomes a space before percent-decoding, so "%2B" still decodes to '+'.
            if (c == '+') {
                bytes += ' ';
            } else if (c == '%' && i + 2 < in.size() && detail::is_ascii_hex_digit(in[i + 1]) &&
                       detail::is_ascii_hex_digit(in[i + 2])) {
                bytes += static_cast<char>(detail::hex_value(in[i + 1]) * 16 + detail::hex_value(in[i + 2]));
                i += 2;
            } else {
                bytes += c;
            }
        }
        std::string out;
        out.reserve(bytes.size());
        // Decoded bytes may form invalid UTF-8, so the result is repaired rather than rejected.
        append_utf8_lossy(out, bytes);
        return out;
    };
    // begin may equal input.size() so that a final empty sequence is seen and skipped like any
    // other. "" and "&&" give no pairs, and "a" gives ("a", "").
    for (std::size_t begin = 0; begin <= input.size();) {
        std::size_t end = input.find('&', begin);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const std::string_view sequence = input.substr(begin, end - begin);
        begin = end + 1;
        if (sequence.empty()) {
            continue;
        }
        const std::size_t equals = sequence.find('=');
        // Only the first '=' splits, so "a=b=c" gives name "a" and value "b=c".
        const std::string_view name = sequence.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
        auto decoded_name = decode(name);
        pairs.emplace_back(std::move(decoded_name), decode(value));
    }
    return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
    std::string out;
    bool first = true;
    for (const auto& [name, value] : pairs) {
        if (!first) {
            out += '&';
        }
        first = false;
        // Both name and value use the widest set, with spaces as '+'; only alphanumerics, '*',
        // '-', '.' and '_' stay as they are.
        out += percent_encode(name, PercentEncodeSet::FormUrlencoded, true);
        out += '=';
        out += percent_encode(value, PercentEncodeSet::FormUrlencoded, true);
    }
    return out;
}

}  // namespace brevix::base

/*
 * Compiles URL patterns and matches parsed URLs against them. A constructor string is tokenized
 * leniently and split by ConstructorStringParser into per-component strings (a UrlPatternInit),
 * and Impl::create fills absent components with "*" and compiles each one as a Component.
 * Compiling a component tokenizes it strictly, turns the tokens into Parts with PatternParser,
 * canonicalizes each run of fixed text through the URL parser, and builds from the Parts both an
 * anchored regular expression and a canonical pattern string. Matching runs the eight Components
 * over the matching fields of a Url. Pattern errors are thrown as PatternError and become
 * std::nullopt in the public parse functions.
 */
#include "base/urlpattern.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/ecma_regexp.hpp"
#include "base/identifier_chars.hpp"

namespace brevix::base {
namespace {

using detail::EcmaRegexp;

// Raised where the standard throws a TypeError; it never leaves this file:
// the public entry points turn it into std::nullopt.
struct PatternError {};

// Every pattern error in this file ends here; the throw unwinds through the tokenizer, parsers and
// Component::compile up to the try blocks in UrlPattern::parse.
[[noreturn]] void fail() {
    throw PatternError{};
}

// ---------------------------------------------------------------------------
// Text

std::u32string to_code_points(std::string_view s) {
    // Decodes UTF-8 into code points. A bad lead byte, a truncated sequence, an overlong form, a
    // surrogate or a value above U+10FFFF each become one U+FFFD and advance by a single byte. For
    // example, the overlong bytes C0 80 decode to c = 0, which is below kMinimum[2] = 0x80, so C0
    // gives U+FFFD; then 80, a lone continuation byte with length 0, gives a second U+FFFD.
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        // Length 0 marks a continuation byte or a lead byte from F8 up, which can start no
        // sequence.
        int length = b0 < 0x80             ? 1
                     : (b0 & 0xE0) == 0xC0 ? 2
                     : (b0 & 0xF0) == 0xE0 ? 3
                     : (b0 & 0xF8) == 0xF0 ? 4
                                           : 0;
        // When length is 0 this value is unused, because valid is already false.
        char32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        bool valid = length > 0 && i + length <= s.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            valid = (b & 0xC0) == 0x80;
            c = (c << 6) | (b & 0x3F);
        }
        // kMinimum is indexed by sequence length and holds the smallest code point that needs that
        // many bytes; anything lower is an overlong encoding. The && stops index 0 from being read
        // when length is 0.
        static constexpr std::array<char32_t, 5> kMinimum{0, 0, 0x80, 0x800, 0x10000};
        if (valid && (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
        out.push_back(valid ? c : 0xFFFD);
        i += valid ? length : 1;
    }
    return out;
}

// Encodes one code point as UTF-8 with one to four bytes. Code points from to_code_points are
// scalar values, so they fit these branches.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The reserve is only a lower bound: each non-ASCII code point adds more than one byte.
std::string to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s)
        append_utf8(out, c);
    return out;
}

// Decodes at most the first four bytes, which is enough for one code point. Empty input gives 0.
// Non-empty input always yields at least one element, so front() is in range.
char32_t first_code_point(std::string_view s) {
    return s.empty() ? 0 : to_code_points(s.substr(0, 4)).front();
}

// Walks back over at most three continuation bytes to reach the lead byte of the last code point.
// For "é" (C3 A9), start moves from 1 to 0 and the two bytes decode to U+00E9. Empty input gives
// 0.
char32_t last_code_point(std::string_view s) {
    if (s.empty()) return 0;
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    return to_code_points(s.substr(start)).back();
}

bool is_ascii_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

// Folds only A–Z. Any other byte, including each byte of a non-ASCII character, must match
// exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The schemes that Component::matches_special_scheme tries, one by one, against a protocol
// component.
constexpr std::array<std::string_view, 6> kSpecialSchemes{"ftp", "file", "http", "https", "ws", "wss"};

// ---------------------------------------------------------------------------
// Tokenizer

enum class TokenType {
    // Opens a group "{".
    Open,
    Close,
    // Value is the text between the outer parentheses, without them.
    Regexp,
    // Value is the name without its leading ":".
    Name,
    Char,
    // Value is the one code point after the backslash; the token's index is the backslash.
    EscapedChar,
    // "?" or "+"; "*" gets its own type because it can also be a wildcard.
    OtherModifier,
    Asterisk,
    // Always the last token: empty value, index equal to the input length.
    End,
    // Made only under Policy::Lenient, for text that strict tokenizing would reject.
    InvalidChar
};

struct Token {
    TokenType type;
    // The token's start in the input, counted in code points; ConstructorStringParser slices the
    // input between these indexes.
    std::size_t index;  // in code points
    std::u32string value;
};

// Strict throws at the first error. Lenient records the offending code point as InvalidChar and
// goes on.
enum class Policy { Strict, Lenient };

bool is_valid_name_code_point(char32_t c, bool first) {
    return first ? detail::is_identifier_start(c) : detail::is_identifier_part(c);
}

// m_index is where the current token starts. m_next_index is just past the code point last read
// into m_code_point. add() records a token at m_index and then moves m_index to next_position,
// which is how each token ends.
class Tokenizer {
public:
    // Keeps only a view of the input, so the input must outlive run().
    Tokenizer(std::u32string_view input, Policy policy) : m_input(input), m_policy(policy) {}

    // Every branch ends by calling add or error, and both move m_index forward; that is what ends
    // the loop. The tokens are moved out, so run() is called once per Tokenizer.
    std::vector<Token> run() {
        const std::size_t length = m_input.size();
        while (m_index < length) {
            seek_and_get_next(m_index);
            const char32_t c = m_code_point;
            if (c == U'*') {
                add_default(TokenType::Asterisk);
            } else if (c == U'+' || c == U'?') {
                add_default(TokenType::OtherModifier);
            } else if (c == U'\\') {
                // A trailing backslash has nothing to escape. Under Lenient it becomes an
                // InvalidChar "\".
                if (m_index == length - 1) {
                    error(m_next_index, m_index);
                    continue;
                }
                // For "\:" the token is EscapedChar ":" at index 0, and m_index moves to 2, so the
                // ":" never starts a name.
                const std::size_t escaped_index = m_next_index;
                get_next();
                add_default_length(TokenType::EscapedChar, m_next_index, escaped_index);
            } else if (c == U'{') {
                add_default(TokenType::Open);
            } else if (c == U'}') {
                add_default(TokenType::Close);
            } else if (c == U':') {
                name();
            } else if (c == U'(') {
                regexp();
            } else {
                add_default(TokenType::Char);
            }
        }
        add_default_length(TokenType::End, m_index, m_index);
        return std::move(m_tokens);
    }

private:
    // Reads without a bounds check; every caller makes sure m_next_index is inside the input
    // first.
    void get_next() {
        m_code_point = m_input[m_next_index];
        ++m_next_index;
    }
    void seek_and_get_next(std::size_t index) {
        m_next_index = index;
        get_next();
    }
    // The token's index is m_index, so it includes any leading ":", "(" or "\" even when
    // value_position skips it.
    void add(TokenType type, std::size_t next_position, std::size_t value_position,
             std::size_t value_length) {
        m_tokens.push_back(
            Token{type, m_index, std::u32string(m_input.substr(value_position, value_length))});
        m_index = next_position;
    }
    void add_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
        add(type, next_position, value_position, next_position - value_position);
    }
    void add_default(TokenType type) { add_default_length(type, m_next_index, m_index); }
    void error(std::size_t next_position, std::size_t value_position) {
        if (m_policy == Policy::Strict) fail();
        add_default_length(TokenType::InvalidChar, next_position, value_position);
    }

    // Reads the longest run of identifier code points after ":", where the first must be an
    // identifier start. ":id/" gives Name "id", and m_index becomes 3. For ":1" no code point
    // qualifies: under Lenient the ":" becomes InvalidChar and m_index moves to name_start, so "1"
    // is tokenized again as a Char.
    void name() {
        const std::size_t name_start = m_next_index;
        std::size_t name_position = name_start;
        while (name_position < m_input.size()) {
            seek_and_get_next(name_position);
            if (!is_valid_name_code_point(m_code_point, name_position == name_start)) break;
            name_position = m_next_index;
        }
        if (name_position <= name_start) {
            error(name_start, m_index);
            return;
        }
        add_default_length(TokenType::Name, name_position, name_start);
    }

    // Scans to the ")" that closes the opening "(" by counting depth. It rejects non-ASCII, a "?"
    // right after the opening parenthesis, a trailing backslash, a nested "(" not followed by "?",
    // an unbalanced or empty body. For "(\d+)x" the backslash pair is skipped, the ")" at 4 brings
    // depth to 0, regexp_position is 5, and the length 5 - 1 - 1 = 3 gives "\d+". Every error here
    // restarts from regexp_start, so under Lenient the "(" alone becomes InvalidChar.
    void regexp() {
        const std::size_t length = m_input.size();
        int depth = 1;
        const std::size_t regexp_start = m_next_index;
        std::size_t regexp_position = regexp_start;
        while (regexp_position < length) {
            seek_and_get_next(regexp_position);
            if (m_code_point >= 0x80 || (regexp_position == regexp_start && m_code_point == U'?')) {
                error(regexp_start, m_index);
                return;
            }
            if (m_code_point == U'\\') {
                if (regexp_position == length - 1) {
                    error(regexp_start, m_index);
                    return;
                }
                // Consumes the escaped code point as well, so an escaped ")" or "(" does not
                // change depth.
                get_next();
                if (m_code_point >= 0x80) {
                    error(regexp_start, m_index);
                    return;
                }
                regexp_position = m_next_index;
                continue;
            }
            if (m_code_point == U')') {
                if (--depth == 0) {
                    regexp_position = m_next_index;
                    break;
                }
            } else if (m_code_point == U'(') {
                ++depth;
                if (regexp_position == length - 1) {
                    error(regexp_start, m_index);
                    return;
                }
                // Peeks at the code point after "(" and then restores m_next_index. The "?" is
                // read again on the next pass, where it is no longer at regexp_start and so is
                // allowed.
                const std::size_t temporary_position = m_next_index;
                get_next();
                // Only non-capturing groups: every capture is a group of the pattern.
                if (m_code_point != U'?') {
                    error(regexp_start, m_index);
                    return;
                }
                m_next_index = temporary_position;
            }
            regexp_position = m_next_index;
        }
        if (depth != 0) {
            error(regexp_start, m_index);
            return;
        }
        // The extra 1 drops the closing ")", which regexp_position has already passed.
        const std::size_t regexp_length = regexp_position - regexp_start - 1;
        if (regexp_length == 0) {
            error(regexp_start, m_index);
            return;
        }
        add(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
    }

    std::u32string_view m_input;
    Policy m_policy;
    std::vector<Token> m_tokens;
    std::size_t m_index = 0;
    std::size_t m_next_index = 0;
    char32_t m_code_point = 0;
};

// ---------------------------------------------------------------------------
// Parts

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

// For FixedText, value is canonicalized text and name is empty. For Regexp, value is the regexp
// source. For wildcards, value is empty and is regenerated from Options. Prefix and suffix hold
// canonicalized text that the generated regexp puts around the group.
struct Part {
    PartType type = PartType::FixedText;
    std::string value;
    Modifier modifier = Modifier::None;
    std::string name;
    std::string prefix;
    std::string suffix;
};

// delimiter is the code point a segment wildcard cannot cross. prefix is the code point that,
// written just before a name or regexp, becomes that part's prefix rather than fixed text.
struct Options {
    std::string delimiter;  // one code point, or empty
    std::string prefix;     // one code point, or empty
    bool ignore_case = false;
};

Options default_options() {
    return {};
}
// Hostname segments stop at "."; no prefix is taken.
Options hostname_options() {
    return {".", "", false};
}
// Path segments stop at "/", and a "/" before a part becomes its prefix, so "/:id?" makes the
// slash optional too.
Options pathname_options() {
    return {"/", "/", false};
}

// Canonicalizes a piece of fixed text of a component; raises PatternError.
using Encoder = std::string (*)(std::string_view);

// Regexp values are compared against this text and the segment wildcard text, so an explicit
// "(.*)" turns into the same part as "*".
constexpr std::string_view kFullWildcardRegexp = ".*";

// Puts a backslash before each regexp syntax character; other bytes, non-ASCII ones included, pass
// through. "a.b" becomes "a\.b".
std::string escape_regexp_string(std::string_view input) {
    std::string out;
    for (char c : input) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Puts a backslash before each pattern syntax character, so "/:x" becomes "/\:x" and reads back as
// fixed text.
std::string escape_pattern_string(std::string_view input) {
    std::string out;
    for (char c : input) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// With "/" this is "[^\/]+?": one or more non-slash characters, as few as possible. With the
// default empty delimiter it is "[^]+?", which in ECMAScript matches any character.
std::string segment_wildcard_regexp(const Options& options) {
    return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

std::string_view modifier_string(Modifier modifier) {
    switch (modifier) {
        case Modifier::Optional:
            return "?";
        case Modifier::ZeroOrMore:
            return "*";
        case Modifier::OneOrMore:
            return "+";
        case Modifier::None:
            break;
    }
    return "";
}

// Turns strict tokens into Parts. Adjacent fixed text gathers in m_pending_fixed and is encoded in
// one call when a non-fixed part or the end arrives. Duplicate names and any token sequence the
// grammar does not allow raise PatternError.
class PatternParser {
public:
    PatternParser(std::u32string_view input, const Options& options, Encoder encode)
        : m_tokens(Tokenizer(input, Policy::Strict).run()),
          m_encode(encode),
          m_segment_wildcard_regexp(segment_wildcard_regexp(options)),
          m_options(options) {}

    // Each pass consumes at least one token or fails, and the pass that consumes End ends the
    // loop. A stray "?" or "+" (as in "a?") or a "}" without "{" reaches consume_required(End) and
    // fails. "*" is taken here as a wildcard, so only "?" and "+" need a preceding part.
    std::vector<Part> run() {
        while (m_index < m_tokens.size()) {
            const Token* char_token = try_consume(TokenType::Char);
            const Token* name_token = try_consume(TokenType::Name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token != nullptr || regexp_or_wildcard != nullptr) {
                // Only a single character right before the name or regexp can be a prefix, and
                // only if it equals the options' prefix. Pathname "/books/:id" gives FixedText
                // "/books", then a part with prefix "/" and name "id". Under hostname options,
                // with an empty prefix, the character joins the fixed text.
                std::string prefix = char_token != nullptr ? to_utf8(char_token->value) : std::string();
                if (!prefix.empty() && prefix != m_options.prefix) {
                    m_pending_fixed += prefix;
                    prefix.clear();
                }
                add_pending_fixed();
                const Token* modifier = try_consume_modifier();
                add_part(prefix, name_token, regexp_or_wildcard, "", modifier);
                continue;
            }
            const Token* fixed = char_token;
            if (fixed == nullptr) fixed = try_consume(TokenType::EscapedChar);
            if (fixed != nullptr) {
                m_pending_fixed += to_utf8(fixed->value);
                continue;
            }
            // A group "{prefix :name(regexp) suffix}" followed by an optional modifier. Text
            // before the name is the prefix and text after is the suffix.
            if (try_consume(TokenType::Open) != nullptr) {
                const std::string prefix = consume_text();
                const Token* group_name = try_consume(TokenType::Name);
                const Token* group_regexp = try_consume_regexp_or_wildcard(group_name);
                const std::string suffix = consume_text();
                consume_required(TokenType::Close);
                const Token* modifier = try_consume_modifier();
                add_part(prefix, group_name, group_regexp, suffix, modifier);
                continue;
            }
            add_pending_fixed();
            consume_required(TokenType::End);
        }
        return std::move(m_parts);
    }

private:
    // Indexing stays in range because every token list ends with End, and only the final
    // consume_required consumes it.
    const Token* try_consume(TokenType type) {
        if (m_tokens[m_index].type != type) return nullptr;
        return &m_tokens[m_index++];
    }
    const Token* try_consume_modifier() {
        const Token* token = try_consume(TokenType::OtherModifier);
        return token != nullptr ? token : try_consume(TokenType::Asterisk);
    }
    // "*" counts as a wildcard only without a name, so in ":id*" the "*" is left to be the
    // modifier of "id".
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* token = try_consume(TokenType::Regexp);
        if (name_token == nullptr && token == nullptr) token = try_consume(TokenType::Asterisk);
        return token;
    }
    void consume_required(TokenType type) {
        if (try_consume(type) == nullptr) fail();
    }
    std::string consume_text() {
        std::string result;
        while (true) {
            const Token* token = try_consume(TokenType::Char);
            if (token == nullptr) token = try_consume(TokenType::EscapedChar);
            if (token == nullptr) break;
            result += to_utf8(token->value);
        }
        return result;
    }

    // Nothing is added for empty text, so no empty FixedText part is ever made.
    void add_pending_fixed() {
        if (m_pending_fixed.empty()) return;
        Part part;
        part.value = m_encode(m_pending_fixed);
        m_pending_fixed.clear();
        m_parts.push_back(std::move(part));
    }

    // The modifier comes from the first code point of an OtherModifier ("?" or "+") or Asterisk
    // ("*") token.
    void add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                  const std::string& suffix, const Token* modifier_token) {
        Modifier modifier = Modifier::None;
        if (modifier_token != nullptr) {
            const char32_t m = modifier_token->value.front();
            modifier = m == U'?'   ? Modifier::Optional
                       : m == U'*' ? Modifier::ZeroOrMore
                                   : Modifier::OneOrMore;
        }
        // A text-only group with no modifier, such as "{abc}", joins the surrounding fixed text.
        // "{abc}?" instead becomes its own optional FixedText part.
        if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == Modifier::None) {
            m_pending_fixed += prefix;
            return;
        }
        add_pending_fixed();
        if (name_token == nullptr && regexp_or_wildcard == nullptr) {
            // A group of fixed text with a modifier; the tokens allow no suffix without a name.
            if (prefix.empty()) return;
            Part part;
            part.value = m_encode(prefix);
            part.modifier = modifier;
            m_parts.push_back(std::move(part));
            return;
        }
        // No regexp means a bare name, which matches one segment. A regexp equal to the segment or
        // full wildcard text becomes a wildcard part, so pathname "([^\/]+?)" and ":x" both give
        // SegmentWildcard.
        std::string regexp_value;
        if (regexp_or_wildcard == nullptr) {
            regexp_value = m_segment_wildcard_regexp;
        } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
            regexp_value = kFullWildcardRegexp;
        } else {
            regexp_value = to_utf8(regexp_or_wildcard->value);
        }
        Part part;
        part.type = PartType::Regexp;
        if (regexp_value == m_segment_wildcard_regexp) {
            part.type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcardRegexp) {
            part.type = PartType::FullWildcard;
            regexp_value.clear();
        }
        // Unnamed parts get names "0", "1" and so on, counting only unnamed parts.
        // generate_pattern_string relies on these starting with a digit, which no written name
        // can.
        if (name_token != nullptr) {
            part.name = to_utf8(name_token->value);
        } else {
            part.name = std::to_string(m_next_numeric_name++);
        }
        // Two parts with the same name, as in "/:a/:a", make the pattern invalid.
        for (const Part& existing : m_parts) {
            if (existing.name == part.name) fail();
        }
        part.value = std::move(regexp_value);
        part.modifier = modifier;
        // Prefix and suffix go through the same encoder as fixed text, so they match the canonical
        // form of URLs.
        part.prefix = m_encode(prefix);
        part.suffix = m_encode(suffix);
        m_parts.push_back(std::move(part));
    }

    std::vector<Token> m_tokens;
    Encoder m_encode;
    std::string m_segment_wildcard_regexp;
    const Options& m_options;
    std::vector<Part> m_parts;
    std::string m_pending_fixed;
    std::size_t m_index = 0;
    std::size_t m_next_numeric_name = 0;
};

// Builds an anchored ECMAScript source. Each non-fixed part adds exactly one capturing group of
// its own and pushes its name to names in the same order; Component::exec reads capture i + 1 as
// names[i]. Pathname "/books/:id" gives "^\/books(?:\/([^\/]+?))$".
std::string generate_regexp(const std::vector<Part>& parts, const Options& options,
                            std::vector<std::string>& names) {
    std::string result = "^";
    for (const Part& part : parts) {
        const std::string_view modifier = modifier_string(part.modifier);
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escape_regexp_string(part.value);
            } else {
                result += "(?:" + escape_regexp_string(part.value) + ")";
                result += modifier;
            }
            continue;
        }
        names.push_back(part.name);
        std::string value = part.value;
        // Wildcard values are empty in the Part, so their text is rebuilt from the options here.
        if (part.type == PartType::SegmentWildcard) {
            value = segment_wildcard_regexp(options);
        } else if (part.type == PartType::FullWildcard) {
            value = kFullWildcardRegexp;
        }
        const bool single = part.modifier == Modifier::None || part.modifier == Modifier::Optional;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (single) {
                result += "(" + value + ")";
                result += modifier;
            } else {
                // Without prefix or suffix the modifier goes inside the capture, so "+" captures
                // every repetition as one string.
                result += "((?:" + value + ")";
                result += modifier;
                result += ")";
            }
            continue;
        }
        const std::string prefix = escape_regexp_string(part.prefix);
        const std::string suffix = escape_regexp_string(part.suffix);
        if (single) {
            result += "(?:" + prefix + "(" + value + ")" + suffix + ")";
            result += modifier;
            continue;
        }
        // Repeated parts with a prefix or suffix capture the whole run, with separators, in one
        // group. Pathname "/:id+" gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", and "/a/b"
        // captures "a/b". For "*" the trailing "?" makes the whole run optional.
        result += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
                  suffix + ")";
        if (part.modifier == Modifier::ZeroOrMore) result += "?";
    }
    result += "$";
    return result;
}

// Writes the Parts back as pattern text that parses to the same Parts, adding "{...}" only where
// the plain form would read differently. Names that start with a digit were generated, so they are
// left out of the text.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                result += escape_pattern_string(part.value);
            } else {
                result += "{" + escape_pattern_string(part.value) + "}";
                result += modifier_string(part.modifier);
            }
            continue;
        }
        const bool custom_name = !is_ascii_digit(static_cast<unsigned char>(part.name.front()));
        // A suffix, or a prefix other than the options' prefix, cannot be written without a group.
        bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        // A named segment wildcard followed by something that would extend it needs braces. Name
        // "id" followed by fixed text "x" must be written "{:id}x", not ":idx". A following
        // unnamed part would read as this part's regexp, so it also needs braces.
        if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
            part.modifier == Modifier::None && next != nullptr && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::FixedText) {
                needs_grouping = is_valid_name_code_point(first_code_point(next->value), false);
            } else {
                needs_grouping = is_ascii_digit(static_cast<unsigned char>(next->name.front()));
            }
        }
        // A part without a prefix after fixed text ending in the prefix code point needs braces.
        // Fixed "/" then name "id" must be written "/{:id}", because "/:id" would make the slash
        // the prefix.
        if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
            previous->type == PartType::FixedText && !options.prefix.empty() &&
            last_code_point(previous->value) == first_code_point(options.prefix)) {
            needs_grouping = true;
        }
        if (needs_grouping) result += "{";
        result += escape_pattern_string(part.prefix);
        if (custom_name) result += ":" + part.name;
        if (part.type == PartType::Regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::SegmentWildcard && !custom_name) {
            result += "(" + segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::FullWildcard) {
            // "*" is written only where it cannot be read as the modifier of the part before it.
            // After "{:a}", for example, "*" would be a modifier, so "(.*)" is written instead.
            if (!custom_name &&
                (previous == nullptr || previous->type == PartType::FixedText ||
                 previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(";
                result += kFullWildcardRegexp;
                result += ")";
            }
        }
        // A suffix that begins with a name code point would merge into the name, so a backslash
        // escapes that first code point.
        if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false)) {
            result += "\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) result += "}";
        result += modifier_string(part.modifier);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Canonicalization of fixed text, through the URL parser

std::string canonicalize_protocol(std::string_view value) {
    // Empty text gives an empty result. The scheme parser lower-cases, so "HTTPS" gives "https";
    // text that is no valid scheme makes the whole dummy URL fail.
    if (value.empty()) return {};
    // A whole dummy URL rather than a scheme state override, which would
    // refuse to change between special and non-special schemes.
    std::string text(value);
    text += "://dummy.test";
    const auto url = parse_url(text);
    if (!url) fail();
    return url->scheme;
}

// The userinfo percent-encode set tested byte by byte: C0 controls, DEL, every non-ASCII byte and
// the listed ASCII characters.
bool in_userinfo_encode_set(unsigned char c) {
    return c <= 0x1F || c >= 0x7F ||
           std::string_view(" \"#<>?`{}/:;=@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// Percent-encodes each byte in the set with upper-case hex, so "a b" gives "a%20b". "%" is not in
// the set, so existing escapes stay as they are.
std::string canonicalize_userinfo(std::string_view value) {
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string out;
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_userinfo_encode_set(c)) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// Hostnames, pathnames and searches go through the URL parser as parts of a
// special URL, as browsers do: hosts come out lower-cased and IDNA-encoded,
// "\" separates path segments, and "'" in a search is percent-encoded.
constexpr std::string_view kDummySpecialScheme = "http";

// Runs the host parser of a special URL, so "EXAMPLE.com" gives "example.com". A ":" makes the
// hostname override fail, and this turns that into a PatternError.
std::string canonicalize_hostname(std::string_view value) {
    if (value.empty()) return {};
    Url dummy;
    dummy.scheme = kDummySpecialScheme;
    if (!parse_url_with_override(value, dummy, UrlState::Hostname)) fail();
    return dummy.host.value_or("");
}

// Bracketed IPv6 text is only checked for hex digits, ":" and brackets, then lower-cased. Pieces
// between pattern groups could not pass the IPv6 parser on their own.
std::string canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (char c : value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') fail();
        out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
    }
    return out;
}

std::string canonicalize_port(std::string_view value) {
    if (value.empty()) return {};
    // The port state override stops at the first non-digit and leaves the
    // port alone when there is no digit at all (what the port setter needs);
    // as a pattern, text without a leading digit is no port.
    if (value.front() < '0' || value.front() > '9') fail();
    // The dummy has no scheme, so there is no default port to drop and "80" stays "80". "080"
    // gives "80"; a value over 65535 makes the URL port state fail.
    Url dummy;
    if (!parse_url_with_override(value, dummy, UrlState::Port)) fail();
    return dummy.port ? std::to_string(*dummy.port) : std::string();
}

// ".json" becomes "/-.json", which canonicalizes to "/-.json", and erasing two bytes gives ".json"
// again. Text with a leading slash is canonicalized whole, so "/a/../b" gives "/b".
std::string canonicalize_pathname(std::string_view value) {
    if (value.empty()) return {};
    const bool leading_slash = value.front() == '/';
    // Text after a group ("/:id.json" gives ".json") is canonicalized behind a
    // dummy segment, so that it is not taken for a path of its own.
    std::string modified = leading_slash ? "" : "/-";
    modified += value;
    Url dummy;
    dummy.scheme = kDummySpecialScheme;
    if (!parse_url_with_override(modified, dummy, UrlState::PathStart)) fail();
    std::string result = dummy.pathname();
    if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
    return result;
}

// Used when the protocol component matches no special scheme. The text is treated as an opaque
// path, with no segment splitting or dot-segment handling.
std::string canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return {};
    Url dummy;
    dummy.has_opaque_path = true;
    if (!parse_url_with_override(value, dummy, UrlState::OpaquePath)) fail();
    return dummy.pathname();
}

// The special scheme makes "'" percent-encoded, as the existing comment says. The empty query is
// prepared as the header's contract for the Query override requires.
std::string canonicalize_search(std::string_view value) {
    if (value.empty()) return {};
    Url dummy;
    dummy.scheme = kDummySpecialScheme;
    dummy.query = "";
    if (!parse_url_with_override(value, dummy, UrlState::Query)) fail();
    return dummy.query.value_or("");
}

// The fragment is prepared as empty, as the Fragment override requires; no scheme is needed.
std::string canonicalize_hash(std::string_view value) {
    if (value.empty()) return {};
    Url dummy;
    dummy.fragment = "";
    if (!parse_url_with_override(value, dummy, UrlState::Fragment)) fail();
    return dummy.fragment.value_or("");
}

// Looks at the raw hostname pattern text. "[", "{[" or "\[" at the start selects the IPv6 encoder
// for the whole component.
bool hostname_pattern_is_ipv6(std::string_view input) {
    if (input.size() < 2) return false;
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// ---------------------------------------------------------------------------
// Components

// A compiled component. Most components of real patterns are a lone "*" or
// fixed text; those match without the regular expression engine.
class Component {
public:
    // The kind is chosen from the Parts. A lone plain "*" (or a named full wildcard such as
    // ":rest(.*)") is Any. No parts, or one plain FixedText part, is Exact. Anything else compiles
    // the generated regexp with the ignore_case flag. A regexp the engine rejects raises
    // PatternError.
    static Component compile(std::string_view input, Encoder encode, const Options& options) {
        std::vector<Part> parts = PatternParser(to_code_points(input), options, encode).run();
        Component c;
        const std::string regexp = generate_regexp(parts, options, c.m_names);
        c.m_pattern_string = generate_pattern_string(parts, options);
        c.m_ignore_case = options.ignore_case;
        c.m_has_regexp_groups =
            std::any_of(parts.begin(), parts.end(), [](const Part& p) { return p.type == PartType::Regexp; });
        if (parts.size() == 1 && parts[0].type == PartType::FullWildcard && parts[0].prefix.empty() &&
            parts[0].suffix.empty() && parts[0].modifier == Modifier::None) {
            // "^(.*)$". The dot stops at line terminators, which no parsed URL holds.
            c.m_kind = Kind::Any;
        } else if (parts.empty() || (parts.size() == 1 && parts[0].type == PartType::FixedText &&
                                     parts[0].modifier == Modifier::None)) {
            // An empty component pattern has no parts, so it matches only the empty string. The
            // empty port that Impl::create sets for a default port relies on this.
            c.m_kind = Kind::Exact;
            if (!parts.empty()) c.m_exact = parts[0].value;
        } else {
            c.m_kind = Kind::Regexp;
            c.m_regexp = EcmaRegexp::compile(regexp, options.ignore_case);
            if (!c.m_regexp) fail();
        }
        return c;
    }

    [[nodiscard]] bool is_any() const { return m_kind == Kind::Any; }

    [[nodiscard]] bool matches(std::string_view input) const {
        switch (m_kind) {
            case Kind::Any:
                return true;
            case Kind::Exact:
                // With ignore_case, fixed text compares with ASCII case folding only.
                return m_ignore_case ? equals_ignoring_ascii_case(input, m_exact) : input == m_exact;
            case Kind::Regexp:
                return m_regexp->exec(input);
        }
        return false;
    }

    // out.input is always set, even when there is no match. Any records one group, under the
    // wildcard's name ("0" when unnamed), holding the whole input. Exact records no groups.
    [[nodiscard]] bool exec(std::string_view input, UrlPatternComponentResult& out) const {
        out.input = std::string(input);
        out.groups.clear();
        if (m_kind != Kind::Regexp) {
            if (!matches(input)) return false;
            if (m_kind == Kind::Any) out.groups.emplace_back(m_names.front(), std::string(input));
            return true;
        }
        std::vector<EcmaRegexp::Capture> captures;
        if (!m_regexp->exec(input, &captures)) return false;
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            // Capture 0 is the whole match, so group i sits at i + 1.
            const EcmaRegexp::Capture& capture = captures[i + 1];
            std::optional<std::string> value;
            // A group that did not take part, as with an optional part that is absent, gives
            // std::nullopt, not an empty string.
            if (capture.matched())
                value = std::string(input.substr(capture.begin, capture.end - capture.begin));
            out.groups.emplace_back(m_names[i], std::move(value));
        }
        return true;
    }

    // Whether one of the special schemes matches this (protocol) component.
    [[nodiscard]] bool matches_special_scheme() const {
        return std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                           [&](std::string_view scheme) { return matches(scheme); });
    }

    [[nodiscard]] const std::string& pattern_string() const { return m_pattern_string; }
    [[nodiscard]] bool has_regexp_groups() const { return m_has_regexp_groups; }

private:
    enum class Kind { Any, Exact, Regexp };
    Kind m_kind = Kind::Exact;
    std::string m_pattern_string;
    std::vector<std::string> m_names;
    std::string m_exact;
    std::optional<EcmaRegexp> m_regexp;
    bool m_ignore_case = false;
    bool m_has_regexp_groups = false;
};

// ---------------------------------------------------------------------------
// Constructor strings

class ConstructorStringParser {
public:
    // Lenient tokens let URL punctuation that is not pattern syntax, such as a lone ":" before
    // "//", be read as delimiters. Only a view of input is kept, and make_component_string slices
    // it, so input must outlive run().
    explicit ConstructorStringParser(std::u32string_view input)
        : m_input(input), m_tokens(Tokenizer(input, Policy::Lenient).run()) {}

    // Walks the tokens through the state machine. m_token_increment is 1 by default; change_state
    // and rewind set it to 0 because they have already placed m_token_index. Tokens inside "{...}"
    // are skipped, so delimiters within groups never switch components.
    UrlPatternInit run() {
        while (m_token_index < m_tokens.size()) {
            m_token_increment = 1;
            if (m_tokens[m_token_index].type == TokenType::End) {
                // Reaching End in Init means no protocol ":" was found, so the input is read again
                // from its start as a relative pattern: pathname, or search/hash if it starts with
                // "?" or "#".
                if (m_state == State::Init) {
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else {
                        change_state(State::Pathname, 0);
                    }
                    m_token_index += m_token_increment;
                    continue;
                }
                // Reaching End in Authority means no "@" was seen, so the authority is read again
                // as a hostname.
                if (m_state == State::Authority) {
                    rewind_and_set_state(State::Hostname);
                    m_token_index += m_token_increment;
                    continue;
                }
                change_state(State::Done, 0);
                break;
            }
            if (m_tokens[m_token_index].type == TokenType::Open) {
                ++m_group_depth;
                m_token_index += m_token_increment;
                continue;
            }
            if (m_group_depth > 0) {
                if (m_tokens[m_token_index].type == TokenType::Close) {
                    --m_group_depth;
                } else {
                    m_token_index += m_token_increment;
                    continue;
                }
            }
            step();
            m_token_index += m_token_increment;
        }
        if (m_result.hostname && !m_result.port) m_result.port = "";
        return std::move(m_result);
    }

private:
    enum class State {
        Init,
        Protocol,
        Authority,
        Username,
        Password,
        Hostname,
        Port,
        Pathname,
        Search,
        Hash,
        Done
    };

    void step() {
        switch (m_state) {
            case State::Init:
                // Init only looks for the protocol ":". When it finds one, it goes back to the
                // component start so that Protocol reads the same tokens again and stores them.
                if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
                break;
            case State::Protocol:
                if (is_protocol_suffix()) {
                    compute_protocol_matches_special_scheme();
                    // "://" skips three tokens into Authority. A special scheme without slashes,
                    // as in "https:example.com", goes to Authority past the ":" alone. Otherwise
                    // the rest is a pathname.
                    State next = State::Pathname;
                    std::size_t skip = 1;
                    if (next_is_authority_slashes()) {
                        next = State::Authority;
                        skip = 3;
                    } else if (m_protocol_matches_special_scheme) {
                        next = State::Authority;
                    }
                    change_state(next, skip);
                }
                break;
            case State::Authority:
                // Authority only finds out whether there is userinfo. Either way it goes back to
                // the authority start so that Username or Hostname reads from the beginning.
                if (is_identity_terminator()) {
                    rewind_and_set_state(State::Username);
                } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                    rewind_and_set_state(State::Hostname);
                }
                break;
            case State::Username:
                if (is_password_prefix()) {
                    change_state(State::Password, 1);
                } else if (is_identity_terminator()) {
                    change_state(State::Hostname, 1);
                }
                break;
            case State::Password:
                if (is_identity_terminator()) change_state(State::Hostname, 1);
                break;
            case State::Hostname:
                // Bracket depth keeps the ":" inside "[::1]" from being taken as a port prefix.
                if (is_non_special_pattern_char(m_token_index, U'[')) {
                    ++m_ipv6_bracket_depth;
                } else if (is_non_special_pattern_char(m_token_index, U']')) {
                    --m_ipv6_bracket_depth;
                } else if (is_port_prefix() && m_ipv6_bracket_depth == 0) {
                    change_state(State::Port, 1);
                } else if (is_pathname_start()) {
                    change_state(State::Pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(State::Search, 1);
                } else if (is_hash_prefix()) {
                    change_state(State::Hash, 1);
                }
                break;
            case State::Port:
                if (is_pathname_start()) {
                    change_state(State::Pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(State::Search, 1);
                } else if (is_hash_prefix()) {
                    change_state(State::Hash, 1);
                }
                break;
            case State::Pathname:
                if (is_search_prefix()) {
                    change_state(State::Search, 1);
                } else if (is_hash_prefix()) {
                    change_state(State::Hash, 1);
                }
                break;
            case State::Search:
                if (is_hash_prefix()) change_state(State::Hash, 1);
                break;
            case State::Hash:
            case State::Done:
                break;
        }
    }

    // Init, Authority and Done store no text; change_state skips them.
    std::optional<std::string>* field(State state) {
        switch (state) {
            case State::Protocol:
                return &m_result.protocol;
            case State::Username:
                return &m_result.username;
            case State::Password:
                return &m_result.password;
            case State::Hostname:
                return &m_result.hostname;
            case State::Port:
                return &m_result.port;
            case State::Pathname:
                return &m_result.pathname;
            case State::Search:
                return &m_result.search;
            case State::Hash:
                return &m_result.hash;
            default:
                return nullptr;
        }
    }

    static bool is_one_of(State state, std::initializer_list<State> states) {
        return std::find(states.begin(), states.end(), state) != states.end();
    }

    void change_state(State new_state, std::size_t skip) {
        if (auto* slot = field(m_state)) *slot = make_component_string();
        if (m_state != State::Init && new_state != State::Done) {
            const std::initializer_list<State> before_host{State::Protocol, State::Authority, State::Username,
                                                           State::Password};
            if (is_one_of(m_state, before_host) &&
                is_one_of(new_state, {State::Port, State::Pathname, State::Search, State::Hash}) &&
                !m_result.hostname) {
                m_result.hostname = "";
            }
            if (is_one_of(m_state, {State::Protocol, State::Authority, State::Username, State::Password,
                                    State::Hostname, State::Port}) &&
                is_one_of(new_state, {State::Search, State::Hash}) && !m_result.pathname) {
                m_result.pathname = m_protocol_matches_special_scheme ? "/" : "";
            }
            if (is_one_of(m_state, {State::Protocol, State::Authority, State::Username, State::Password,
                                    State::Hostname, State::Port, State::Pathname}) &&
                new_state == State::Hash && !m_result.search) {
                m_result.search = "";
            }
        }
        m_state = new_state;
        // The delimiter tokens are skipped, and the next component starts right after them.
        m_token_index += skip;
        m_component_start = m_token_index;
        m_token_increment = 0;
    }

    void rewind() {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }
    void rewind_and_set_state(State state) {
        rewind();
        m_state = state;
    }

    // Past the end this returns the End token, so lookahead such as next_is_authority_slashes
    // needs no bounds checks.
    const Token& safe_token(std::size_t index) const {
        return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
    }

    // A character of the constructor syntax, written plainly (not as a
    // pattern token such as a name or a modifier).
    bool is_non_special_pattern_char(std::size_t index, char32_t value) const {
        const Token& token = safe_token(index);
        if (token.value.size() != 1 || token.value.front() != value) return false;
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    }

    bool is_protocol_suffix() const { return is_non_special_pattern_char(m_token_index, U':'); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(m_token_index + 1, U'/') &&
               is_non_special_pattern_char(m_token_index + 2, U'/');
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(m_token_index, U'@'); }
    bool is_password_prefix() const { return is_non_special_pattern_char(m_token_index, U':'); }
    bool is_port_prefix() const { return is_non_special_pattern_char(m_token_index, U':'); }
    bool is_pathname_start() const { return is_non_special_pattern_char(m_token_index, U'/'); }
    // In lenient tokens a plain "?" is an OtherModifier. It is a search prefix unless it follows a
    // name, regexp, group or wildcard it could modify: "/foo?bar" starts a search, while "/:id?"
    // is an optional part.
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(m_token_index, U'?')) return true;
        const Token& token = m_tokens[m_token_index];
        if (token.value.size() != 1 || token.value.front() != U'?') return false;
        if (m_token_index == 0) return true;
        // "?" after a name, regexp, group or wildcard is that part's modifier.
        const TokenType previous = safe_token(m_token_index - 1).type;
        return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close &&
               previous != TokenType::Asterisk;
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(m_token_index, U'#'); }

    // Slices the raw input between token indexes, so escapes and groups in the component text stay
    // as the user wrote them.
    std::string make_component_string() const {
        const std::size_t end = m_tokens[m_token_index].index;
        const std::size_t start = safe_token(m_component_start).index;
        return to_utf8(m_input.substr(start, end - start));
    }

    // Compiles the protocol text as a pattern, so an invalid protocol pattern raises PatternError
    // here already. The flag is only ever set, never cleared.
    void compute_protocol_matches_special_scheme() {
        const Component protocol =
            Component::compile(make_component_string(), canonicalize_protocol, Options{});
        if (protocol.matches_special_scheme()) m_protocol_matches_special_scheme = true;
    }

    std::u32string_view m_input;
    std::vector<Token> m_tokens;
    UrlPatternInit m_result;
    std::size_t m_component_start = 0;
    std::size_t m_token_index = 0;
    std::size_t m_token_increment = 1;
    std::size_t m_group_depth = 0;
    int m_ipv6_bracket_depth = 0;
    bool m_protocol_matches_special_scheme = false;
    State m_state = State::Init;
};

// Removes one leading or trailing c if present: "https:" gives "https", "?q" gives "q". Absent or
// empty values come back unchanged.
std::optional<std::string> stripped(const std::optional<std::string>& value, char c, bool leading) {
    if (!value || value->empty()) return value;
    if (leading && value->front() == c) return value->substr(1);
    if (!leading && value->back() == c) return value->substr(0, value->size() - 1);
    return value;
}

// Whether `text` is all digits and spells `value` ("0443" spells 443), as
// browsers compare a pattern's port with the scheme's default port.
bool is_decimal(std::string_view text, std::uint16_t value) {
    if (text.empty() || text.size() > 8) return false;
    std::uint32_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return number == value;
}

// A uint16_t has at most five digits, so eight bytes always hold it. An absent port gives the
// empty string.
std::string port_text(std::optional<std::uint16_t> port, std::array<char, 8>& buffer) {
    if (!port) return {};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *port).ptr;
    return std::string(buffer.data(), end);
}

}  // namespace

// ---------------------------------------------------------------------------

struct UrlPattern::Impl {
    Component protocol;
    Component username;
    Component password;
    Component hostname;
    Component port;
    Component pathname;
    Component search;
    Component hash;

    // Components missing from the init become "*", so an init of only a pathname matches any
    // scheme and host.
    static std::shared_ptr<const Impl> create(const UrlPatternInit& input, const UrlPatternOptions& options) {
        // Process the init as a pattern: only the syntax's own delimiters go.
        UrlPatternInit init = input;
        init.protocol = stripped(init.protocol, ':', false);
        init.search = stripped(init.search, '?', true);
        init.hash = stripped(init.hash, '#', true);
        for (auto* field : {&init.protocol, &init.username, &init.password, &init.hostname, &init.port,
                            &init.pathname, &init.search, &init.hash}) {
            if (!*field) *field = "*";
        }
        // The option turns an empty search or hash, and an empty or "/" pathname, into wildcards.
        if (options.wildcard_empty_path_search_hash) {
            if (init.search->empty()) init.search = "*";
            if (init.hash->empty()) init.hash = "*";
            if (init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
        }
        // A port written as the default port of the protocol as given ("443" or "0443" with
        // "https") becomes empty. The URL parser drops default ports, so such URLs have no port to
        // compare.
        if (const auto port = default_port(*init.protocol); port && is_decimal(*init.port, *port))
            init.port = "";

        auto impl = std::make_shared<Impl>();
        impl->protocol = Component::compile(*init.protocol, canonicalize_protocol, default_options());
        impl->username = Component::compile(*init.username, canonicalize_userinfo, default_options());
        impl->password = Component::compile(*init.password, canonicalize_userinfo, default_options());
        // The IPv6 check looks at the raw text, so the same hostname option set is used with a
        // different encoder.
        impl->hostname =
            hostname_pattern_is_ipv6(*init.hostname)
                ? Component::compile(*init.hostname, canonicalize_ipv6_hostname, hostname_options())
                : Component::compile(*init.hostname, canonicalize_hostname, hostname_options());
        impl->port = Component::compile(*init.port, canonicalize_port, default_options());
        // ignore_case reaches only pathname, search and hash. Protocol, userinfo, hostname and
        // port always use the defaults.
        Options compile_options = default_options();
        compile_options.ignore_case = options.ignore_case;
        // A protocol pattern that can match a special scheme, including "*", gets "/"-segmented
        // pathname handling. Otherwise the pathname is treated as opaque.
        if (impl->protocol.matches_special_scheme()) {
            Options path_options = pathname_options();
            path_options.ignore_case = options.ignore_case;
            impl->pathname = Component::compile(*init.pathname, canonicalize_pathname, path_options);
        } else {
            impl->pathname =
                Component::compile(*init.pathname, canonicalize_opaque_pathname, compile_options);
        }
        impl->search = Component::compile(*init.search, canonicalize_search, compile_options);
        impl->hash = Component::compile(*init.hash, canonicalize_hash, compile_options);
        return impl;
    }
};

// Impl is shared and const, so copies of a UrlPattern share one compiled set of Components.
UrlPattern::UrlPattern(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::UrlPattern(const UrlPattern&) = default;
UrlPattern& UrlPattern::operator=(const UrlPattern&) = default;
UrlPattern::~UrlPattern() = default;

std::optional<UrlPattern> UrlPattern::parse(std::string_view constructor_string) {
    return parse(constructor_string, UrlPatternOptions{});
}

std::optional<UrlPattern> UrlPattern::parse(std::string_view constructor_string,
                                            const UrlPatternOptions& options) {
    try {
        const std::u32string input = to_code_points(constructor_string);
        const UrlPatternInit init = ConstructorStringParser(input).run();
        // Without a base URL a relative constructor string means nothing.
        if (!init.protocol) return std::nullopt;
        return UrlPattern(Impl::create(init, options));
    } catch (const PatternError&) {
        return std::nullopt;
    }
}

std::optional<UrlPattern> UrlPattern::parse(const UrlPatternInit& init, const UrlPatternOptions& options) {
    try {
        return UrlPattern(Impl::create(init, options));
    } catch (const PatternError&) {
        return std::nullopt;
    }
}

// Components are tried in URL order and the first mismatch returns false. An absent host, query or
// fragment is compared as the empty string.
bool UrlPattern::test(const Url& url) const {
    const Impl& p = *m_impl;
    if (!p.protocol.matches(url.scheme) || !p.username.matches(url.username) ||
        !p.password.matches(url.password) ||
        !p.hostname.matches(url.host ? std::string_view(*url.host) : std::string_view())) {
        return false;
    }
    // Port and pathname are serialized only when their component is not Any. An absent port leaves
    // text empty, which the empty Exact port component matches.
    if (!p.port.is_any()) {
        std::array<char, 8> buffer{};
        std::string_view text;
        if (url.port)
            text = std::string_view(
                buffer.data(),
                std::to_chars(buffer.data(), buffer.data() + buffer.size(), *url.port).ptr - buffer.data());
        if (!p.port.matches(text)) return false;
    }
    if (!p.pathname.is_any() && !p.pathname.matches(url.pathname())) return false;
    return p.search.matches(url.query ? std::string_view(*url.query) : std::string_view()) &&
           p.hash.matches(url.fragment ? std::string_view(*url.fragment) : std::string_view());
}

bool UrlPattern::test(std::string_view url_text) const {
    // The text is parsed with no base, so relative URL text never matches.
    const auto url = parse_url(url_text);
    return url && test(*url);
}

// Stops at the first component that does not match; on success every component's input and groups
// are filled in.
std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
    const Impl& p = *m_impl;
    UrlPatternResult result;
    std::array<char, 8> buffer{};
    if (p.protocol.exec(url.scheme, result.protocol) && p.username.exec(url.username, result.username) &&
        p.password.exec(url.password, result.password) &&
        p.hostname.exec(url.host.value_or(""), result.hostname) &&
        p.port.exec(port_text(url.port, buffer), result.port) &&
        p.pathname.exec(url.pathname(), result.pathname) &&
        p.search.exec(url.query.value_or(""), result.search) &&
        p.hash.exec(url.fragment.value_or(""), result.hash)) {
        return result;
    }
    return std::nullopt;
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view url_text) const {
    const auto url = parse_url(url_text);
    if (!url) return std::nullopt;
    return exec(*url);
}

// These return the canonical pattern strings from generate_pattern_string, not the text as given.
const std::string& UrlPattern::protocol() const {
    return m_impl->protocol.pattern_string();
}
const std::string& UrlPattern::username() const {
    return m_impl->username.pattern_string();
}
const std::string& UrlPattern::password() const {
    return m_impl->password.pattern_string();
}
const std::string& UrlPattern::hostname() const {
    return m_impl->hostname.pattern_string();
}
const std::string& UrlPattern::port() const {
    return m_impl->port.pattern_string();
}
const std::string& UrlPattern::pathname() const {
    return m_impl->pathname.pattern_string();
}
const std::string& UrlPattern::search() const {
    return m_impl->search.pattern_string();
}
const std::string& UrlPattern::hash() const {
    return m_impl->hash.pattern_string();
}

bool UrlPattern::has_regexp_groups() const {
    const Impl& p = *m_impl;
    return p.protocol.has_regexp_groups() || p.username.has_regexp_groups() ||
           p.password.has_regexp_groups() || p.hostname.has_regexp_groups() || p.port.has_regexp_groups() ||
           p.pathname.has_regexp_groups() || p.search.has_regexp_groups() || p.hash.has_regexp_groups();
}

}  // namespace brevix::base

/*
 * Compiles a glob pattern into a token list once, then matches whole texts against it. compile
 * turns stars, question marks, classes and escaped or plain characters into tokens, merging
 * adjacent literal bytes into one Literal and collapsing runs of stars. matches walks the tokens
 * greedily, keeping only the last star and its text position to fall back to. decode_at serves
 * both, so pattern and text agree on what one character is, invalid UTF-8 bytes included.
 */
#include "base/glob.hpp"

#include <cstddef>
#include <utility>

namespace brevix::base {
namespace {

// Every invalid sequence decodes to this, so a class range that covers U+FFFD also matches invalid
// bytes.
constexpr char32_t kInvalid = 0xFFFD;

// The code point at `pos`; an invalid byte counts as one character of its own.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& next) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    next = pos + 1;
    if (b0 < 0x80) return b0;
    // The lead byte gives the sequence length; stray continuation bytes and bytes 0xF8 to 0xFF get
    // 0 and are invalid.
    const int length = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || pos + length > s.size()) return kInvalid;
    // Keeps the lead byte's payload bits: for length 2, 0x7F >> 2 is 0x1F, five bits.
    char32_t c = b0 & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return kInvalid;
        c = (c << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past U+10FFFF
    // and surrogates.
    if (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kInvalid;
    // Only a valid sequence moves next past its continuation bytes; each invalid return leaves it
    // at pos + 1, one byte on.
    next = pos + length;
    return c;
}

}  // namespace

struct Glob::Token {
    enum class Kind { Literal, AnyChar, Class, Star };
    Kind kind = Kind::Literal;
    std::string literal;                                // Literal: a run of bytes
    bool negate = false;                                // Class
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class

    // Matches this (non-star) token at `pos`; `next` receives the end.
    [[nodiscard]] bool match_at(std::string_view text, std::size_t pos, std::size_t& next) const {
        if (kind == Kind::Literal) {
            if (text.compare(pos, literal.size(), literal) != 0) return false;
            next = pos + literal.size();
            return true;
        }
        // AnyChar and Class each need one character, so at the end of the text they fail.
        if (pos >= text.size()) return false;
        const char32_t c = decode_at(text, pos, next);
        if (kind == Kind::AnyChar) return true;
        bool in_class = false;
        for (const auto& [lo, hi] : ranges)
            in_class = in_class || (c >= lo && c <= hi);
        // Comparing with negate flips the result for "[!...]" classes.
        return in_class != negate;
    }
};

Glob::Glob() = default;
Glob::Glob(const Glob&) = default;
Glob::Glob(Glob&&) noexcept = default;
Glob& Glob::operator=(const Glob&) = default;
Glob& Glob::operator=(Glob&&) noexcept = default;
Glob::~Glob() = default;

std::optional<Glob> Glob::compile(std::string_view pattern) {
    Glob glob;
    glob.m_pattern = std::string(pattern);
    auto& tokens = glob.m_tokens;
    const auto literal = [&](std::string_view bytes) {
        // A new Literal starts only after a non-literal token, so "ab\*c" compiles to the single
        // literal "ab*c".
        if (tokens.empty() || tokens.back().kind != Token::Kind::Literal) tokens.emplace_back();
        tokens.back().literal += bytes;
    };
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        const char c = pattern[pos];
        if (c == '*') {
            // Consecutive stars mean no more than one.
            if (tokens.empty() || tokens.back().kind != Token::Kind::Star) {
                tokens.emplace_back().kind = Token::Kind::Star;
            }
            ++pos;
        } else if (c == '?') {
            tokens.emplace_back().kind = Token::Kind::AnyChar;
            ++pos;
        } else if (c == '\\') {
            // A backslash with nothing after it makes the pattern malformed.
            if (pos + 1 >= pattern.size()) return std::nullopt;
            std::size_t next = 0;
            // The escaped character is one whole code point, or a single byte when it is invalid
            // UTF-8.
            decode_at(pattern, pos + 1, next);
            literal(pattern.substr(pos + 1, next - pos - 1));
            pos = next;
        } else if (c == '[') {
            Token token;
            token.kind = Token::Kind::Class;
            ++pos;
            if (pos < pattern.size() && pattern[pos] == '!') {
                token.negate = true;
                ++pos;
            }
            bool first = true;
            while (true) {
                if (pos >= pattern.size()) return std::nullopt;
                // Because of first, a "]" right after "[" or "[!" is a member instead of the
                // class's end.
                if (pattern[pos] == ']' && !first) {
                    ++pos;
                    break;
                }
                first = false;
                // One class member: a character, escaped or not, maybe the
                // start of a range.
                const auto member = [&](char32_t& out) {
                    if (pattern[pos] == '\\') {
                        if (++pos >= pattern.size()) return false;
                    }
                    // Advances pos past the decoded character in place.
                    out = decode_at(pattern, pos, pos);
                    return true;
                };
                char32_t lo = 0;
                if (!member(lo)) return std::nullopt;
                char32_t hi = lo;
                // A "-" followed by "]" starts no range: in "[a-]" the hyphen becomes the next
                // member.
                if (pos + 1 < pattern.size() && pattern[pos] == '-' && pattern[pos + 1] != ']') {
                    ++pos;
                    // A backwards range such as "[z-a]" is malformed.
                    if (!member(hi) || hi < lo) return std::nullopt;
                }
                token.ranges.emplace_back(lo, hi);
            }
            tokens.push_back(std::move(token));
        } else {
            std::size_t next = 0;
            decode_at(pattern, pos, next);
            literal(pattern.substr(pos, next - pos));
            pos = next;
        }
    }
    return glob;
}

bool Glob::matches(std::string_view text) const {
    // Greedy matching that, on a mismatch, lets the last star take one more
    // character: only the last star ever needs to give back, so this is
    // linear in practice and quadratic at worst.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t ti = 0;
    std::size_t pi = 0;
    std::size_t star_token = kNone;
    std::size_t star_text = 0;
    while (true) {
        // A star records where it starts in the text and at first takes nothing.
        if (pi < m_tokens.size() && m_tokens[pi].kind == Token::Kind::Star) {
            star_token = pi++;
            star_text = ti;
            continue;
        }
        std::size_t next = 0;
        if (pi < m_tokens.size() && m_tokens[pi].match_at(text, ti, next)) {
            ti = next;
            ++pi;
            continue;
        }
        // Success needs every token used and the whole text consumed; otherwise the loop falls
        // back to the last star.
        if (pi == m_tokens.size() && ti == text.size()) return true;
        // With no star, or a star that already took the rest of the text, nothing is left to try.
        if (star_token == kNone || star_text >= text.size()) return false;
        // The star takes one more code point. For "*b" on "ab": "b" fails at 0, the star takes
        // "a", then "b" matches at 1.
        decode_at(text, star_text, star_text);
        ti = star_text;
        pi = star_token + 1;
    }
}

}  // namespace brevix::base

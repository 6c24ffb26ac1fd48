/*
 * Parses a version string with one cursor over a string_view and orders parsed versions in two
 * ways. parse_version builds a Parser whose helpers each advance m_pos, store their error message
 * in m_error and return false, so parse() only has to pass that message on through fail().
 * compare_precedence compares the three numbers and then the pre-release lists one identifier at a
 * time. compare_total, which operator<=> uses, breaks its ties on build metadata with
 * compare_build. to_string writes the fields back in the same dotted form the parser reads.
 */
#include "base/semver.hpp"

#include <algorithm>
#include <cstdio>

namespace brevix::base {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier) {
    return std::all_of(identifier.begin(), identifier.end(), is_digit);
}

// Printable ASCII is shown quoted and any other byte as two hex digits, so a newline appears as
// 0x0A in messages.
std::string describe(char c) {
    if (c >= 0x20 && c < 0x7f) return std::string("'") + c + "'";
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02X", static_cast<unsigned char>(c));
    return buffer;
}

// Numeric identifiers are unbounded in the standard; with leading zeros
// ruled out, the longer one is the larger.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // Equal lengths compare as text, which matches numeric order for digit strings: "10" beats "9"
    // on length, and "12" beats "11" on text.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

// Two numeric identifiers compare by value, a numeric one ranks below an alphanumeric one, and two
// alphanumeric ones compare byte by byte, so "1" < "alpha" < "beta".
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) return compare_numeric(a, b);
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    // If every identifier up to the shorter length matches, the longer list ranks above, so alpha
    // < alpha.1.
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    return a.size() <=> b.size();
}

// Build identifiers may carry leading zeros, so numeric ones compare by value
// first; at equal value the one with more leading zeros ranks above ("01"
// above "1"), which keeps the order total.
std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() != b.empty()) return a.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    // An all-zero identifier trims to empty, which compare_numeric ranks below any digit string.
    // So "0" and "00" tie on value, and then the longer "00" ranks above.
    const auto trim = [](std::string_view s) {
        const auto first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    };
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const bool a_numeric = is_numeric(a[i]);
        const bool b_numeric = is_numeric(b[i]);
        if (a_numeric != b_numeric)
            return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        if (!a_numeric) {
            if (auto c = a[i].compare(b[i]) <=> 0; c != 0) return c;
            continue;
        }
        if (auto c = compare_numeric(trim(a[i]), trim(b[i])); c != 0) return c;
        if (auto c = a[i].size() <=> b[i].size(); c != 0) return c;
    }
    return a.size() <=> b.size();
}

class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    // Each stage checks at_end() before peek(), so text that ends right after the patch, the
    // pre-release or the build returns the version at that point.
    VersionParse parse() {
        if (m_text.empty()) return fail("empty text, expected a version");
        Version version;
        if (!number("major", version.major)) return fail();
        if (!dot("minor")) return fail();
        if (!number("minor", version.minor)) return fail();
        if (!dot("patch")) return fail();
        if (!number("patch", version.patch)) return fail();
        if (at_end()) return version;
        // A pre-release must come before build metadata; after it only '+' or the end may follow,
        // which identifiers() enforces.
        if (peek() == '-') {
            ++m_pos;
            if (!identifiers("pre-release", version.pre_release)) return fail();
            if (at_end()) return version;
        }
        if (peek() == '+') {
            ++m_pos;
            if (!identifiers("build metadata", version.build)) return fail();
            if (at_end()) return version;
        }
        // Reached only when the patch number is followed by a byte other than '-' or '+', as in
        // "1.0.0 ", because identifiers() already rejects stray bytes after either list.
        return fail("unexpected character " + describe(peek()) + " after the patch version");
    }

private:
    [[nodiscard]] bool at_end() const { return m_pos == m_text.size(); }
    // Unchecked indexing; callers test at_end() first.
    [[nodiscard]] char peek() const { return m_text[m_pos]; }

    VersionParse fail(std::string message) { return VersionError{std::move(message)}; }
    // Moves out the message the failing helper stored, so it is consumed once per error.
    VersionParse fail() { return VersionError{std::move(m_error)}; }

    bool number(const char* part, std::uint64_t& out) {
        if (at_end()) return error(std::string("unexpected end of text, expected the ") + part + " version");
        if (!is_digit(peek())) {
            return error("unexpected character " + describe(peek()) + ", expected the " + part + " version");
        }
        const std::size_t start = m_pos;
        std::uint64_t value = 0;
        while (!at_end() && is_digit(peek())) {
            const auto digit = static_cast<std::uint64_t>(peek() - '0');
            // Tests, before multiplying, whether value * 10 + digit would pass UINT64_MAX. So
            // 18446744073709551615 is accepted and 18446744073709551616 is rejected without
            // wrapping.
            if (value > (UINT64_MAX - digit) / 10) {
                return error(std::string("the ") + part + " version does not fit in 64 bits");
            }
            value = value * 10 + digit;
            ++m_pos;
        }
        // Checked after the whole run is read, so "0" passes and "01" fails, while an overlong
        // number is reported as overflow first.
        if (m_pos - start > 1 && m_text[start] == '0') {
            return error(std::string("leading zero in the ") + part + " version");
        }
        out = value;
        return true;
    }

    bool dot(const char* next_part) {
        if (at_end())
            return error(std::string("unexpected end of text, expected the ") + next_part + " version");
        if (peek() != '.') {
            return error("unexpected character " + describe(peek()) + ", expected '.' before the " +
                         next_part + " version");
        }
        ++m_pos;
        return true;
    }

    bool identifiers(const char* part, std::vector<std::string>& out) {
        // Only pre-release identifiers reject leading zeros on numeric identifiers and may be
        // followed by '+'; build identifiers keep leading zeros and must run to the end of the
        // text.
        const bool numeric_rule = std::string_view(part) == "pre-release";
        for (;;) {
            const std::size_t start = m_pos;
            while (!at_end() && is_identifier_char(peek()))
                ++m_pos;
            const std::string_view identifier = m_text.substr(start, m_pos - start);
            // An empty identifier means either a byte outside letters, digits and '-', which is
            // reported by value, or nothing between dots or at the end, as in "1.0.0-a..b" or
            // "1.0.0-".
            if (identifier.empty()) {
                if (!at_end() && peek() != '.' && peek() != '+') {
                    return error("invalid character " + describe(peek()) + " in the " + part);
                }
                return error(std::string("empty identifier in the ") + part);
            }
            if (numeric_rule && identifier.size() > 1 && identifier[0] == '0' && is_numeric(identifier)) {
                return error("leading zero in the numeric pre-release identifier \"" +
                             std::string(identifier) + "\"");
            }
            out.emplace_back(identifier);
            if (at_end() || peek() != '.') break;
            ++m_pos;
        }
        // "1.0.0-a_b" stops at '_' and fails here.
        if (!at_end() && !(numeric_rule && peek() == '+')) {
            return error("invalid character " + describe(peek()) + " in the " + part);
        }
        return true;
    }

    bool error(std::string message) {
        m_error = std::move(message);
        return false;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::string m_error;
};

}  // namespace

std::weak_ordering compare_precedence(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A version without pre-release identifiers outranks any with them.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
    }
    return compare_identifiers(a.pre_release, b.pre_release);
}

std::strong_ordering compare_total(const Version& a, const Version& b) {
    const std::weak_ordering precedence = compare_precedence(a, b);
    if (precedence < 0) return std::strong_ordering::less;
    if (precedence > 0) return std::strong_ordering::greater;
    // Equal precedence means equal pre-release lists, except that numeric
    // identifiers cannot differ in spelling there; only build is left.
    return compare_build(a.build, b.build);
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    return compare_total(a, b);
}

// '-' or '+' goes before the first identifier of each list and '.' between the rest, so an empty
// list writes nothing.
std::string to_string(const Version& version) {
    std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                      std::to_string(version.patch);
    for (std::size_t i = 0; i < version.pre_release.size(); ++i) {
        out += i == 0 ? '-' : '.';
        out += version.pre_release[i];
    }
    for (std::size_t i = 0; i < version.build.size(); ++i) {
        out += i == 0 ? '+' : '.';
        out += version.build[i];
    }
    return out;
}

VersionParse parse_version(std::string_view text) {
    return Parser(text).parse();
}

}  // namespace brevix::base

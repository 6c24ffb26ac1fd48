#include "base/ecma_regexp.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "base/identifier_chars.hpp"

namespace brevix::base::detail {
namespace {

constexpr char32_t kEnd = 0xFFFFFFFF;  // past the end of the pattern
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr std::uint32_t kInfinity = std::numeric_limits<std::uint32_t>::max();
// Nesting of groups and classes in a pattern. Patterns come from compiled-in
// tables, so this only stops hostile input from exhausting the stack.
constexpr int kMaxNesting = 100;
// Match budget: steps taken, and stack used by the nested continuations
// (threads on Windows get 1 MiB by default).
constexpr std::size_t kMaxSteps = std::size_t{1} << 18;
constexpr std::uintptr_t kMaxStackBytes = 256 * 1024;

// ---------------------------------------------------------------------------
// UTF-8

char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& next) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        next = pos + 1;
        return b0;
    }
    int length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, minimum = 0x10000;
    }
    if (length == 0 || pos + length > s.size()) {
        next = pos + 1;
        return 0xFFFD;
    }
    for (int i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            next = pos + 1;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < minimum || c > kMaxCodePoint || (c >= 0xD800 && c <= 0xDFFF)) {
        next = pos + 1;
        return 0xFFFD;
    }
    next = pos + length;
    return c;
}

char32_t decode_before(std::string_view s, std::size_t pos, std::size_t& previous) {
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    std::size_t next = 0;
    const char32_t c = decode_at(s, start, next);
    if (next == pos) {
        previous = start;
        return c;
    }
    previous = pos - 1;
    return 0xFFFD;
}

std::u32string decode_all(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();)
        out.push_back(decode_at(s, pos, pos));
    return out;
}

char32_t fold(char32_t c) {
    return (c >= U'A' && c <= U'Z') ? c + 32 : c;
}

bool is_word_char(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
}

bool is_line_terminator(char32_t c) {
    return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029;
}

// ---------------------------------------------------------------------------
// Code point sets: sorted, disjoint, non-adjacent inclusive ranges.

using Range = std::pair<char32_t, char32_t>;
using RangeSet = std::vector<Range>;

RangeSet normalized(RangeSet set) {
    std::sort(set.begin(), set.end());
    RangeSet out;
    for (const auto& r : set) {
        if (!out.empty() && r.first <= out.back().second + 1) {
            out.back().second = std::max(out.back().second, r.second);
        } else {
            out.push_back(r);
        }
    }
    return out;
}

RangeSet set_union(RangeSet a, const RangeSet& b) {
    a.insert(a.end(), b.begin(), b.end());
    return normalized(std::move(a));
}

RangeSet complement(const RangeSet& set) {
    RangeSet out;
    char32_t next = 0;
    for (const auto& r : set) {
        if (r.first > next) out.emplace_back(next, r.first - 1);
        next = r.second + 1;
    }
    if (next <= kMaxCodePoint) out.emplace_back(next, kMaxCodePoint);
    return out;
}

RangeSet intersection(const RangeSet& a, const RangeSet& b) {
    RangeSet out;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t lo = std::max(a[i].first, b[j].first);
        const char32_t hi = std::min(a[i].second, b[j].second);
        if (lo <= hi) out.emplace_back(lo, hi);
        if (a[i].second < b[j].second) {
            ++i;
        } else {
            ++j;
        }
    }
    return out;
}

// Adds the other case of every ASCII letter in the set.
RangeSet ascii_case_closure(const RangeSet& set) {
    RangeSet extra = set;
    for (const auto& [lo, hi] : set) {
        for (char32_t c = std::max<char32_t>(lo, U'A'); c <= std::min<char32_t>(hi, U'Z'); ++c) {
            extra.emplace_back(c + 32, c + 32);
        }
        for (char32_t c = std::max<char32_t>(lo, U'a'); c <= std::min<char32_t>(hi, U'z'); ++c) {
            extra.emplace_back(c - 32, c - 32);
        }
    }
    return normalized(std::move(extra));
}

RangeSet digit_set() {
    return {{U'0', U'9'}};
}
RangeSet word_set() {
    return normalized({{U'0', U'9'}, {U'A', U'Z'}, {U'_', U'_'}, {U'a', U'z'}});
}
RangeSet space_set() {
    return normalized({{0x09, 0x0D},
                       {0x20, 0x20},
                       {0xA0, 0xA0},
                       {0x1680, 0x1680},
                       {0x2000, 0x200A},
                       {0x2028, 0x2029},
                       {0x202F, 0x202F},
                       {0x205F, 0x205F},
                       {0x3000, 0x3000},
                       {0xFEFF, 0xFEFF}});
}

// A compiled set: a bitmap for ASCII, ranges for the rest.
struct CharSet {
    std::array<std::uint64_t, 2> ascii{};
    RangeSet others;

    explicit CharSet(const RangeSet& set) {
        for (const auto& [lo, hi] : set) {
            for (char32_t c = lo; c <= hi && c < 0x80; ++c)
                ascii[c >> 6] |= std::uint64_t{1} << (c & 63);
            if (hi >= 0x80) others.emplace_back(std::max<char32_t>(lo, 0x80), hi);
        }
    }

    [[nodiscard]] bool contains(char32_t c) const {
        if (c < 0x80) return (ascii[c >> 6] >> (c & 63)) & 1;
        const auto it = std::upper_bound(others.begin(), others.end(), c,
                                         [](char32_t value, const Range& r) { return value < r.first; });
        return it != others.begin() && c <= std::prev(it)->second;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Program

namespace {

enum class Kind : std::uint8_t {
    Empty,
    Char,
    Set,
    Any,
    Seq,
    Alt,
    Group,  // capturing
    Repeat,
    LineStart,
    LineEnd,
    WordBoundary,
    NotWordBoundary,
    Look,
    Backref,
};

struct Node {
    Kind kind = Kind::Empty;
    bool greedy = true;   // Repeat
    bool negate = false;  // Look
    bool behind = false;  // Look
    char32_t ch = 0;      // Char (folded when ignoring case)
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    int index = 0;  // Group: capture index; Backref: capture index; Set: set index
    // Repeat: the capture indices [first_capture, end_capture) inside it,
    // cleared at every iteration.
    int first_capture = 0;
    int end_capture = 0;
    std::vector<int> kids;
    std::u32string name;  // Backref by name, until resolved
};

bool is_single(const Node& n) {
    return n.kind == Kind::Char || n.kind == Kind::Set || n.kind == Kind::Any;
}

}  // namespace

struct EcmaRegexp::Program {
    std::vector<Node> nodes;
    std::vector<CharSet> sets;
    int root = 0;
    int capture_count = 0;
    bool ignore_case = false;
    bool anchored = false;  // starts with "^": only position 0 can match
};

namespace {

using Program = EcmaRegexp::Program;

// ---------------------------------------------------------------------------
// Parser

class Parser {
public:
    Parser(std::u32string source, bool ignore_case, Program& program)
        : m_src(std::move(source)), m_program(program) {
        m_program.ignore_case = ignore_case;
    }

    bool parse() {
        m_total_groups = count_groups();
        const int root = disjunction();
        if (m_failed || m_pos != m_src.size()) return false;
        for (int i : m_named_backrefs) {
            Node& n = m_program.nodes[i];
            const auto it = std::find_if(m_names.begin(), m_names.end(),
                                         [&](const auto& entry) { return entry.first == n.name; });
            if (it == m_names.end()) return false;
            n.index = it->second;
        }
        for (int i : m_numbered_backrefs) {
            if (m_program.nodes[i].index > m_groups) return false;
        }
        m_program.root = root;
        m_program.capture_count = m_groups;
        const Node& r = m_program.nodes[root];
        m_program.anchored =
            r.kind == Kind::LineStart || (r.kind == Kind::Seq && !r.kids.empty() &&
                                          m_program.nodes[r.kids.front()].kind == Kind::LineStart);
        return true;
    }

private:
    [[nodiscard]] char32_t peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_src.size() ? m_src[m_pos + ahead] : kEnd;
    }
    bool eat(char32_t c) {
        if (peek() != c) return false;
        ++m_pos;
        return true;
    }
    int fail() {
        m_failed = true;
        return -1;
    }
    int add(Node n) {
        m_program.nodes.push_back(std::move(n));
        return static_cast<int>(m_program.nodes.size()) - 1;
    }
    int add_set(RangeSet set) {
        if (m_program.ignore_case) set = ascii_case_closure(set);
        m_program.sets.emplace_back(set);
        Node n;
        n.kind = Kind::Set;
        n.index = static_cast<int>(m_program.sets.size()) - 1;
        return add(std::move(n));
    }
    int add_char(char32_t c) {
        Node n;
        n.kind = Kind::Char;
        n.ch = m_program.ignore_case ? fold(c) : c;
        return add(std::move(n));
    }

    // Capturing groups in the whole pattern, so that a back reference may
    // name a group that comes after it.
    int count_groups() const {
        int count = 0;
        int class_depth = 0;
        for (std::size_t i = 0; i < m_src.size(); ++i) {
            const char32_t c = m_src[i];
            if (c == U'\\') {
                ++i;
            } else if (c == U'[') {
                ++class_depth;
            } else if (c == U']' && class_depth > 0) {
                --class_depth;
            } else if (c == U'(' && class_depth == 0) {
                if (i + 1 >= m_src.size() || m_src[i + 1] != U'?') {
                    ++count;
                } else if (i + 3 < m_src.size() && m_src[i + 2] == U'<' && m_src[i + 3] != U'=' &&
                           m_src[i + 3] != U'!') {
                    ++count;
                }
            }
        }
        return count;
    }

    int disjunction() {
        if (++m_depth > kMaxNesting) return fail();
        std::vector<int> alternatives;
        alternatives.push_back(alternative());
        while (!m_failed && eat(U'|'))
            alternatives.push_back(alternative());
        --m_depth;
        if (m_failed) return -1;
        if (alternatives.size() == 1) return alternatives.front();
        Node n;
        n.kind = Kind::Alt;
        n.kids = std::move(alternatives);
        return add(std::move(n));
    }

    int alternative() {
        Node n;
        n.kind = Kind::Seq;
        while (!m_failed && peek() != kEnd && peek() != U'|' && peek() != U')') {
            const int t = term();
            if (t < 0) return fail();
            n.kids.push_back(t);
        }
        if (m_failed) return -1;
        if (n.kids.size() == 1) return n.kids.front();
        return add(std::move(n));
    }

    static bool is_quantifier_start(char32_t c) { return c == U'*' || c == U'+' || c == U'?' || c == U'{'; }

    int term() {
        const char32_t c = peek();
        Node assertion;
        if (c == U'^') {
            assertion.kind = Kind::LineStart;
        } else if (c == U'$') {
            assertion.kind = Kind::LineEnd;
        } else if (c == U'\\' && peek(1) == U'b') {
            assertion.kind = Kind::WordBoundary;
            ++m_pos;
        } else if (c == U'\\' && peek(1) == U'B') {
            assertion.kind = Kind::NotWordBoundary;
            ++m_pos;
        } else if (c == U'(' && peek(1) == U'?' &&
                   (peek(2) == U'=' || peek(2) == U'!' ||
                    (peek(2) == U'<' && (peek(3) == U'=' || peek(3) == U'!')))) {
            const bool behind = peek(2) == U'<';
            m_pos += behind ? 3 : 2;
            const bool negate = peek() == U'!';
            ++m_pos;
            const int body = disjunction();
            if (body < 0 || !eat(U')')) return fail();
            Node n;
            n.kind = Kind::Look;
            n.behind = behind;
            n.negate = negate;
            n.kids.push_back(body);
            // Lookarounds take no quantifier with the "u" and "v" flags.
            if (is_quantifier_start(peek())) return fail();
            return add(std::move(n));
        }
        if (assertion.kind != Kind::Empty) {
            ++m_pos;
            if (is_quantifier_start(peek())) return fail();
            return add(std::move(assertion));
        }

        const int first_capture = m_groups + 1;
        const int atom_index = atom();
        if (atom_index < 0) return -1;
        std::uint32_t min = 0;
        std::uint32_t max = 0;
        if (eat(U'*')) {
            min = 0, max = kInfinity;
        } else if (eat(U'+')) {
            min = 1, max = kInfinity;
        } else if (eat(U'?')) {
            min = 0, max = 1;
        } else if (peek() == U'{') {
            ++m_pos;
            if (!number(min)) return fail();
            max = min;
            if (eat(U',')) {
                max = kInfinity;
                if (peek() != U'}' && !number(max)) return fail();
            }
            if (!eat(U'}') || min > max) return fail();
        } else {
            return atom_index;
        }
        Node n;
        n.kind = Kind::Repeat;
        n.min = min;
        n.max = max;
        n.greedy = !eat(U'?');
        n.first_capture = first_capture;
        n.end_capture = m_groups + 1;
        // "(?:x*)+" and "(?:x*)*" (what "*+" and "**" in a URL pattern
        // become) match the same texts in the same order as "x*", but try
        // each split of the text again: exponential when the rest fails.
        const Node& inner = m_program.nodes[atom_index];
        if (n.greedy && n.min <= 1 && n.max == kInfinity && inner.kind == Kind::Repeat && inner.greedy &&
            inner.min == 0 && inner.max == kInfinity && is_single(m_program.nodes[inner.kids[0]])) {
            return atom_index;
        }
        n.kids.push_back(atom_index);
        return add(std::move(n));
    }

    // Decimal digits, saturating.
    bool number(std::uint32_t& out) {
        if (peek() < U'0' || peek() > U'9') return false;
        std::uint64_t value = 0;
        while (peek() >= U'0' && peek() <= U'9') {
            value = std::min<std::uint64_t>(value * 10 + (peek() - U'0'), kInfinity - 1);
            ++m_pos;
        }
        out = static_cast<std::uint32_t>(value);
        return true;
    }

    int atom() {
        const char32_t c = peek();
        if (c == U'.') {
            ++m_pos;
            Node n;
            n.kind = Kind::Any;
            return add(std::move(n));
        }
        if (c == U'(') {
            ++m_pos;
            int index = 0;
            if (eat(U'?')) {
                if (eat(U'<')) {
                    std::u32string name;
                    if (!group_name(name)) return fail();
                    for (const auto& entry : m_names) {
                        if (entry.first == name) return fail();
                    }
                    index = ++m_groups;
                    m_names.emplace_back(std::move(name), index);
                } else if (!eat(U':')) {
                    return fail();  // pattern modifiers and anything else
                }
            } else {
                index = ++m_groups;
            }
            const int body = disjunction();
            if (body < 0 || !eat(U')')) return fail();
            if (index == 0) return body;
            Node n;
            n.kind = Kind::Group;
            n.index = index;
            n.kids.push_back(body);
            return add(std::move(n));
        }
        if (c == U'[') {
            ++m_pos;
            RangeSet set;
            if (!class_body(set)) return fail();
            return add_set(std::move(set));
        }
        if (c == U'\\') {
            ++m_pos;
            return atom_escape();
        }
        switch (c) {
            case U'*':
            case U'+':
            case U'?':
            case U'{':
            case U'}':
            case U']':
            case U')':
            case U'|':
            case kEnd:
                return fail();
            default:
                ++m_pos;
                return add_char(c);
        }
    }

    // After "<": identifier characters up to ">".
    bool group_name(std::u32string& name) {
        while (peek() != U'>') {
            const char32_t c = peek();
            if (c == kEnd) return false;
            if (name.empty() ? !is_identifier_start(c) : !is_identifier_part(c)) return false;
            name.push_back(c);
            ++m_pos;
        }
        ++m_pos;
        return !name.empty();
    }

    int atom_escape() {
        const char32_t c = peek();
        if (c >= U'1' && c <= U'9') {
            std::uint32_t value = 0;
            number(value);
            if (value > static_cast<std::uint32_t>(m_total_groups)) return fail();
            Node n;
            n.kind = Kind::Backref;
            n.index = static_cast<int>(value);
            const int index = add(std::move(n));
            m_numbered_backrefs.push_back(index);
            return index;
        }
        if (c == U'k') {
            ++m_pos;
            Node n;
            n.kind = Kind::Backref;
            if (!eat(U'<') || !group_name(n.name)) return fail();
            const int index = add(std::move(n));
            m_named_backrefs.push_back(index);
            return index;
        }
        RangeSet set;
        if (class_escape(set)) return add_set(std::move(set));
        if (m_failed) return -1;
        char32_t value = 0;
        if (!character_escape(value)) return fail();
        return add_char(value);
    }

    // \d \D \s \S \w \W, after the backslash.
    bool class_escape(RangeSet& set) {
        switch (peek()) {
            case U'd':
                set = digit_set();
                break;
            case U'D':
                set = complement(digit_set());
                break;
            case U's':
                set = space_set();
                break;
            case U'S':
                set = complement(space_set());
                break;
            case U'w':
                set = word_set();
                break;
            case U'W':
                set = complement(word_set());
                break;
            case U'p':
            case U'P':
                m_failed = true;  // property escapes are not supported
                return false;
            default:
                return false;
        }
        ++m_pos;
        return true;
    }

    bool hex_digits(std::size_t count, char32_t& value) {
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const int digit = hex_value(peek());
            if (digit < 0) return false;
            value = value * 16 + digit;
            ++m_pos;
        }
        return true;
    }

    static int hex_value(char32_t c) {
        if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
        if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
        if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
        return -1;
    }

    // A CharacterEscape under the "u" and "v" flags, after the backslash.
    bool character_escape(char32_t& value) {
        const char32_t c = peek();
        if (c == kEnd) return false;
        ++m_pos;
        switch (c) {
            case U'f':
                value = 0x0C;
                return true;
            case U'n':
                value = 0x0A;
                return true;
            case U'r':
                value = 0x0D;
                return true;
            case U't':
                value = 0x09;
                return true;
            case U'v':
                value = 0x0B;
                return true;
            case U'c': {
                const char32_t letter = peek();
                if (!((letter >= U'a' && letter <= U'z') || (letter >= U'A' && letter <= U'Z'))) return false;
                ++m_pos;
                value = letter % 32;
                return true;
            }
            case U'0':
                if (peek() >= U'0' && peek() <= U'9') return false;
                value = 0;
                return true;
            case U'x':
                return hex_digits(2, value);
            case U'u':
                return unicode_escape(value);
            case U'^':
            case U'$':
            case U'\\':
            case U'.':
            case U'*':
            case U'+':
            case U'?':
            case U'(':
            case U')':
            case U'[':
            case U']':
            case U'{':
            case U'}':
            case U'|':
            case U'/':
                value = c;
                return true;
            default:
                return false;
        }
    }

    // After "\u": "{hex}" or four hex digits, joining an escaped surrogate pair.
    bool unicode_escape(char32_t& value) {
        if (eat(U'{')) {
            value = 0;
            bool any = false;
            while (hex_value(peek()) >= 0) {
                value = value * 16 + hex_value(peek());
                if (value > kMaxCodePoint) return false;
                any = true;
                ++m_pos;
            }
            return any && eat(U'}');
        }
        if (!hex_digits(4, value)) return false;
        if (value >= 0xD800 && value <= 0xDBFF && peek() == U'\\' && peek(1) == U'u') {
            const std::size_t saved = m_pos;
            m_pos += 2;
            char32_t trail = 0;
            if (hex_digits(4, trail) && trail >= 0xDC00 && trail <= 0xDFFF) {
                value = 0x10000 + ((value - 0xD800) << 10) + (trail - 0xDC00);
            } else {
                m_pos = saved;
            }
        }
        return true;
    }

    // Class contents under the "v" flag, after "[", through "]".
    bool class_body(RangeSet& out) {
        if (++m_depth > kMaxNesting) return false;
        const bool negate = eat(U'^');
        RangeSet result;
        if (!eat(U']')) {
            bool first_was_range = false;
            if (!class_item(result, true, first_was_range)) return false;
            if (peek() == U'&' && peek(1) == U'&') {
                if (first_was_range) return false;
                while (peek() == U'&' && peek(1) == U'&') {
                    m_pos += 2;
                    if (peek() == U'&') return false;
                    RangeSet operand;
                    bool ignored = false;
                    if (!class_item(operand, false, ignored)) return false;
                    result = intersection(result, operand);
                }
            } else if (peek() == U'-' && peek(1) == U'-') {
                if (first_was_range) return false;
                while (peek() == U'-' && peek(1) == U'-') {
                    m_pos += 2;
                    RangeSet operand;
                    bool ignored = false;
                    if (!class_item(operand, false, ignored)) return false;
                    result = intersection(result, complement(operand));
                }
            } else {
                while (peek() != U']') {
                    if (peek() == kEnd) return false;
                    RangeSet item;
                    bool ignored = false;
                    if (!class_item(item, true, ignored)) return false;
                    result = set_union(std::move(result), item);
                }
            }
            if (!eat(U']')) return false;
        }
        if (m_program.ignore_case) result = ascii_case_closure(result);
        out = negate ? complement(result) : std::move(result);
        --m_depth;
        return true;
    }

    // A ClassSetOperand, or with `allow_range` a ClassSetRange.
    bool class_item(RangeSet& out, bool allow_range, bool& was_range) {
        was_range = false;
        if (eat(U'[')) return class_body(out);
        if (peek() == U'\\') {
            ++m_pos;
            if (class_escape(out)) return true;
            if (m_failed || peek() == U'q') return false;  // class strings are not supported
            --m_pos;
        }
        char32_t lo = 0;
        if (!class_set_character(lo)) return false;
        if (allow_range && peek() == U'-' && peek(1) != U'-') {
            ++m_pos;
            char32_t hi = 0;
            if (!class_set_character(hi) || lo > hi) return false;
            out = {{lo, hi}};
            was_range = true;
            return true;
        }
        out = {{lo, lo}};
        return true;
    }

    static bool is_reserved_double(char32_t c) {
        static constexpr std::u32string_view kDoubles = U"&!#$%*+,.:;<=>?@^`~";
        return kDoubles.find(c) != std::u32string_view::npos;
    }

    bool class_set_character(char32_t& value) {
        const char32_t c = peek();
        if (c == kEnd) return false;
        if (c == U'\\') {
            ++m_pos;
            const char32_t e = peek();
            static constexpr std::u32string_view kReservedPunctuators = U"&-!#%,:;<=>@`~";
            if (e != kEnd && kReservedPunctuators.find(e) != std::u32string_view::npos) {
                ++m_pos;
                value = e;
                return true;
            }
            if (e == U'b') {
                ++m_pos;
                value = 0x08;
                return true;
            }
            return character_escape(value);
        }
        if (is_reserved_double(c) && peek(1) == c) return false;
        static constexpr std::u32string_view kSyntax = U"()[]{}/-\\|";
        if (kSyntax.find(c) != std::u32string_view::npos) return false;
        ++m_pos;
        value = c;
        return true;
    }

    std::u32string m_src;
    std::size_t m_pos = 0;
    Program& m_program;
    bool m_failed = false;
    int m_depth = 0;
    int m_groups = 0;
    int m_total_groups = 0;
    std::vector<std::pair<std::u32string, int>> m_names;
    std::vector<int> m_named_backrefs;
    std::vector<int> m_numbered_backrefs;
};

// ---------------------------------------------------------------------------
// Matcher

// A non-owning reference to a continuation: "the rest of the match from here".
class Cont {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Cont>)
        Cont(const F& f)  // NOLINT(google-explicit-constructor): passed as lambdas
        : m_object(&f),
          m_call([](const void* object, std::size_t pos) { return (*static_cast<const F*>(object))(pos); }) {}
    bool operator()(std::size_t pos) const { return m_call(m_object, pos); }

private:
    const void* m_object;
    bool (*m_call)(const void*, std::size_t);
};

using Capture = EcmaRegexp::Capture;

class Matcher {
public:
    Matcher(const Program& program, std::string_view input)
        : m_program(program),
          m_input(input),
          m_captures(program.capture_count + 1),
          m_stack_base(frame_address()) {}

    bool run(std::size_t start, std::size_t& end) {
        for (auto& c : m_captures)
            c = Capture{};
        const auto accept = [&](std::size_t pos) {
            end = pos;
            return true;
        };
        return match(m_program.root, start, false, accept);
    }

    [[nodiscard]] bool aborted() const { return m_aborted; }
    std::vector<Capture>& captures() { return m_captures; }

private:
    const Node& node(int index) const { return m_program.nodes[index]; }

    // One code point matched by a Char, Set or Any node.
    bool single(const Node& n, std::size_t pos, bool back, std::size_t& next) const {
        char32_t c = 0;
        if (back) {
            if (pos == 0) return false;
            c = decode_before(m_input, pos, next);
        } else {
            if (pos >= m_input.size()) return false;
            c = decode_at(m_input, pos, next);
        }
        switch (n.kind) {
            case Kind::Char:
                return (m_program.ignore_case ? fold(c) : c) == n.ch;
            case Kind::Set:
                return m_program.sets[n.index].contains(c);
            default:
                return !is_line_terminator(c);
        }
    }

    static std::uintptr_t frame_address() {
        // The frame itself, not a local: sanitizers may move locals off the stack.
        return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    }
    [[nodiscard]] std::uintptr_t stack_used() const {
        const std::uintptr_t here = frame_address();
        return here < m_stack_base ? m_stack_base - here : here - m_stack_base;
    }

    bool over_budget() {
        if (!m_aborted && ++m_steps > kMaxSteps) m_aborted = true;
        return m_aborted;
    }

    bool match(int index, std::size_t pos, bool back, Cont k) {
        if (over_budget()) return false;
        if (stack_used() > kMaxStackBytes) {
            m_aborted = true;
            return false;
        }
        return match_node(node(index), pos, back, k);
    }

    bool match_node(const Node& n, std::size_t pos, bool back, Cont k) {
        switch (n.kind) {
            case Kind::Empty:
                return k(pos);
            case Kind::Char:
            case Kind::Set:
            case Kind::Any: {
                std::size_t next = 0;
                return single(n, pos, back, next) && k(next);
            }
            case Kind::Seq:
                return seq(n, 0, pos, back, k);
            case Kind::Alt:
                for (int kid : n.kids) {
                    if (match(kid, pos, back, k)) return true;
                    if (m_aborted) return false;
                }
                return false;
            case Kind::Group: {
                const auto close = [&](std::size_t end) {
                    Capture& slot = m_captures[n.index];
                    const Capture old = slot;
                    slot = back ? Capture{end, pos} : Capture{pos, end};
                    if (k(end)) return true;
                    slot = old;
                    return false;
                };
                return match(n.kids[0], pos, back, close);
            }
            case Kind::Repeat:
                if (n.first_capture == n.end_capture && is_single(node(n.kids[0]))) {
                    return repeat_single(n, pos, back, k);
                }
                return repeat(n, n.min, n.max, pos, back, k);
            case Kind::LineStart:
                return pos == 0 && k(pos);
            case Kind::LineEnd:
                return pos == m_input.size() && k(pos);
            case Kind::WordBoundary:
            case Kind::NotWordBoundary: {
                std::size_t ignored = 0;
                const bool before = pos > 0 && is_word_char(decode_before(m_input, pos, ignored));
                const bool after = pos < m_input.size() && is_word_char(decode_at(m_input, pos, ignored));
                return ((before != after) == (n.kind == Kind::WordBoundary)) && k(pos);
            }
            case Kind::Look:
                return look(n, pos, k);
            case Kind::Backref:
                return backref(n, pos, back, k);
        }
        return false;
    }

    bool seq(const Node& n, std::size_t i, std::size_t pos, bool back, Cont k) {
        const std::size_t count = n.kids.size();
        const auto kid_at = [&](std::size_t at) { return back ? n.kids[count - 1 - at] : n.kids[at]; };
        // Runs of single characters need no continuation of their own.
        while (i < count && is_single(node(kid_at(i)))) {
            std::size_t next = 0;
            if (!single(node(kid_at(i)), pos, back, next)) return false;
            pos = next;
            ++i;
        }
        if (i == count) return k(pos);
        const auto rest = [&](std::size_t p) { return seq(n, i + 1, p, back, k); };
        return match(kid_at(i), pos, back, rest);
    }

    // Undoes one code point step of `single` in the direction of matching.
    std::size_t step_back(std::size_t pos, bool back) const {
        std::size_t other = 0;
        if (back) {
            decode_at(m_input, pos, other);
        } else {
            decode_before(m_input, pos, other);
        }
        return other;
    }

    bool repeat_single(const Node& n, std::size_t pos, bool back, Cont k) {
        const Node& kid = node(n.kids[0]);
        std::uint32_t count = 0;
        std::size_t p = pos;
        std::size_t next = 0;
        if (n.greedy) {
            while (count < n.max && single(kid, p, back, next)) {
                p = next;
                ++count;
            }
            if (count < n.min) return false;
            while (true) {
                if (k(p)) return true;
                if (count == n.min || over_budget()) return false;
                p = step_back(p, back);
                --count;
            }
        }
        for (; count < n.min; ++count) {
            if (!single(kid, p, back, next)) return false;
            p = next;
        }
        while (true) {
            if (k(p)) return true;
            if (count >= n.max || over_budget() || !single(kid, p, back, next)) return false;
            p = next;
            ++count;
        }
    }

    // RepeatMatcher of the script language: `min` and `max` count down as
    // iterations match; an iteration past the minimum must consume input.
    bool repeat(const Node& n, std::uint32_t min, std::uint32_t max, std::size_t pos, bool back, Cont k) {
        if (max == 0) return k(pos);
        const auto again = [&](std::size_t y) {
            if (min == 0 && y == pos) return false;
            return repeat(n, min == 0 ? 0 : min - 1, max == kInfinity ? kInfinity : max - 1, y, back, k);
        };
        const auto first = m_captures.begin() + n.first_capture;
        const auto last = m_captures.begin() + n.end_capture;
        const std::vector<Capture> saved(first, last);
        const auto iterate = [&] {
            std::fill(m_captures.begin() + n.first_capture, m_captures.begin() + n.end_capture, Capture{});
            if (match(n.kids[0], pos, back, again)) return true;
            std::copy(saved.begin(), saved.end(), m_captures.begin() + n.first_capture);
            return false;
        };
        if (min != 0) return iterate();
        if (!n.greedy) return k(pos) || (!m_aborted && iterate());
        return iterate() || (!m_aborted && k(pos));
    }

    bool look(const Node& n, std::size_t pos, Cont k) {
        const std::vector<Capture> saved = m_captures;
        const auto accept = [](std::size_t) { return true; };
        const bool found = match(n.kids[0], pos, n.behind, accept);
        if (m_aborted) return false;
        if (n.negate) {
            m_captures = saved;
            return !found && k(pos);
        }
        if (!found) return false;
        if (k(pos)) return true;
        m_captures = saved;
        return false;
    }

    bool backref(const Node& n, std::size_t pos, bool back, Cont k) {
        const Capture& c = m_captures[n.index];
        if (!c.matched()) return k(pos);
        const std::string_view text = m_input.substr(c.begin, c.end - c.begin);
        const std::size_t length = text.size();
        if (back ? pos < length : m_input.size() - pos < length) return false;
        const std::size_t start = back ? pos - length : pos;
        for (std::size_t i = 0; i < length; ++i) {
            char a = text[i];
            char b = m_input[start + i];
            if (m_program.ignore_case) {
                a = static_cast<char>(fold(static_cast<unsigned char>(a)));
                b = static_cast<char>(fold(static_cast<unsigned char>(b)));
            }
            if (a != b) return false;
        }
        return k(back ? start : pos + length);
    }

    const Program& m_program;
    std::string_view m_input;
    std::vector<Capture> m_captures;
    std::uintptr_t m_stack_base;
    std::size_t m_steps = 0;
    bool m_aborted = false;
};

}  // namespace

EcmaRegexp::EcmaRegexp(std::shared_ptr<const Program> program) : m_program(std::move(program)) {}

std::optional<EcmaRegexp> EcmaRegexp::compile(std::string_view source, bool ignore_case) {
    auto program = std::make_shared<Program>();
    Parser parser(decode_all(source), ignore_case, *program);
    if (!parser.parse()) return std::nullopt;
    return EcmaRegexp(std::move(program));
}

bool EcmaRegexp::exec(std::string_view input, std::vector<Capture>* captures) const {
    Matcher matcher(*m_program, input);
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t end = 0;
        if (matcher.run(start, end)) {
            if (captures != nullptr) {
                *captures = std::move(matcher.captures());
                (*captures)[0] = Capture{start, end};
            }
            return true;
        }
        if (matcher.aborted() || m_program->anchored || start == input.size()) return false;
        decode_at(input, start, start);
    }
    return false;
}

std::size_t EcmaRegexp::capture_count() const {
    return static_cast<std::size_t>(m_program->capture_count);
}

}  // namespace brevix::base::detail

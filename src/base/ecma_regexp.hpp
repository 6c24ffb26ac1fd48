// A backtracking matcher for the ECMAScript regular expressions that URL
// patterns compile to.
//
// URL patterns are defined in terms of the script engine's RegExp with the
// "v" flag (and "i" for ignore case). The standard library's std::regex can't
// stand in for it: it rejects "[^]" (what a segment wildcard with no delimiter
// becomes), knows neither lookbehind nor the "v" flag's class syntax, recurses
// once per input character, and takes tens of microseconds to construct. This
// engine parses the same syntax and walks the tree with explicit continuations,
// so captures, greedy and lazy repetition and lookaround follow the script
// engine's order of trying alternatives, which decides group values.
//
// Supported: the whole "v" flag grammar except property escapes (\p{...},
// \P{...}), class string disjunctions (\q{...}) and the pattern modifiers
// ((?i:...)); those fail to compile. Ignore case folds ASCII letters only,
// which is all a canonicalized URL holds. Input is UTF-8 and is matched by code
// point.
//
// Runaway backtracking is bounded: a match that takes more than a few million
// steps, or nests deeper than the stack allows, counts as no match. For an
// access check that is the safe answer.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace brevix::base::detail {

class EcmaRegexp {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Byte offsets into the input; `begin == npos` for a group that did not
    // take part in the match.
    struct Capture {
        std::size_t begin = npos;
        std::size_t end = npos;
        [[nodiscard]] bool matched() const { return begin != npos; }
    };

    // std::nullopt when `source` is not a valid expression under the "v" flag
    // (or uses one of the unsupported forms above).
    [[nodiscard]] static std::optional<EcmaRegexp> compile(std::string_view source, bool ignore_case);

    // The first match, trying start positions from 0 (RegExp exec without the
    // "g" and "y" flags). On success `captures` (if given) receives
    // capture_count() + 1 entries, the whole match first.
    [[nodiscard]] bool exec(std::string_view input, std::vector<Capture>* captures = nullptr) const;

    // Number of capturing groups, not counting the whole match.
    [[nodiscard]] std::size_t capture_count() const;

    struct Program;

private:
    explicit EcmaRegexp(std::shared_ptr<const Program> program);
    // Immutable once compiled, so copies share it.
    std::shared_ptr<const Program> m_program;
};

}  // namespace brevix::base::detail

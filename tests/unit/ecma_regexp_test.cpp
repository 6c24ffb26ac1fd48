/*
 * Tests for EcmaRegexp, an ECMAScript regular expression engine that follows the "v" flag. compile
 * returns std::nullopt for any pattern it rejects or cannot run. exec reports whether the pattern
 * matches and can fill a vector of captures, with entry 0 for the whole match and one entry per
 * group. The tests check match and capture results against a browser's results, rejection of
 * invalid and unsupported syntax, and limits on backtracking, pattern depth and recursion.
 */
#include "base/ecma_regexp.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevix::base::detail {
namespace {

// The captures of the first match, unmatched groups as std::nullopt;
// std::nullopt for no match.
std::optional<std::vector<std::optional<std::string>>> run(std::string_view source, std::string_view input,
                                                           bool ignore_case = false) {
    // A pattern that fails to compile records a failure and counts as no match.
    const auto regexp = EcmaRegexp::compile(source, ignore_case);
    if (!regexp) {
        ADD_FAILURE() << "does not compile: " << source;
        return std::nullopt;
    }
    std::vector<EcmaRegexp::Capture> captures;
    if (!regexp->exec(input, &captures)) return std::nullopt;
    // Every group gets an entry, matched or not, in addition to the whole match.
    EXPECT_EQ(captures.size(), regexp->capture_count() + 1);
    std::vector<std::optional<std::string>> out;
    for (const auto& c : captures) {
        // begin and end are byte offsets into input; an unmatched group becomes std::nullopt.
        out.push_back(c.matched()
                          ? std::optional<std::string>(std::string(input.substr(c.begin, c.end - c.begin)))
                          : std::nullopt);
    }
    return out;
}

using Groups = std::vector<std::optional<std::string>>;

struct ExecCase {
    std::string_view source;
    std::string_view input;
    bool ignore_case;
    std::optional<Groups> expected;
};

// Results as a browser's RegExp with the "v" flag gives them: which
// alternative wins and what each group holds depend on the order in which
// the engine tries greedy, lazy and alternative paths.
TEST(EcmaRegexp, ExecMatchesTheScriptEngine) {
    // Trace of the first case on "aaa": the lazy first group tries "" first, the greedy second
    // group takes "aaa", and $ holds, so no backtracking is needed. In "(?=(a+))a*b\\1" on
    // "baaabac", position 1 fails because the lookahead fixes group 1 at "aaa". Position 3
    // captures "a" and matches "aba". A backreference to an unmatched group, as in "^(a)?b\\1$" on
    // "b", matches the empty text. "--" subtracts one class from another and "&&" intersects them.
    const std::vector<ExecCase> cases = {
        {"^(a*?)(a*)$", "aaa", false, Groups{"aaa", "", "aaa"}},
        {"(?<=\\$)\\d+", "cost $42", false, Groups{"42"}},
        {"(?<!a)b", "abcb", false, Groups{"b"}},
        {"^(a+)b\\1$", "aabaa", false, Groups{"aabaa", "aa"}},
        {"^(a+)b\\1$", "aaba", false, std::nullopt},
        {"^(?<x>[a-c]+)-\\k<x>$", "ab-ab", false, Groups{"ab-ab", "ab"}},
        // Captures inside a repetition are reset at every iteration.
        {"^(?:(a)|b)+$", "ab", false, Groups{"ab", std::nullopt}},
        {"^(z)((a+)?(b+)?(c))*$", "zaacbbbcac", false,
         Groups{"zaacbbbcac", "z", "ac", "a", std::nullopt, "c"}},
        {"^(?:a|ab)(?:c|bcd)(d*)$", "abcd", false, Groups{"abcd", ""}},
        {"^(a)?b\\1$", "b", false, Groups{"b", std::nullopt}},
        {"(?=(a+))a*b\\1", "baaabac", false, Groups{"aba", "a"}},
        {"^(?=(a+))a*b\\1$", "baaabac", false, std::nullopt},
        {"x*", "yyy", false, Groups{""}},
        {"^a{2,}$", "aaaa", false, Groups{"aaaa"}},
        {"\\bfoo\\b", "a foo b", false, Groups{"foo"}},
        {"^[\\d--[0-4]]+$", "5678", false, Groups{"5678"}},
        {"^[\\d--[0-4]]+$", "5648", false, std::nullopt},
        {"^[\\w&&[a-c]]+$", "abc", false, Groups{"abc"}},
        {"^[^a]$", "A", false, Groups{"A"}},
        // Code points, not bytes.
        {"^.$", "\xC3\xA9", false, Groups{"\xC3\xA9"}},
        {"^\\u{1F600}$", "\xF0\x9F\x98\x80", false, Groups{"\xF0\x9F\x98\x80"}},
        {"^[\xF0\x9F\x98\x80-\xF0\x9F\x98\x82]$", "\xF0\x9F\x98\x81", false, Groups{"\xF0\x9F\x98\x81"}},
        {"^[^]$", "\n", false, Groups{"\n"}},
        {"^.$", "\n", false, std::nullopt},
        // Ignore case: a negated class excludes both cases.
        {"^[^a]$", "A", true, std::nullopt},
        {"^a$", "A", true, Groups{"A"}},
        {"^[a-c]+$", "ABC", true, Groups{"ABC"}},
        {"^(a)\\1$", "aA", true, Groups{"aA", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " on " + std::string(c.input));
        EXPECT_EQ(run(c.source, c.input, c.ignore_case), c.expected);
    }
}

TEST(EcmaRegexp, RejectsWhatTheVFlagRejects) {
    // Each source is invalid under the "v" flag, for example a reversed quantifier range, a
    // duplicate group name, a backreference to a missing group, a class range ending in \d, or an
    // unescaped "(" or "|" inside a class.
    for (const std::string_view source : {"(",
                                          "[",
                                          "a{2,1}",
                                          "[|]",
                                          "a**",
                                          "\\-",
                                          "a{",
                                          "}",
                                          "]",
                                          "(?<a>x)(?<a>y)",
                                          "\\k<b>(?<a>x)",
                                          "\\2(a)",
                                          "(?=a)*",
                                          "[a-\\d]",
                                          "[&&a]",
                                          "[a&&&b]",
                                          "[(]",
                                          "\\c1",
                                          "\\u{110000}",
                                          "\\q{a}",
                                          "a)"}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(EcmaRegexp::compile(source, false).has_value());
    }
}

// Forms the engine leaves out fail to compile instead of matching wrongly.
TEST(EcmaRegexp, UnsupportedFormsFailToCompile) {
    for (const std::string_view source : {"\\p{L}", "(?i:a)", "[\\q{a}]"}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(EcmaRegexp::compile(source, false).has_value());
    }
}

TEST(EcmaRegexp, RunawayBacktrackingEndsAsNoMatch) {
    // On 40 'a's the two identical alternatives give 2^40 paths; the engine stops and reports no
    // match instead of running on. "aab" shows the limit leaves ordinary matches intact.
    const auto regexp = EcmaRegexp::compile("^(a|a)*b$", false);
    ASSERT_TRUE(regexp.has_value());
    EXPECT_FALSE(regexp->exec(std::string(40, 'a')));
    EXPECT_TRUE(regexp->exec("aab"));
}

TEST(EcmaRegexp, DeepPatternsAndLongInputsStayWithinTheStack) {
    // 5000 nested groups, capturing or not, are refused at compile time rather than risking the
    // stack later.
    EXPECT_FALSE(EcmaRegexp::compile(std::string(5000, '(') + std::string(5000, ')'), false).has_value());
    std::string nested;
    for (int i = 0; i < 5000; ++i)
        nested += "(?:";
    nested += "a";
    for (int i = 0; i < 5000; ++i)
        nested += ")";
    EXPECT_FALSE(EcmaRegexp::compile(nested, false).has_value());

    // Single-character repetition does not recurse per character.
    const auto wildcard = EcmaRegexp::compile("^(.*)x$", false);
    ASSERT_TRUE(wildcard.has_value());
    EXPECT_TRUE(wildcard->exec(std::string(1 << 20, 'a') + "x"));
    // A group repeated per path segment does, within a stack budget that
    // holds a few dozen segments even in a sanitizer build (hundreds in an
    // optimised one).
    const auto segments = EcmaRegexp::compile("^((?:\\/[^\\/]+?)*)$", false);
    ASSERT_TRUE(segments.has_value());
    std::string path;
    for (int i = 0; i < 40; ++i)
        path += "/seg";
    EXPECT_TRUE(segments->exec(path));
    for (int i = 0; i < 100000; ++i)
        path += "/seg";
    // With 100040 segments the stack budget runs out, and exec reports no match instead of
    // overflowing.
    EXPECT_FALSE(segments->exec(path));
}

}  // namespace
}  // namespace brevix::base::detail

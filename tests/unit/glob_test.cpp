/*
 * Tests Glob::compile and matches. A pattern must match the whole text case-sensitively: * matches
 * any run, ? matches one character, bracket classes take ranges and ! negation, and a backslash
 * escapes the next character. A malformed pattern makes compile return no value. A compiled Glob
 * is a value that keeps working after its original is gone.
 */
#include "base/glob.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevix::base {
namespace {

struct GlobCase {
    std::string_view pattern;
    std::vector<std::string_view> matching;
    std::vector<std::string_view> other;
};

// * and ? both cross '/', so slashes are ordinary characters. ? matches a two-byte UTF-8 character
// as one character but not the empty text. The URL scope rejects a missing final slash, another
// case and a longer host.
TEST(Glob, MatchesWholeTextCaseSensitively) {
    const std::vector<GlobCase> cases = {
        // The window label of the access tables.
        {"main", {"main"}, {"Main", "MAIN", "main2", "mainwindow", "xmain", "mai", "", "main "}},
        {"", {""}, {"a"}},
        {"*", {"", "a", "a/b/c", "main"}, {}},
        {"main*", {"main", "main-2", "main/child"}, {"Main-2", "xmain"}},
        {"*-panel", {"-panel", "left-panel", "a/b-panel"}, {"left-panel2", "panel"}},
        {"a*b*c", {"abc", "aXbYc", "abbbc", "a/b/c", "acbc"}, {"ab", "acb", "abcx"}},
        {"**", {"", "x"}, {}},
        {"?", {"a", "/", "\xC3\xA9"}, {"", "ab"}},
        {"w?n", {"win", "w/n"}, {"wn", "wiin"}},
        // URL scopes of the link opener.
        {"https://meet.brevix.example/*",
         {"https://meet.brevix.example/", "https://meet.brevix.example/a/b?c=d#e"},
         {"https://meet.brevix.example", "HTTPS://meet.brevix.example/",
          "https://meet.brevix.example.evil/"}},
    };
    for (const GlobCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto glob = Glob::compile(c.pattern);
        ASSERT_TRUE(glob.has_value());
        EXPECT_EQ(glob->pattern(), c.pattern);
        for (const auto text : c.matching)
            EXPECT_TRUE(glob->matches(text)) << text;
        for (const auto text : c.other)
            EXPECT_FALSE(glob->matches(text)) << text;
    }
}

// A ] right after [ or [! is literal, as is a - first or last. Inside a class, a backslash escapes
// ] and !. The UTF-8 range matches a two-byte character inside it but not an ASCII letter or a
// character below it.
TEST(Glob, ClassesAndEscapes) {
    const std::vector<GlobCase> cases = {
        {"[abc]", {"a", "c"}, {"d", "A", "", "ab"}},
        {"win[0-9]", {"win0", "win9"}, {"win", "wina", "win10"}},
        {"[a-cx-z_]", {"b", "y", "_"}, {"d", "-"}},
        {"[!0-9]", {"a", "/"}, {"5", ""}},
        {"[]]", {"]"}, {"a"}},
        {"[!]]", {"a"}, {"]"}},
        {"[-a]", {"-", "a"}, {"b"}},
        {"[a-]", {"-", "a"}, {"b"}},
        {"[\\]x]", {"]", "x"}, {"\\"}},
        {"[\\!a]", {"!", "a"}, {"b"}},
        {"[\xC3\xA0-\xC3\xBF]", {"\xC3\xA9"}, {"e", "\xC3\x80"}},
        {"\\*", {"*"}, {"a", ""}},
        {"\\?\\[\\\\", {"?[\\"}, {"a[\\"}},
        {"a\\*b*", {"a*b", "a*bc"}, {"ab", "axb"}},
    };
    for (const GlobCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto glob = Glob::compile(c.pattern);
        ASSERT_TRUE(glob.has_value());
        for (const auto text : c.matching)
            EXPECT_TRUE(glob->matches(text)) << text;
        for (const auto text : c.other)
            EXPECT_FALSE(glob->matches(text)) << text;
    }
}

// Rejected: unclosed classes, empty classes, a trailing backslash, a reversed range and a range
// ending in a backslash.
TEST(Glob, MalformedPatternsFailToCompile) {
    for (const std::string_view pattern :
         {"[", "[abc", "[!", "[]", "[!]", "a\\", "[z-a]", "[a-\\", "main[0-9"}) {
        SCOPED_TRACE(pattern);
        EXPECT_FALSE(Glob::compile(pattern).has_value());
    }
}

// Backtracking gives back only to the last star, so a text that almost
// matches many stars still ends quickly.
TEST(Glob, ManyStarsOnALongMiss) {
    const auto glob = Glob::compile("*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(glob.has_value());
    EXPECT_FALSE(glob->matches(std::string(10000, 'a')));
    EXPECT_TRUE(glob->matches(std::string(10000, 'a') + "b"));
}

// The copy is taken inside the inner scope and used after the original is destroyed.
TEST(Glob, CopiesMatchLikeTheOriginal) {
    std::optional<Glob> copy;
    {
        const auto original = Glob::compile("main-[0-9]*");
        ASSERT_TRUE(original.has_value());
        copy = *original;
    }
    EXPECT_TRUE(copy->matches("main-1"));
    EXPECT_FALSE(copy->matches("main-x"));
}

}  // namespace
}  // namespace brevix::base

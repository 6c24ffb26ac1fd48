#include "base/semver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace brevix::base {
namespace {

Version parsed(std::string_view text) {
    auto result = parse_version(text);
    EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error());
    return result.ok() ? result.value() : Version{};
}

TEST(SemverParse, ReadsEveryPart) {
    struct Case {
        std::string_view text;
        std::uint64_t major, minor, patch;
        std::vector<std::string> pre_release, build;
    };
    const Case cases[] = {
        {"0.2.2", 0, 2, 2, {}, {}},
        {"1.0.0-alpha", 1, 0, 0, {"alpha"}, {}},
        {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
        {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
        {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, {}},
        {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
        {"1.0.0-alpha+001", 1, 0, 0, {"alpha"}, {"001"}},
        {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
        {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
        {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, {"21AF26D3----117B344092BD"}},
        {"18446744073709551615.0.0", UINT64_MAX, 0, 0, {}, {}},
        {"1.0.0-0A", 1, 0, 0, {"0A"}, {}},  // alphanumeric: a leading zero is fine
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Version v = parsed(c.text);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.patch, c.patch);
        EXPECT_EQ(v.pre_release, c.pre_release);
        EXPECT_EQ(v.build, c.build);
        EXPECT_EQ(to_string(v), c.text);
    }
}

TEST(SemverParse, RefusesWhatTheGrammarDoesNot) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "empty text, expected a version"},
        {"1.2", "unexpected end of text, expected the patch version"},
        {"1", "unexpected end of text, expected the minor version"},
        {"1.2.", "unexpected end of text, expected the patch version"},
        {"v1.2.3", "unexpected character 'v', expected the major version"},
        {" 1.2.3", "unexpected character ' ', expected the major version"},
        {"1.2.3 ", "unexpected character ' ' after the patch version"},
        {"01.2.3", "leading zero in the major version"},
        {"1.02.3", "leading zero in the minor version"},
        {"1.2.03", "leading zero in the patch version"},
        {"1,2.3", "unexpected character ',', expected '.' before the minor version"},
        {"1.2.3.4", "unexpected character '.' after the patch version"},
        {"1.2.3-", "empty identifier in the pre-release"},
        {"1.2.3-alpha..1", "empty identifier in the pre-release"},
        {"1.2.3-alpha.", "empty identifier in the pre-release"},
        {"1.2.3-+build", "empty identifier in the pre-release"},
        {"1.2.3-01", "leading zero in the numeric pre-release identifier \"01\""},
        {"1.2.3-alpha.00", "leading zero in the numeric pre-release identifier \"00\""},
        {"1.2.3-al_pha", "invalid character '_' in the pre-release"},
        {"1.2.3+", "empty identifier in the build metadata"},
        {"1.2.3+a..b", "empty identifier in the build metadata"},
        {"1.2.3+a+b", "invalid character '+' in the build metadata"},
        {"1.2.3-\xC3\xA9", "invalid character 0xC3 in the pre-release"},
        {"18446744073709551616.0.0", "the major version does not fit in 64 bits"},
        {"1.2.-3", "unexpected character '-', expected the patch version"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const auto result = parse_version(text);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), message);
    }
}

TEST(SemverOrder, FollowsThePrecedenceChain) {
    const std::vector<std::string_view> chain = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "2.0.0",
        "2.1.0",       "2.1.1",
    };
    for (std::size_t i = 0; i < chain.size(); ++i) {
        for (std::size_t j = 0; j < chain.size(); ++j) {
            SCOPED_TRACE(std::string(chain[i]) + " vs " + std::string(chain[j]));
            const Version a = parsed(chain[i]);
            const Version b = parsed(chain[j]);
            EXPECT_EQ(compare_precedence(a, b), i <=> j);
            EXPECT_EQ(a <=> b, i <=> j);
            EXPECT_EQ(a == b, i == j);
        }
    }
}

TEST(SemverOrder, ComparesNumbersAsNumbers) {
    // As text "0.2.10" would sort before "0.2.2".
    EXPECT_TRUE(compare_precedence(parsed("0.2.10"), parsed("0.2.2")) > 0);
    EXPECT_TRUE(compare_precedence(parsed("10.0.0"), parsed("9.99.99")) > 0);
    // Numeric identifiers beyond 64 bits still compare by value.
    EXPECT_TRUE(
        compare_precedence(parsed("1.0.0-100000000000000000000"), parsed("1.0.0-99999999999999999999")) > 0);
    // Numeric identifiers rank below alphanumeric ones.
    EXPECT_TRUE(compare_precedence(parsed("1.0.0-999"), parsed("1.0.0-a")) < 0);
}

TEST(SemverOrder, BuildMetadataIsIgnoredByPrecedenceButOrdersTotally) {
    const Version plain = parsed("1.0.0");
    const Version built = parsed("1.0.0+build.5");
    const Version other = parsed("1.0.0+build.11");
    const Version zeros = parsed("1.0.0+build.011");
    EXPECT_EQ(compare_precedence(plain, built), std::weak_ordering::equivalent);
    EXPECT_EQ(compare_precedence(built, other), std::weak_ordering::equivalent);
    EXPECT_NE(plain, built);
    EXPECT_LT(plain, built);
    EXPECT_LT(built, other);
    EXPECT_NE(other, zeros);
    EXPECT_NE(other <=> zeros, std::strong_ordering::equal);
    EXPECT_EQ(compare_total(other, zeros), 0 <=> compare_total(zeros, other));
    // Build metadata never lifts a version above a higher precedence.
    EXPECT_LT(parsed("1.0.0-rc.1+zzz"), parsed("1.0.0"));
}

// Each row ranks its first version below its second, and the reverse above.
TEST(SemverOrder, BuildMetadataBreaksTiesIdentifierByIdentifier) {
    const std::pair<std::string_view, std::string_view> lower_higher[] = {
        {"1.0.0", "1.0.0+0"},     // none below any
        {"1.0.0+1", "1.0.0+01"},  // equal value: more leading zeros above
        {"1.0.0+01", "1.0.0+001"},
        {"1.0.0+001", "1.0.0+10"},  // value before zeros
        {"1.0.0+9", "1.0.0+10"},    // by value, not as text
        {"1.0.0+99999999999999999999", "1.0.0+100000000000000000000"},
        {"1.0.0+999", "1.0.0+a"},  // numeric below alphanumeric
        {"1.0.0+A", "1.0.0+a"},    // ASCII order
        {"1.0.0+a-1", "1.0.0+a1"},
        {"1.0.0+1", "1.0.0+1.0"},     // the longer list above
        {"1.0.0+1.z", "1.0.0+01.a"},  // the first difference decides
    };
    for (const auto& [lower, higher] : lower_higher) {
        SCOPED_TRACE(std::string(lower) + " < " + std::string(higher));
        EXPECT_EQ(compare_total(parsed(lower), parsed(higher)), std::strong_ordering::less);
        EXPECT_EQ(compare_total(parsed(higher), parsed(lower)), std::strong_ordering::greater);
        EXPECT_EQ(compare_precedence(parsed(lower), parsed(higher)), std::weak_ordering::equivalent);
    }
}

TEST(SemverOrder, SortsAlikeFromAnyStartingOrder) {
    std::vector<std::string_view> texts = {"1.0.0",        "1.0.0+b",       "1.0.0+a",      "1.0.0-rc.1",
                                           "1.0.0-rc.1+x", "0.9.9",         "1.0.0+01",     "1.0.0+1",
                                           "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-beta.2", "1.0.0-beta.11"};
    std::vector<Version> versions;
    for (auto text : texts)
        versions.push_back(parsed(text));
    std::vector<Version> shuffled = versions;
    std::mt19937 random(7);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::sort(versions.begin(), versions.end());
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(versions, shuffled);
    EXPECT_TRUE(std::adjacent_find(versions.begin(), versions.end()) == versions.end());
}

}  // namespace
}  // namespace brevix::base

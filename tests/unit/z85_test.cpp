/*
 * Tests a Z85 codec. z85_encode turns each four bytes into five characters and gives nullopt when
 * the byte count is not a multiple of four. z85_decode reverses it and gives nullopt for a bad
 * length, a character outside the alphabet, or a group above 32 bits.
 */
#include "base/z85.hpp"

#include <gtest/gtest.h>

namespace brevix::base {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
    const std::vector<std::uint8_t> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(bytes), "HelloWorld");
    EXPECT_EQ(z85_decode("HelloWorld"), bytes);
}

TEST(Z85, CoversTheWholeAlphabetAndRoundTrips) {
    // Edge groups: empty input, zero, the 32-bit maximum, and 84 then 85, where the last digit
    // rolls over into the next place.
    const std::pair<std::vector<std::uint8_t>, std::string_view> cases[] = {
        {{}, ""},
        {{0, 0, 0, 0}, "00000"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},  // 2^32 - 1
        {{0, 0, 0, 84}, "0000#"},
        {{0, 0, 0, 85}, "00010"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(z85_encode(bytes), text);
        EXPECT_EQ(z85_decode(text), bytes);
    }
    std::vector<std::uint8_t> all(256);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const auto text = z85_encode(all);
    ASSERT_TRUE(text);
    // 256 bytes are 64 groups of four, each written as five characters: 64 × 5 = 320.
    EXPECT_EQ(text->size(), 320u);
    EXPECT_EQ(z85_decode(*text), all);
}

TEST(Z85, RefusesMalformedInput) {
    EXPECT_EQ(z85_encode(std::vector<std::uint8_t>{1, 2, 3}), std::nullopt);
    EXPECT_EQ(z85_decode("Hello"), (std::vector<std::uint8_t>{0x86, 0x4F, 0xD2, 0x6F}));
    EXPECT_EQ(z85_decode("Hell"), std::nullopt);
    EXPECT_EQ(z85_decode("Hell~"), std::nullopt);   // outside the alphabet
    EXPECT_EQ(z85_decode("Hell\""), std::nullopt);  // outside the alphabet
    EXPECT_EQ(z85_decode("%nSc1"), std::nullopt);   // 2^32: one past 32 bits
    // Five top digits exceed 32 bits by far, so this is refused like the group one past the
    // maximum.
    EXPECT_EQ(z85_decode("#####"), std::nullopt);
}

}  // namespace
}  // namespace brevix::base

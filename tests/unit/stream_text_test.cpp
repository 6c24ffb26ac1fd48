/*
 * Checks the conversions between UTF-16 and UTF-8, the two validity checks, and the text built for
 * an OS error code. units builds a WideString straight from code-unit values, so a test can place
 * lone surrogates that a literal could not hold.
 */
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "stream/system_error.hpp"
#include "stream/text.hpp"

namespace brevix::stream {
namespace {

WideString units(std::initializer_list<unsigned> values) {
    WideString text;
    for (const unsigned v : values)
        text += static_cast<WideChar>(v);
    return text;
}

TEST(StreamText, Utf16BecomesUtf8WithUnpairedSurrogatesReplaced) {
    const struct {
        WideString in;
        std::string out;
    } cases[] = {
        {units({'a', 0xE9, 0x20AC}), "a\xC3\xA9\xE2\x82\xAC"},
        {units({0xD83C, 0xDFA5}), "\xF0\x9F\x8E\xA5"},
        {units({0xD83C}), "\xEF\xBF\xBD"},
        {units({0xDFA5, 0xD83C}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {units({'x', 0xD800, 'y'}), "x\xEF\xBF\xBDy"},
        {units({0xD800, 0xD800, 0xDC00}), "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {units({0, 'z'}), std::string("\0z", 2)},
        {units({0xFFFD}), "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(utf16_to_utf8_lossy(c.in), c.out);
        // Each case is also checked backwards: decoding the UTF-8 result must give what
        // utf16_lossy makes of the same input.
        EXPECT_EQ(utf8_to_utf16(c.out), utf16_lossy(c.in));
    }
}

// Only surrogate pairing decides the result. A high or low unit without its partner fails, while
// an empty string passes.
TEST(StreamText, Utf16ValidityIsAboutSurrogatesOnly) {
    EXPECT_TRUE(is_valid_utf16(units({'a', 0xD83C, 0xDFA5, 0xFFFD})));
    EXPECT_TRUE(is_valid_utf16(WideString()));
    EXPECT_FALSE(is_valid_utf16(units({'a', 0xD83C})));
    EXPECT_FALSE(is_valid_utf16(units({0xDC00, 'a'})));
}

TEST(StreamText, Utf8Validity) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain\n", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xFF", false},
        {"\xC3", false},
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},
        {"a\xE2\x82", false},
    };
    for (const auto& [bytes, valid] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(base::is_valid_utf8(bytes), valid);
    }
}

// The cases show several rules. Trailing whitespace is cut, including the non-ASCII units in the
// second case, while leading space stays. With no message, the third argument is reported as
// FormatMessageW's own error. A message that is not valid UTF-16 gets a fallback text of its own.
TEST(StreamText, OsErrorTexts) {
    const WideString message = utf8_to_utf16("Access is denied.\r\n").value();
    EXPECT_EQ(describe_os_error(5, message, 0), "Access is denied. (os error 5)");
    EXPECT_EQ(describe_os_error(5, units({'x', 0xA0, 0x3000, ' '}), 0), "x (os error 5)");
    EXPECT_EQ(describe_os_error(5, units({' ', 'x'}), 0), " x (os error 5)");
    EXPECT_EQ(describe_os_error(1234, std::nullopt, 317),
              "OS Error 1234 (FormatMessageW() returned error 317)");
    EXPECT_EQ(describe_os_error(87, units({'x', 0xD800}), 0),
              "OS Error 87 (FormatMessageW() returned invalid UTF-16)");
}

}  // namespace
}  // namespace brevix::stream

/*
 * Checks the JSON text helpers: the string escaping used when writing records, compact_json for
 * values passed through, and parse_json_line for lines read back. Both writers share one escape
 * table, so their output has to match. compact_json sorts object keys by bytes and replaces
 * invalid UTF-8, and parse_json_line accepts a line only if it holds exactly one value within the
 * nesting limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json_string.hpp"
#include "stream/json_text.hpp"

namespace brevix::stream {
namespace {

// A string, and the exact JSON text it must become, quotes included.
struct EscapeCase {
    std::string text;
    std::string json;
};

// One table for both writers: the record writer's own escaping and the
// compact text of pass-through values must agree character for character.
const EscapeCase kEscapes[] = {
    {"plain", R"("plain")"},
    {"say \"hi\"", R"("say \"hi\"")"},
    {"back\\slash", R"("back\\slash")"},
    {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
    {std::string("\0", 1), R"("\u0000")"},
    {"\x01\x0b\x1b\x1f", R"("\u0001\u000b\u001b\u001f")"},
    {"\x7f", "\"\x7f\""},
    {"a/b", R"("a/b")"},
    {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5\""},
    {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
};

TEST(StreamJsonText, RecordStringsEscapeOnlyWhatJsonRequires) {
    for (const auto& c : kEscapes) {
        SCOPED_TRACE(c.json);
        std::string out;
        base::append_json_string(out, c.text);
        EXPECT_EQ(out, c.json);
    }
}

TEST(StreamJsonText, CompactTextEscapesAsTheRecordWriter) {
    for (const auto& c : kEscapes) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(compact_json(nlohmann::json(c.text)), c.json);
    }
}

TEST(StreamJsonText, CompactTextSortsKeysByBytesAndKeepsArrayOrder) {
    nlohmann::json config = nlohmann::json::object();
    config["zeta"] = 1;
    config["\xC3\xA9t\xC3\xA9"] = true;  // above every ASCII key
    config["Alpha"] = nullptr;
    config["alpha"] = nlohmann::json::array({3, 1, 2});
    config["nested"] = {{"b", "x y"}, {"a", -5}};
    // Keys are ordered by bytes: "Alpha" (0x41) before "alpha" (0x61), with the 0xC3 lead byte
    // last; nested keys are sorted too, and arrays are left as they are.
    EXPECT_EQ(compact_json(config), R"({"Alpha":null,"alpha":[3,1,2],"nested":{"a":-5,"b":"x y"},"zeta":1,)"
                                    "\"\xC3\xA9t\xC3\xA9\":true}");
}

TEST(StreamJsonText, CompactTextOfScalars) {
    EXPECT_EQ(compact_json(nullptr), "null");
    EXPECT_EQ(compact_json("text"), "\"text\"");
    // The extremes of both 64-bit integer types are written exactly.
    EXPECT_EQ(compact_json(18446744073709551615ULL), "18446744073709551615");
    EXPECT_EQ(compact_json(-9223372036854775807LL - 1), "-9223372036854775808");
    EXPECT_EQ(compact_json(nlohmann::json::parse("1.5")), "1.5");
}

TEST(StreamJsonText, CompactTextNeverFailsOnBytesThatAreNotUtf8) {
    // The 0xFF byte becomes EF BF BD instead of an error.
    EXPECT_EQ(compact_json(std::string("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(StreamJsonText, LinesHoldingOneValueParse) {
    // A duplicate key keeps its last value, surrounding space, tab and CR are allowed, and the
    // value comes back compacted with sorted keys.
    const std::pair<std::string, std::string> accepted[] = {
        {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {" \t[1, \"two\", null]\r ", R"([1,"two",null])"},
        {"42", "42"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"\"text\"", "\"text\""},
        {"true", "true"},
        {"null", "null"},
        {R"({"type":"ended","code":1})", R"({"code":1,"type":"ended"})"},
    };
    for (const auto& [line, compact] : accepted) {
        SCOPED_TRACE(line);
        const auto value = parse_json_line(line);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(compact_json(*value), compact);
    }
}

TEST(StreamJsonText, LinesWithoutExactlyOneValueAreRefused) {
    // Empty or blank lines, two values or trailing text, a byte order mark, comments, single
    // quotes, trailing commas, leading zeros, a number beyond double range, a lone surrogate
    // escape, a form feed as whitespace and a raw newline inside a string all fail.
    const std::string refused[] = {
        "",         "   ",     "\t",   "\r", "1 2",   "{} {}",       "{\"a\":1} x", "\xEF\xBB\xBF{}",
        "not json", "{'a':1}", "[1,]", "01", "1e400", "\"\\ud800\"", "// comment",  "\f1",
        "\"a\nb\"",
    };
    for (const auto& line : refused) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parse_json_line(line).has_value());
    }
}

TEST(StreamJsonText, NestingStopsAt127Levels) {
    const auto nested = [](int depth, char open, char close) {
        return std::string(static_cast<std::size_t>(depth), open) +
               std::string(static_cast<std::size_t>(depth), close);
    };
    // 127 nested arrays parse, and 128 do not.
    EXPECT_TRUE(parse_json_line(nested(127, '[', ']')).has_value());
    EXPECT_FALSE(parse_json_line(nested(128, '[', ']')).has_value());

    std::string objects;
    for (int i = 0; i < 127; ++i)
        objects += "{\"k\":";
    objects += "0";
    objects += std::string(127, '}');
    EXPECT_TRUE(parse_json_line(objects).has_value());
    // The object chain is 127 levels deep, so one array around it reaches 128.
    EXPECT_FALSE(parse_json_line("[" + objects + "]").has_value());

    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(parse_json_line("[\"" + std::string(200, '[') + "\\\"{\"]").has_value());
}

}  // namespace
}  // namespace brevix::stream

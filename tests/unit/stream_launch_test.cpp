/*
 * Checks how a streamer launch is prepared: argument quoting for a command line, a command line
 * with one argument, and the environment block read from a process and written for the child. The
 * block is a run of NAME=VALUE entries, each ending in a zero, with one more zero after the last.
 * Overrides set on the launch replace inherited names regardless of case, and the result is sorted
 * by upper-case name.
 */
#include <gtest/gtest.h>

#include "stream/launch.hpp"
#include "stream/text.hpp"

namespace brevix::stream {
namespace {

// Widens each byte on its own, so only ASCII gives the intended text.
WideString wide(std::string_view ascii) {
    return WideString(ascii.begin(), ascii.end());
}

std::string narrow(WideStringView text) {
    return utf16_to_utf8_lossy(text);
}

TEST(StreamLaunch, ArgumentQuotingFollowsTheArgvRules) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a":1})", R"({\"a\":1})"},
        {"", R"("")"},
        {"plain", "plain"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {R"({"path":"C:\\dir\\"})", R"({\"path\":\"C:\\dir\\\\\"})"},
        {R"(a\b)", R"(a\b)"},
        {R"(trailing\)", R"(trailing\)"},
        {R"(with space\)", R"("with space\\")"},
        {R"(with space\\)", R"("with space\\\\")"},
        {R"(q\"x)", R"(q\\\"x)"},
        {R"({"t":"a b"})", R"("{\"t\":\"a b\"}")"},
        {"new\nline", "new\nline"},
    };
    for (const auto& [argument, encoded] : cases) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(narrow(quote_argument(wide(argument))), encoded);
    }
}

TEST(StreamLaunch, CommandLineQuotesTheProgramAndAddsOneArgument) {
    StreamerLaunch launch(wide(R"(C:\Program Files\Brevix\brevix-streamer.exe)"), wide(R"({"x":"a b"})"));
    EXPECT_EQ(narrow(launch.command_line()),
              R"("C:\Program Files\Brevix\brevix-streamer.exe" "{\"x\":\"a b\"}")");
}

TEST(StreamLaunch, EnvironmentBlockParses) {
    WideString block = wide("=C:=C:\\work");
    block += WideChar{0};
    block += wide("Path=C:\\bin;D:\\x=y");
    block += WideChar{0};
    block += wide("NOVALUE");
    block += WideChar{0};
    block += wide("EMPTY=");
    block += WideChar{0};
    block += WideChar{0};
    const Environment expected = {
        {wide("=C:"), wide("C:\\work")},
        {wide("Path"), wide("C:\\bin;D:\\x=y")},
        {wide("EMPTY"), WideString()},
    };
    // The first = after the name's first character splits an entry, so =C: keeps its leading = and
    // later = signs stay in the value; an entry with no = is dropped, and EMPTY= gives an empty
    // value.
    EXPECT_EQ(parse_environment_block(block), expected);
}

// The block as a readable list of "name=value" entries, checking its zeros.
std::vector<std::string> entries_of(const WideString& block) {
    std::vector<std::string> entries;
    EXPECT_GE(block.size(), 2u);
    EXPECT_EQ(block.back(), WideChar{0});
    std::size_t start = 0;
    // The loop ends at the empty entry, which has to be the block's final zero.
    while (start < block.size() && block[start] != 0) {
        const auto end = block.find(WideChar{0}, start);
        entries.push_back(narrow(WideStringView(block).substr(start, end - start)));
        start = end + 1;
    }
    EXPECT_EQ(start, block.size() - 1);
    return entries;
}

TEST(StreamLaunch, EnvironmentOverridesReplaceWithoutRegardToCaseAndSort) {
    const Environment inherited = {
        {wide("windir"), wide("C:\\Windows")},
        {wide("Path"), wide("C:\\Windows")},
        {wide("GST_PLUGIN_PATH_1_0"), wide("C:\\old")},
        {wide("A_B"), wide("1")},
        {wide("AB"), wide("2")},
        {wide("=C:"), wide("C:\\work")},
    };
    StreamerLaunch launch(wide("C:\\app\\brevix-streamer.exe"), wide("null"));
    // The later path override replaces Path despite the case difference, and the name stays Path;
    // an empty value is still written as NAME=.
    set_path_env(launch, wide("C:\\gst\\bin;C:\\Windows"));
    launch.set_env(wide("GST_PLUGIN_PATH_1_0"), WideString());
    launch.set_env(wide("GST_REGISTRY_1_0"), wide("C:\\local\\gstreamer-registry.bin"));
    launch.set_env(wide("path"), wide("C:\\later;C:\\Windows"));

    // Sorted as Windows does, by upper case: "_" (5F) after "B" (42).
    EXPECT_EQ(entries_of(launch.environment_block(inherited)),
              (std::vector<std::string>{
                  "=C:=C:\\work",
                  "AB=2",
                  "A_B=1",
                  "GST_PLUGIN_PATH_1_0=",
                  "GST_REGISTRY_1_0=C:\\local\\gstreamer-registry.bin",
                  "Path=C:\\later;C:\\Windows",
                  "windir=C:\\Windows",
              }));
}

TEST(StreamLaunch, EnvironmentBlockWithoutVariablesStillEndsTwice) {
    StreamerLaunch launch(wide("p"), wide("a"));
    // With nothing to write, the block is just the two zeros.
    EXPECT_EQ(launch.environment_block({}), WideString(2, WideChar{0}));
}

}  // namespace
}  // namespace brevix::stream

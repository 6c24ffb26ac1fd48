/*
 * Checks the names a single-instance guard derives from an identifier, and the bar-joined text
 * that carries a working folder and arguments, both as written by hand_over_text and as read back
 * by parse_hand_over from a raw buffer. Parsing splits at every bar up to the first NUL or the end
 * of the data, so a text round trip keeps its pieces only when none of them holds a bar.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/facilities/single_instance.hpp"

namespace brevix::shell::facilities {
namespace {

using Arguments = std::vector<std::string>;

TEST(SingleInstance, GuardNamesAreTheIdentifierWithTheirSuffixes) {
    const GuardNames names = guard_names("example.brevix.meet");
    EXPECT_EQ(names.window_class, "example.brevix.meet-sic");
    EXPECT_EQ(names.window_title, "example.brevix.meet-siw");
    EXPECT_EQ(names.mutex, "example.brevix.meet-sim");
}

TEST(SingleInstance, HandOverTextJoinsFolderAndArgumentsWithBars) {
    const std::string text =
        hand_over_text("C:\\Work", {"C:\\Apps\\client.exe", "varizidavi://join?room=abc"});
    EXPECT_EQ(text, "C:\\Work|C:\\Apps\\client.exe|varizidavi://join?room=abc");
    // 7 characters for the folder, 18 for the program and 26 for the link, plus two bars, make 53.
    EXPECT_EQ(text.size(), 53u);
    // An empty folder still gives a leading bar and an empty argument two bars in a row; a bar
    // inside an argument is not escaped.
    EXPECT_EQ(hand_over_text("", {"p.exe", "", "a|b"}), "|p.exe||a|b");
}

// The data exactly as a sender may give it: a buffer of its own size, so
// that reading past its end is caught by the address sanitizer.
HandOver parse_bytes(std::string_view bytes) {
    // No terminating NUL is added, so the parser has to stop at the given size.
    const auto buffer = std::make_unique<char[]>(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return parse_hand_over(buffer.get(), bytes.size());
}

TEST(SingleInstance, HandOverDataSplitsAtEveryBarUpToTheFirstNul) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view bytes;
        std::string folder;
        Arguments arguments;
    };
    // For example "w|p.exe|" ends in a bar and so has an empty last argument, and text with no bar
    // is all folder; invalid UTF-8 becomes EF BF BD, once for the lone FF and once for the cut-off
    // tail after the valid pair.
    const Case cases[] = {
        {"C:\\Work|C:\\Apps\\client.exe|varizidavi://join?room=abc\0"sv,
         "C:\\Work",
         {"C:\\Apps\\client.exe", "varizidavi://join?room=abc"}},
        {"C:\\Work|p.exe\0"sv, "C:\\Work", {"p.exe"}},
        {"|p.exe|varizidavi://join?room=a|b\0"sv, "", {"p.exe", "varizidavi://join?room=a", "b"}},
        {"w|p.exe||x\0"sv, "w", {"p.exe", "", "x"}},
        {"w|p.exe|\0"sv, "w", {"p.exe", ""}},
        {"w|\0"sv, "w", {""}},
        {"just a folder\0"sv, "just a folder", {}},
        {"\0"sv, "", {}},
        {""sv, "", {}},
        // Nothing after the first NUL counts.
        {"w|p.exe\0|hidden\0"sv, "w", {"p.exe"}},
        // Without a NUL the text ends with the data.
        {"w|p.exe|last"sv, "w", {"p.exe", "last"}},
        {"\xFF|p.exe|\xC3\xA9\xE2\x82\0"sv, "\xEF\xBF\xBD", {"p.exe", "\xC3\xA9\xEF\xBF\xBD"}},
    };
    for (const Case& c : cases) {
        // The bytes may hold NULs and invalid UTF-8, so they are printed escaped.
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        const HandOver hand_over = parse_bytes(c.bytes);
        EXPECT_EQ(hand_over.working_folder, c.folder);
        EXPECT_EQ(hand_over.arguments, c.arguments);
    }
}

TEST(SingleInstance, NoDataIsAnEmptyHandOver) {
    // A null pointer gives an empty hand-over even with a non-zero size.
    const HandOver hand_over = parse_hand_over(nullptr, 64);
    EXPECT_EQ(hand_over.working_folder, "");
    EXPECT_TRUE(hand_over.arguments.empty());
}

TEST(SingleInstance, TextAndDataAgreeWhenNoPieceHoldsABar) {
    const std::string folder = "C:\\Users\\\xC3\xA9ric\\Work";
    const Arguments arguments{"C:\\Apps\\brevix.exe", "", "varizidavi://join?room=a b#x", ""};
    const std::string text = hand_over_text(folder, arguments);
    // One more than the size takes in the NUL that c_str keeps after the text.
    const HandOver hand_over = parse_hand_over(text.c_str(), text.size() + 1);
    EXPECT_EQ(hand_over.working_folder, folder);
    EXPECT_EQ(hand_over.arguments, arguments);
}

}  // namespace
}  // namespace brevix::shell::facilities

// The window's size, position and state carried from one run of the program
// to the next. shell_app.exe is the program's own start-up routine with its
// facilities, in a real window without a browser; the test moves, resizes
// and maximizes that window from outside with the system's own calls and
// messages, closes it as the user would, and reads what the program wrote.
// The program guards against second starts, so each run has ended before
// the next begins.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "shell/facilities/window_state_file.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/window_state_file.hpp"

namespace brevix::shell {
namespace {

using namespace std::chrono_literals;
using facilities::parse_window_state;
using facilities::SavedWindowCache;
using facilities::SavedWindowRecord;
using facilities::write_window_state;
using nlohmann::json;
using test_support::ChildProcess;
using test_support::eventually;
using test_support::forget_window_state;
using test_support::window_state_file;
using test_support::window_state_folder;

// The program under test, taken from the folder the test programs are in.
const std::wstring kShellApp = test_support::test_program_folder() + L"shell_app.exe";

// Returns nullopt when the file cannot be opened, so a missing file differs from an empty one.
// Reading in binary keeps the bytes exact for text comparisons.
std::optional<std::string> read_state_file() {
    std::ifstream in(window_state_file(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder is created first, and trunc replaces any earlier content. Binary mode writes the
// bytes unchanged, including "\n" and invalid UTF-8.
void write_state_file(std::string_view text) {
    std::filesystem::create_directories(window_state_folder());
    std::ofstream out(window_state_file(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Screen coordinates of the whole window, frame included.
RECT outer_rect(HWND window) {
    RECT outer{};
    ::GetWindowRect(window, &outer);
    return outer;
}

// The size of the client area, without the frame.
SIZE inner_size(HWND window) {
    RECT client{};
    ::GetClientRect(window, &client);
    return SIZE{client.right - client.left, client.bottom - client.top};
}

// What the frame adds to the inner size, for a window in its normal state.
SIZE frame_size(HWND window) {
    const RECT outer = outer_rect(window);
    const SIZE inner = inner_size(window);
    return SIZE{outer.right - outer.left - inner.cx, outer.bottom - outer.top - inner.cy};
}

// Position is the outer top-left corner but size is the inner area, matching what the file records
// as x/y and width/height.
bool placed_at(HWND window, POINT position, SIZE inner) {
    const RECT outer = outer_rect(window);
    const SIZE now = inner_size(window);
    return outer.left == position.x && outer.top == position.y && now.cx == inner.cx && now.cy == inner.cy;
}

// Used only in failure messages.
std::string describe(HWND window) {
    const RECT outer = outer_rect(window);
    const SIZE inner = inner_size(window);
    return "outer " + std::to_string(outer.left) + "," + std::to_string(outer.top) + " inner " +
           std::to_string(inner.cx) + "x" + std::to_string(inner.cy) +
           (::IsZoomed(window) ? " maximized" : "");
}

// One run of the program, from its start to the end that closing its window
// brings.
class ProgramRun {
public:
    // The program starts at construction, with --no-web-view passed on its command line.
    ProgramRun() : m_child(kShellApp, without_browser()) {}

    // The window `main`, waited for; nullptr when the program never shows it.
    HWND window() {
        // Polls every 20 ms for up to 60 s, and stops early if the program exits.
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end && m_child.running()) {
            for (const HWND window : m_child.visible_windows()) {
                // The buffer holds 15 characters plus the terminator, so a longer title is cut and
                // never equals "Brevix".
                wchar_t title[16] = {};
                ::GetWindowTextW(window, title, 16);
                if (std::wstring_view(title) == L"Brevix") return window;
            }
            std::this_thread::sleep_for(20ms);
        }
        // nullptr when the program exits or 60 s pass without the window.
        return nullptr;
    }

    // Closes the window as the user does; the program must end normally.
    void close(HWND window) {
        // WM_CLOSE is posted as the close button would send it. The program must then exit with
        // code 0 within 60 s, and its output is shown otherwise.
        ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
        EXPECT_EQ(m_child.wait(60s), 0u) << m_child.output();
    }

    [[nodiscard]] std::string output() const { return m_child.output(); }

private:
    static ChildProcess::Options without_browser() {
        ChildProcess::Options options;
        options.arguments = L"--no-web-view";
        return options;
    }

    ChildProcess m_child;
};

// Only the outer top-left corner moves: the flags keep the size, the stacking order and the focus
// unchanged.
void move_to(HWND window, POINT position) {
    ASSERT_TRUE(::SetWindowPos(window, nullptr, position.x, position.y, 0, 0,
                               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
}

void resize_inner(HWND window, SIZE inner) {
    // The outer size is the wanted inner size plus the frame measured now, for example 1000×620
    // with a 16×39 frame gives 1016×659. The window must be in its normal state for this to hold.
    const SIZE frame = frame_size(window);
    ASSERT_TRUE(::SetWindowPos(window, nullptr, 0, 0, inner.cx + frame.cx, inner.cy + frame.cy,
                               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
}

// Posted, not sent, so the change happens later and callers poll for it with eventually.
void system_command(HWND window, WPARAM command) {
    ASSERT_TRUE(::PostMessageW(window, WM_SYSCOMMAND, command, 0));
}

class WindowStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty folder means the system has no roaming application-data folder, and the test
        // stops here.
        ASSERT_FALSE(window_state_folder().empty()) << "no roaming application-data folder";
        // Removes any saved state, so each test starts from the window's default placement.
        forget_window_state();
    }
    // Later tests of the program start from the window's own definition.
    void TearDown() override { forget_window_state(); }

    // One run: the window placed, then the system command, closed once
    // `reached` holds for it.
    template <typename Reached>
    static void place_command_and_close(POINT position, SIZE inner, WPARAM command, Reached reached) {
        // The window is moved before it is resized and must settle at those bounds before the
        // command, so the normal bounds in the file are the ones set here.
        ProgramRun run;
        const HWND window = run.window();
        ASSERT_NE(window, nullptr) << run.output();
        move_to(window, position);
        resize_inner(window, inner);
        ASSERT_TRUE(eventually([&] { return placed_at(window, position, inner); })) << describe(window);
        system_command(window, command);
        ASSERT_TRUE(eventually([&] { return reached(window); })) << describe(window);
        run.close(window);
    }
};

TEST_F(WindowStateTest, TheFileHoldsWhereTheWindowWasClosedAndTheNextRunOpensThere) {
    constexpr POINT kFirst{60, 50};
    constexpr POINT kLast{90, 70};
    constexpr SIZE kInner{1000, 620};
    {
        ProgramRun run;
        const HWND window = run.window();
        ASSERT_NE(window, nullptr) << run.output();
        // Move, resize, then move again: the last move starts from kFirst, so the file should hold
        // 60,50 as prev_x/prev_y and 90,70 as x/y.
        move_to(window, kFirst);
        resize_inner(window, kInner);
        move_to(window, kLast);
        ASSERT_TRUE(eventually([&] { return placed_at(window, kLast, kInner); })) << describe(window);
        // The file is written by the program during this close, so it is read only after the run
        // has ended.
        run.close(window);
    }
    // The last move came from the first position; nothing follows the
    // final brace.
    EXPECT_EQ(read_state_file(),
              "{\n"
              "  \"main\": {\n"
              "    \"width\": 1000,\n"
              "    \"height\": 620,\n"
              "    \"x\": 90,\n"
              "    \"y\": 70,\n"
              "    \"prev_x\": 60,\n"
              "    \"prev_y\": 50,\n"
              "    \"maximized\": false,\n"
              "    \"visible\": true,\n"
              "    \"decorated\": true,\n"
              "    \"fullscreen\": false\n"
              "  }\n"
              "}");

    ProgramRun next;
    const HWND window = next.window();
    ASSERT_NE(window, nullptr) << next.output();
    // The new run must open at the same outer position and inner size it was closed with.
    EXPECT_TRUE(placed_at(window, kLast, kInner)) << describe(window);
    EXPECT_FALSE(::IsZoomed(window));
    next.close(window);
}

TEST_F(WindowStateTest, AMaximizedWindowReopensMaximizedAndKeepsItsNormalBounds) {
    constexpr POINT kNormal{90, 70};
    constexpr SIZE kInner{1000, 620};
    ASSERT_NO_FATAL_FAILURE(place_command_and_close(kNormal, kInner, SC_MAXIMIZE,
                                                    [](HWND window) { return ::IsZoomed(window) != FALSE; }));
    const std::optional<std::string> text = read_state_file();
    ASSERT_TRUE(text);
    // Parsing through the program's own reader checks the fields without depending on the text
    // layout.
    const std::optional<SavedWindowCache> saved = parse_window_state(*text);
    ASSERT_TRUE(saved && saved->contains("main")) << *text;
    const SavedWindowRecord& main = saved->at("main");
    EXPECT_TRUE(main.maximized) << *text;
    // The normal bounds: the size from before, the position left behind by
    // the move that maximizing made.
    EXPECT_EQ(main.width, 1000u) << *text;
    // width and height are the inner size set before maximizing, not the maximized size.
    EXPECT_EQ(main.height, 620u) << *text;
    EXPECT_EQ(main.prev_x, kNormal.x) << *text;
    EXPECT_EQ(main.prev_y, kNormal.y) << *text;

    {
        ProgramRun run;
        const HWND window = run.window();
        ASSERT_NE(window, nullptr) << run.output();
        // The state must be maximized from the start, before the test does anything.
        EXPECT_TRUE(::IsZoomed(window)) << describe(window);
        system_command(window, SC_RESTORE);
        ASSERT_TRUE(eventually([&] { return !::IsZoomed(window); })) << describe(window);
        // Restoring must return the window to the normal bounds it had before the earlier
        // maximize.
        EXPECT_TRUE(eventually([&] { return placed_at(window, kNormal, kInner); })) << describe(window);
        run.close(window);
    }
}

TEST_F(WindowStateTest, AWindowMinimizedAtCloseReopensWithTheBoundsItHadBefore) {
    constexpr POINT kNormal{110, 80};
    constexpr SIZE kInner{960, 600};
    ASSERT_NO_FATAL_FAILURE(place_command_and_close(kNormal, kInner, SC_MINIMIZE,
                                                    [](HWND window) { return ::IsIconic(window) != FALSE; }));
    const std::optional<std::string> text = read_state_file();
    ASSERT_TRUE(text);
    const std::optional<SavedWindowCache> saved = parse_window_state(*text);
    ASSERT_TRUE(saved && saved->contains("main")) << *text;
    const SavedWindowRecord& main = saved->at("main");
    // x and y are the normal position from before minimizing, not where the minimized window sits.
    EXPECT_EQ(main.x, kNormal.x) << *text;
    EXPECT_EQ(main.y, kNormal.y) << *text;
    EXPECT_EQ(main.width, 960u) << *text;
    EXPECT_EQ(main.height, 600u) << *text;
    EXPECT_FALSE(main.maximized) << *text;

    ProgramRun next;
    const HWND window = next.window();
    ASSERT_NE(window, nullptr) << next.output();
    // The window does not reopen minimized; only its earlier normal bounds are reused.
    EXPECT_FALSE(::IsIconic(window));
    EXPECT_TRUE(placed_at(window, kNormal, kInner)) << describe(window);
    next.close(window);
}

// Builds one record under the file's field names, with visible, decorated and fullscreen fixed to
// true, true, false.
json record_json(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y,
                 std::int32_t prev_x, std::int32_t prev_y, bool maximized) {
    return json{{"width", width},
                {"height", height},
                {"x", x},
                {"y", y},
                {"prev_x", prev_x},
                {"prev_y", prev_y},
                {"maximized", maximized},
                {"visible", true},
                {"decorated", true},
                {"fullscreen", false}};
}

// at() throws on a missing field and get() throws on a wrong type, so a malformed record fails the
// test loudly.
SavedWindowRecord as_record(const json& fields) {
    SavedWindowRecord record;
    record.width = fields.at("width").get<std::uint32_t>();
    record.height = fields.at("height").get<std::uint32_t>();
    record.x = fields.at("x").get<std::int32_t>();
    record.y = fields.at("y").get<std::int32_t>();
    record.prev_x = fields.at("prev_x").get<std::int32_t>();
    record.prev_y = fields.at("prev_y").get<std::int32_t>();
    record.maximized = fields.at("maximized").get<bool>();
    record.visible = fields.at("visible").get<bool>();
    record.decorated = fields.at("decorated").get<bool>();
    record.fullscreen = fields.at("fullscreen").get<bool>();
    return record;
}

TEST_F(WindowStateTest, AnyFileLetsTheProgramStartKeepsWhatItCanReadAndIsReplacedByAValidOne) {
    const json other = record_json(640, 480, 1500, 700, 1400, 600, false);
    // Its values follow the same order as the "array form" entry below, so that entry is expected
    // to read back as this record.
    const json tucked_away = record_json(900, 500, -3000, 20, 0, 0, true);
    // A label with a tab, quotes, a backslash and non-ASCII bytes, to check that labels survive
    // escaping when the file is rewritten.
    const std::string odd_label = "tab\t \"quoted\" back\\slash \xC3\xA9";
    const json readable_file = {{"main", record_json(1000, 640, 120, 90, 100, 80, false)}, {"other", other}};

    json with_extras = readable_file;
    with_extras["main"]["zoom"] = 1.5;
    with_extras["main"]["note"] = {{"nested", true}};
    // The same record given as an array in record_json's field order: width, height, x, y, prev_x,
    // prev_y, maximized, visible, decorated, fullscreen.
    with_extras["array form"] = json::array({900, 500, -3000, 20, 0, 0, true, true, true, false});
    with_extras[odd_label] = other;

    json off_screen = readable_file;
    // -40000 on both axes is a position no monitor covers.
    off_screen["main"] = record_json(1000, 640, -40000, -40000, 0, 0, false);

    // nlohmann's default object keeps its keys sorted, so this text is laid out differently from
    // the program's file. The rewrite check later in the loop depends on that difference.
    const std::string readable_text = readable_file.dump(2);

    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file at all
        // none: the opening position is not checked for this case.
        std::optional<POINT> opens_at;
        std::optional<SIZE> opens_with;
        std::map<std::string, json> kept;  // labels besides "main" and their records afterwards
    };
    // The files that cannot be read keep nothing but a new "main". "a position on no monitor"
    // keeps its size but not its position.
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt, std::nullopt, {}},
        {"an empty file", "", std::nullopt, std::nullopt, {}},
        {"not JSON", "\xFF\xFE{ this is not the file }", std::nullopt, std::nullopt, {}},
        {"a record with a negative width",
         R"({"main": {"width": -1000, "height": 640, "x": 120, "y": 90, "prev_x": 0, "prev_y": 0,)"
         R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
         std::nullopt,
         std::nullopt,
         {}},
        {"a file cut short",
         readable_text.substr(0, readable_text.size() / 2),
         std::nullopt,
         std::nullopt,
         {}},
        {"a readable file", readable_text, POINT{120, 90}, SIZE{1000, 640}, {{"other", other}}},
        {"unknown fields and other labels",
         with_extras.dump(),
         POINT{120, 90},
         SIZE{1000, 640},
         {{"other", other}, {"array form", tucked_away}, {odd_label, other}}},
        {"a position on no monitor", off_screen.dump(4), std::nullopt, SIZE{1000, 640}, {{"other", other}}},
    };

    for (const Case& test : cases) {
        // The case name is added to every failure message inside the loop.
        SCOPED_TRACE(test.name);
        // Each case starts with no file, so one case's output cannot feed the next.
        forget_window_state();
        if (test.file) write_state_file(*test.file);

        RECT closed_at{};
        SIZE closed_with{};
        {
            ProgramRun run;
            const HWND window = run.window();
            // A failed ASSERT returns from the whole test, so the remaining cases do not run.
            ASSERT_NE(window, nullptr) << run.output();
            if (test.opens_at) {
                const RECT outer = outer_rect(window);
                EXPECT_EQ(outer.left, test.opens_at->x) << describe(window);
                EXPECT_EQ(outer.top, test.opens_at->y) << describe(window);
            }
            if (test.opens_with) {
                EXPECT_EQ(inner_size(window).cx, test.opens_with->cx) << describe(window);
                EXPECT_EQ(inner_size(window).cy, test.opens_with->cy) << describe(window);
            }
            // Whatever the file held, the window is where the user can see it.
            const RECT outer = outer_rect(window);
            // MONITOR_DEFAULTTONULL returns null for a point on no monitor, so the outer top-left
            // corner must lie on one.
            EXPECT_NE(::MonitorFromPoint(POINT{outer.left, outer.top}, MONITOR_DEFAULTTONULL), nullptr)
                << describe(window);
            // Measured just before closing, to compare with what the program writes.
            closed_at = outer;
            closed_with = inner_size(window);
            run.close(window);
        }

        const std::optional<std::string> text = read_state_file();
        // A file must be written in every case, even when the old one was unreadable.
        ASSERT_TRUE(text) << "no file written";
        // accept only validates the text and does not throw.
        EXPECT_TRUE(json::accept(*text)) << *text;
        const std::optional<SavedWindowCache> saved = parse_window_state(*text);
        ASSERT_TRUE(saved) << *text;
        // Written in the program's layout, which reads back to the same text.
        EXPECT_EQ(*text, write_window_state(*saved));
        // Fields the program does not know, such as "zoom", are dropped when the file is
        // rewritten.
        EXPECT_EQ(text->find("zoom"), std::string::npos) << *text;

        std::set<std::string> labels;
        for (const auto& [label, record] : *saved)
            labels.insert(label);
        // "main" is always expected, plus the labels this case keeps.
        std::set<std::string> expected_labels{"main"};
        for (const auto& [label, record] : test.kept)
            expected_labels.insert(label);
        EXPECT_EQ(labels, expected_labels) << *text;

        if (saved->contains("main")) {
            const SavedWindowRecord& main = saved->at("main");
            // x and y are the outer position, while width and height are the inner size measured
            // at close.
            EXPECT_EQ(main.x, closed_at.left) << *text;
            EXPECT_EQ(main.y, closed_at.top) << *text;
            EXPECT_EQ(main.width, static_cast<std::uint32_t>(closed_with.cx)) << *text;
            EXPECT_EQ(main.height, static_cast<std::uint32_t>(closed_with.cy)) << *text;
            EXPECT_FALSE(main.maximized) << *text;
        }
        // Each kept label must read back field by field equal to what the case wrote, whether it
        // was given as an object or as the array form.
        for (const auto& [label, record] : test.kept) {
            const auto found = saved->find(label);
            ASSERT_NE(found, saved->end()) << label;
            EXPECT_EQ(found->second, as_record(record)) << label;
        }
    }
}

TEST_F(WindowStateTest, TheFolderIsTheRoamingKnownFolderWithTheIdentifierAndIsMadeWhenMissing) {
    const std::filesystem::path folder = window_state_folder();
    std::error_code error;
    // The error_code overload reports failure without throwing. A folder that is already missing
    // is no error.
    std::filesystem::remove_all(folder, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_FALSE(std::filesystem::exists(folder));

    ProgramRun run;
    const HWND window = run.window();
    ASSERT_NE(window, nullptr) << run.output();
    run.close(window);

    // The program must create the folder itself when it is missing.
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    const std::optional<std::string> text = read_state_file();
    ASSERT_TRUE(text) << "no file in " << folder;
    const std::optional<SavedWindowCache> saved = parse_window_state(*text);
    ASSERT_TRUE(saved) << *text;
    // "main" is present, showing the file holds the state of the window that was just closed.
    EXPECT_TRUE(saved->contains("main")) << *text;
}

}  // namespace
}  // namespace brevix::shell

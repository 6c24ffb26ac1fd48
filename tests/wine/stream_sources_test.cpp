/*
 * Tests the single-line JSON document that stream_sources builds from a test host, with members
 * gstreamer, windows, monitors, apps and selfPid in that order. The sources helper makes a fresh
 * Streamer and EventQueue for each call, checks the raw text, then parses it. Searching is done by
 * window_by_hwnd and lists_app, which scan the windows and apps arrays. The tests start helper
 * programs or open windows of their own before taking the document, so that both inclusion and
 * exclusion can be seen.
 */
#include <gtest/gtest.h>

#include "stream/commands.hpp"
#include "stream/gstreamer.hpp"
#include "stream_support.hpp"

namespace brevix::stream {
namespace {

using namespace testing;

// The text must start with the gstreamer member and hold no line feed before it is parsed; a parse
// failure throws out of the test.
nlohmann::json sources() {
    auto streamer = std::make_shared<Streamer>();
    auto host = make_test_host(streamer, std::make_shared<EventQueue>(), test_programs_dir());
    const std::string text = stream_sources(host);
    EXPECT_TRUE(text.starts_with(R"({"gstreamer":)")) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    return nlohmann::json::parse(text);
}

// The returned pointer points into document, so it is only valid while that document lives;
// nullptr means no entry has that hwnd.
const nlohmann::json* window_by_hwnd(const nlohmann::json& document, const nlohmann::json& hwnd) {
    for (const auto& window : document["windows"]) {
        if (window["hwnd"] == hwnd) return &window;
    }
    return nullptr;
}

bool lists_app(const nlohmann::json& document, DWORD pid) {
    for (const auto& app : document["apps"]) {
        if (app["pid"] == pid) return true;
    }
    return false;
}

TEST(StreamSources, WindowsOfOtherProgramsThatQualify) {
    // The helper's first output line is a JSON object that maps each window name to its handle
    // value.
    ChildProcess helper(test_programs_dir() / L"test_windows.exe", L"brevix-sources-test");
    const nlohmann::json handles = nlohmann::json::parse(helper.first_line());

    // A window of the program's own process never counts.
    const HWND own =
        ::CreateWindowExW(0, L"STATIC", L"brevix-sources-test own", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                          100, 100, nullptr, nullptr, nullptr, nullptr);
    // The document is taken while the test's own visible window still exists, so its absence below
    // shows that it was excluded rather than already gone.
    const nlohmann::json document = sources();
    ::DestroyWindow(own);

    for (const char* name :
         {"visible", "special", "minimized", "program_manager_blank", "program_manager_case"}) {
        SCOPED_TRACE(name);
        const nlohmann::json* window = window_by_hwnd(document, handles[name]);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ((*window)["pid"], helper.pid());
        EXPECT_EQ((*window)["appPid"], helper.pid());
        EXPECT_EQ((*window)["exe"], "test_windows.exe");
        // Only the window named "minimized" may carry true; every other qualifying window must
        // report false.
        EXPECT_EQ((*window)["minimized"], std::string(name) == "minimized");
    }
    // These windows exist in the helper but must be left out of windows.
    for (const char* name : {"tool", "owned", "hidden", "untitled", "program_manager"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(window_by_hwnd(document, handles[name]), nullptr);
    }
    EXPECT_EQ((*window_by_hwnd(document, handles["visible"]))["title"], "brevix-sources-test visible");
    EXPECT_EQ((*window_by_hwnd(document, handles["special"]))["title"],
              "brevix-sources-test tab\t\"quoted\" slash/ \xC3\xA9\xE2\x82\xAC");
    // Handles are compared as integers, so the HWND is converted to the same numeric form.
    EXPECT_EQ(window_by_hwnd(document, reinterpret_cast<std::uintptr_t>(own)), nullptr);
    for (const auto& window : document["windows"])
        EXPECT_NE(window["pid"], ::GetCurrentProcessId());

    // The helper's five windows make one program.
    int entries = 0;
    for (const auto& app : document["apps"]) {
        if (app["pid"] == helper.pid()) {
            ++entries;
            EXPECT_EQ(app["exe"], "test_windows.exe");
        }
    }
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(lists_app(document, ::GetCurrentProcessId()));
    EXPECT_EQ(document["selfPid"], ::GetCurrentProcessId());
}

TEST(StreamSources, DocumentKeepsItsMemberOrder) {
    auto host =
        make_test_host(std::make_shared<Streamer>(), std::make_shared<EventQueue>(), test_programs_dir());
    const std::string text = stream_sources(host);
    std::size_t last = 0;
    // find returns the first match, and each key must appear at or after the previous one; for
    // example, windows before monitors before apps.
    for (const char* key :
         {R"("gstreamer":)", R"(,"windows":[)", R"(],"monitors":[)", R"(],"apps":[)", R"(],"selfPid":)"}) {
        SCOPED_TRACE(key);
        const auto at = text.find(key);
        ASSERT_NE(at, std::string::npos);
        EXPECT_GE(at, last);
        last = at;
    }
    const nlohmann::json document = nlohmann::json::parse(text);
    // gstreamer is a boolean that matches whether a GStreamer bin is found for the same programs
    // folder.
    EXPECT_EQ(document["gstreamer"], find_gstreamer_bin(test_programs_dir().wstring()).has_value());
}

// Xvfb gives Wine one screen: one monitor, the primary one, of the screen's
// size. The ordering of several monitors is covered by the unit tests.
TEST(StreamSources, MonitorsWithThePrimaryFirst) {
    const nlohmann::json monitors = sources()["monitors"];
    ASSERT_FALSE(monitors.empty());
    EXPECT_EQ(monitors[0]["primary"], true);
    int primaries = 0;
    for (const auto& monitor : monitors) {
        primaries += monitor["primary"].get<bool>();
        const std::string name = monitor["name"];
        EXPECT_FALSE(name.empty());
        // A raw device path prefix must have been stripped from the name.
        EXPECT_FALSE(name.starts_with("\\\\.\\")) << name;
        EXPECT_EQ(name.find('\0'), std::string::npos);
        EXPECT_GT(monitor["width"].get<int>(), 0);
        EXPECT_GT(monitor["height"].get<int>(), 0);
        EXPECT_NE(monitor["handle"].get<std::uint64_t>(), 0u);
    }
    EXPECT_EQ(primaries, 1);
    // With one screen, the primary monitor's size equals the system screen metrics.
    EXPECT_EQ(monitors[0]["width"], ::GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(monitors[0]["height"], ::GetSystemMetrics(SM_CYSCREEN));
}

TEST(StreamSources, KnownProgramsWithoutWindowsAreListedByTheirRoot) {
    TempDir dir;
    // The three copies share one program, so only their file names decide which one is listed.
    fs::copy_file(test_programs_dir() / L"idle_process.exe", dir / L"Spotify.exe");
    fs::copy_file(test_programs_dir() / L"idle_process.exe", dir / L"spotify.exe.bak");
    fs::copy_file(test_programs_dir() / L"idle_process.exe", dir / L"notes.exe");
    {
        ChildProcess spotify(dir / L"Spotify.exe", L"child");
        // Spotify.exe starts a child of the same program and reports its pid; the child must not
        // appear as a separate app.
        const DWORD child = nlohmann::json::parse(spotify.first_line())["child"];
        ASSERT_NE(child, 0u);
        ChildProcess backup(dir / L"spotify.exe.bak");
        ChildProcess notes(dir / L"notes.exe");

        const nlohmann::json document = sources();
        EXPECT_TRUE(lists_app(document, spotify.pid()));
        EXPECT_FALSE(lists_app(document, child));
        EXPECT_FALSE(lists_app(document, backup.pid()));
        EXPECT_FALSE(lists_app(document, notes.pid()));
        for (const auto& app : document["apps"]) {
            if (app["pid"] == spotify.pid()) {
                // exe keeps the file name's own letter case.
                EXPECT_EQ(app["exe"], "Spotify.exe");
            }
        }
    }
    // The copies must have ended before their folder goes.
    ::Sleep(200);
}

}  // namespace
}  // namespace brevix::stream

/*
 * Checks how capture sources are gathered and written as one JSON document of windows, monitors
 * and programs. A window's program is its root process, found by climbing a process table that
 * maps each pid to its parent pid and executable name for as long as the parent runs the same
 * executable. list_apps keeps one entry per root, drops the shell's own process, writes each
 * window's app_pid and adds running roots of known executables. Monitor names are cut from
 * fixed-width wide fields, and primary monitors are moved to the front.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "stream/capture_sources.hpp"

namespace brevix::stream {
namespace {

// Builds a wide string from raw code units, so zeros and lone surrogates such as 0xD800 can go
// anywhere.
WideString units(std::initializer_list<unsigned> values) {
    WideString text;
    for (const unsigned v : values)
        text += static_cast<WideChar>(v);
    return text;
}

// Pads the text with zeros to a fixed width, 32 by default, as a fixed-size name field would hold
// it.
WideString field_of(std::string_view ascii, std::size_t size = 32) {
    WideString field(ascii.begin(), ascii.end());
    field.resize(size, WideChar{0});
    return field;
}

// hwnd is 100 plus the pid, and app_pid starts equal to pid, so any change list_apps makes to it
// shows.
CaptureWindow window(std::uint32_t pid, std::string exe = "") {
    CaptureWindow w;
    w.hwnd = 100 + pid;
    w.title = "t";
    w.exe = std::move(exe);
    w.pid = pid;
    w.app_pid = pid;
    return w;
}

TEST(StreamCaptureSources, EmptyDocumentKeepsMemberOrder) {
    CaptureSources sources;
    sources.self_pid = 4242;
    // Members come in a fixed order even when every list is empty.
    EXPECT_EQ(write_capture_sources(sources),
              R"({"gstreamer":false,"windows":[],"monitors":[],"apps":[],"selfPid":4242})");
}

TEST(StreamCaptureSources, DocumentWritesRecordsInDeclaredOrder) {
    CaptureSources sources;
    sources.gstreamer = true;
    CaptureWindow w;
    w.hwnd = std::numeric_limits<std::uint64_t>::max();
    w.title = "a\tb\nc\x1b\"d\"/\x7f\\";
    w.exe = "Spotify.exe";
    w.pid = std::numeric_limits<std::uint32_t>::max();
    w.app_pid = 0;
    w.minimized = true;
    sources.windows = {w};
    sources.monitors = {{0, "DISPLAY1", -800, std::numeric_limits<std::int32_t>::min(), true}};
    sources.apps = {{7, ""}, {8, "\xC3\xA9.exe"}};
    sources.self_pid = 1;
    EXPECT_EQ(
        write_capture_sources(sources),
        R"({"gstreamer":true,"windows":[{"hwnd":18446744073709551615,"title":"a\tb\nc\u001b\"d\"/)"
        "\x7f"
        R"(\\","exe":"Spotify.exe","pid":4294967295,"appPid":0,"minimized":true}],)"
        R"("monitors":[{"handle":0,"name":"DISPLAY1","width":-800,"height":-2147483648,"primary":true}],)"
        R"("apps":[{"pid":7,"exe":""},{"pid":8,"exe":")"
        "\xC3\xA9"
        R"(.exe"}],"selfPid":1})");
}

TEST(StreamCaptureSources, RootClimbsWhileTheParentRunsTheSameExecutable) {
    const ProcessTable table = {
        {10, {1, "explorer.exe"}},
        {20, {10, "Discord.exe"}},
        {21, {20, "DISCORD.EXE"}},
        {22, {21, "discord.exe"}},
        {30, {20, "helper.exe"}},
        {40, {99, "orphan.exe"}},
        {50, {50, "self.exe"}},
        {60, {61, "\xC3\x89t\xC3\xA9.exe"}},
        {61, {1, "\xC3\xA9t\xC3\xA9.exe"}},
        {70, {71, "loop.exe"}},
        {71, {70, "loop.exe"}},
    };
    // Pairs of start pid and expected root: 22 climbs to 21 and then 20, whose names differ only
    // in ASCII case, and stops there because 10 runs another executable; a missing parent (40), a
    // process that is its own parent (50), an unknown pid and a parent whose name differs in
    // non-ASCII bytes (60) each end at their start.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {22, 20}, {21, 20}, {20, 20},       {30, 30}, {40, 40},
        {50, 50}, {60, 60}, {12345, 12345}, {70, 70}, {71, 71},
    };
    // 70 and 71 name each other as parent, and both stay put; a climb capped at 32 steps between
    // them would also land on its start, since 32 is even.
    for (const auto& [pid, root] : cases) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(app_root_pid(table, pid), root);
    }
    EXPECT_EQ(app_root_pid({}, 5), 5u);
}

TEST(StreamCaptureSources, RootClimbStopsAfter32Generations) {
    // 40 processes of one executable, each the child of the next.
    ProcessTable table;
    // Process n has parent n+1, so from 1 the 32-step cap stops at 33, and from 8 the 32 steps end
    // at 40, the last process in the table.
    for (std::uint32_t pid = 1; pid <= 40; ++pid)
        table[pid] = {pid + 1, "chain.exe"};
    EXPECT_EQ(app_root_pid(table, 1), 33u);
    EXPECT_EQ(app_root_pid(table, 8), 40u);
}

TEST(StreamCaptureSources, KnownExecutablesLowerCaseByUnicode) {
    // Matching is on the whole name after Unicode lower-casing, so a suffix, a missing .exe, a
    // different last letter and the empty name all fail.
    const std::pair<const char*, bool> cases[] = {
        {"Spotify.exe", true},
        {"DISCORDCANARY.EXE", true},
        {"TEAMSPEA\xE2\x84\xAA.EXE", true},  // Kelvin sign
        {"ms-teams.exe", true},
        {"ts3client_win64.exe", true},
        {"spotify.exe.bak", false},
        {"spotify", false},
        {"\xC4\xB0spotify.exe", false},  // dotted capital I lower-cases to two characters
        {"spotify.ex\xC3\xA9", false},
        {"", false},
    };
    for (const auto& [name, known] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(is_known_app_executable(name), known);
    }
}

TEST(StreamCaptureSources, WindowsGiveOneProgramPerRoot) {
    const ProcessTable table = {
        {100, {1, "chrome.exe"}},  {101, {100, "chrome.exe"}},      {102, {100, "chrome.exe"}},
        {200, {1, "notepad.exe"}}, {300, {1, "from-snapshot.exe"}},
    };
    // Roots come out in order of first appearance: 200, then 100 for 101, while 102 and the later
    // 200s add nothing; 300 has no exe on its window and takes its name from the table, and 400 is
    // in no table and keeps an empty name.
    std::vector<CaptureWindow> windows = {window(200, "notepad.exe"),
                                          window(200, "notepad.exe"),
                                          window(101, "chrome.exe"),
                                          window(102, "chrome.exe"),
                                          window(200, "notepad.exe"),
                                          window(300),
                                          window(400)};
    const auto apps = list_apps(windows, table, 9999);
    ASSERT_EQ(apps.size(), 4u);
    EXPECT_EQ(apps[0].pid, 200u);
    EXPECT_EQ(apps[0].exe, "notepad.exe");
    EXPECT_EQ(apps[1].pid, 100u);
    EXPECT_EQ(apps[1].exe, "chrome.exe");
    EXPECT_EQ(apps[2].pid, 300u);
    EXPECT_EQ(apps[2].exe, "from-snapshot.exe");
    EXPECT_EQ(apps[3].pid, 400u);
    EXPECT_EQ(apps[3].exe, "");
    EXPECT_EQ(windows[2].pid, 101u);
    EXPECT_EQ(windows[2].app_pid, 100u);
    EXPECT_EQ(windows[3].app_pid, 100u);
    EXPECT_EQ(windows[6].app_pid, 400u);
}

TEST(StreamCaptureSources, OwnProcessIsNeverAProgram) {
    const ProcessTable table = {
        {7, {1, "spotify.exe"}},
        {8, {7, "spotify.exe"}},
    };
    std::vector<CaptureWindow> windows = {window(8, "spotify.exe")};
    // Pid 7 is the shell's own process and the root of window 8, so no program is listed, though
    // the window stays and still gets its app_pid.
    EXPECT_TRUE(list_apps(windows, table, 7).empty());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].app_pid, 7u);
}

TEST(StreamCaptureSources, RunningKnownRootsJoinThePrograms) {
    const ProcessTable table = {
        {10, {1, "Spotify.exe"}},
        {11, {10, "Spotify.exe"}},
        {20, {1, "spotify.exe.bak"}},
        {30, {1, "spotify"}},
        {40, {1, "TEAMSPEA\xE2\x84\xAA.EXE"}},
        {50, {1, "Discord.exe"}},
        {60, {1, "notepad.exe"}},
    };
    std::vector<CaptureWindow> windows = {window(50, "Discord.exe")};
    // Besides the window's 50, the known roots 10 and 40 join; 11 climbs to 10 and adds nothing,
    // and the other names are not known executables.
    auto apps = list_apps(windows, table, 1);
    // The first pass's programs come first; the order of the rest is free.
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].pid, 50u);
    std::sort(apps.begin() + 1, apps.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    EXPECT_EQ(apps[1].pid, 10u);
    EXPECT_EQ(apps[1].exe, "Spotify.exe");
    EXPECT_EQ(apps[2].pid, 40u);
    EXPECT_EQ(apps[2].exe, "TEAMSPEA\xE2\x84\xAA.EXE");
}

TEST(StreamCaptureSources, MonitorNamesLoseTrailingZerosAndLeadingPrefixes) {
    const struct {
        WideString field;
        std::string name;
    } cases[] = {
        {field_of(R"(\\.\DISPLAY1)"), "DISPLAY1"},
        {field_of(R"(\\.\\\.\DISPLAY2)"), "DISPLAY2"},
        {field_of(R"(DISPLAY\\.\3)"), R"(DISPLAY\\.\3)"},
        {field_of("DISPLAY4"), "DISPLAY4"},
        {field_of(""), ""},
        {field_of(R"(\\.\ABCDEFGHIJKLMNOPQRSTUVWXYZ01)"), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01"},
        {units({'A', 0, 'B', 0, 0}), std::string("A\0B", 3)},
        {units({'\\', '\\', '.', '\\', 'D', 0xD800, 0}), "D\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(monitor_name(c.field), c.name);
    }
}

TEST(StreamCaptureSources, PrimaryMonitorsComeFirstStably) {
    const auto names = [](std::vector<CaptureMonitor> monitors) {
        // order_monitors sorts in place, so the lambda takes its vector by value and returns the
        // names in their new order.
        order_monitors(monitors);
        std::string order;
        for (const auto& m : monitors)
            order += m.name;
        return order;
    };
    EXPECT_EQ(names({{1, "A", 1, 1, false}, {2, "B", 1, 1, true}, {3, "C", 1, 1, false}}), "BAC");
    EXPECT_EQ(names({{1, "A", 1, 1, false}, {2, "B", 1, 1, false}, {3, "C", 1, 1, false}}), "ABC");
    // Primaries move to the front, and equal ones keep their relative order, as A before C shows.
    EXPECT_EQ(names({{1, "A", 1, 1, true}, {2, "B", 1, 1, false}, {3, "C", 1, 1, true}}), "ACB");
}

TEST(StreamCaptureSources, SnapshotNamesStopAtTheFirstZero) {
    EXPECT_EQ(up_to_first_zero(field_of("a.exe", 260)).size(), 5u);
    const WideString full(260, WideChar('x'));
    EXPECT_EQ(up_to_first_zero(full).size(), 260u);
}

}  // namespace
}  // namespace brevix::stream

// Room links and second starts between real processes: room_app.exe is the
// program's own start-up routine with its facilities, callbacks and set-up
// hook, in a real window whose web view only remembers addresses; it reports
// what happens on standard error (see the program). The guard's mutex, its
// hidden window and the WM_COPYDATA hand-over are the system's own.
#include <winsock2.h>
//
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "context/application_config.hpp"
#include "context/locations.hpp"
#include "platform/win32/handle.hpp"
#include "shell/win_text.hpp"
#include "support/child_process.hpp"
#include "support/page_server.hpp"
#include "support/single_instance_guard.hpp"

namespace brevix::shell {
namespace {

using namespace std::chrono_literals;
using test_support::guard_owner;
using test_support::kGuardClass;
using test_support::kGuardMutex;
using test_support::kGuardTitle;
using win32::UniqueHandle;

std::wstring test_folder() {
    return test_support::test_program_folder();
}

const std::wstring kRoomApp = test_folder() + L"room_app.exe";
const std::string kFrontEnd(context::k_front_end_location);

// The folder without its final separator, as the process reports it.
std::wstring without_final_separator(std::wstring folder) {
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

// One start of room_app.exe (or another program), its standard error read
// line by line.
class Instance : public test_support::ChildProcess {
public:
    explicit Instance(const std::wstring& arguments, const std::wstring& folder = {},
                      const std::map<std::wstring, std::wstring>& variables = {},
                      const std::wstring& program = kRoomApp)
        : ChildProcess(program, {arguments, folder, variables}) {
        if (!started()) ADD_FAILURE() << "cannot start " << narrow(program) << ", error " << start_error();
    }

    // The window `main` once the instance handles messages; nullptr when it
    // never gets there.
    HWND ready(std::chrono::milliseconds limit = 90s) {
        if (!wait_until(
                [](const std::vector<std::string>& lines) { return find(lines, "ready ") != nullptr; },
                limit))
            return nullptr;
        return main_window();
    }

    [[nodiscard]] HWND main_window() const {
        const std::vector<std::string> all = lines();
        const std::string* line = find(all, "ready ");
        if (line == nullptr) return nullptr;
        return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(line->substr(6), nullptr, 16)));
    }
};

std::string hand_over_line(const std::string& folder, const std::vector<std::string>& arguments) {
    return "hand-over " + nlohmann::json{{"folder", folder}, {"arguments", arguments}}.dump();
}

// What the first instance reports for one hand-over: the callback's
// arguments; for a room link the navigation, the window brought forward by
// the room-link handler and the announced event; then the window brought
// forward by the callback.
std::vector<std::string> expected_hand_over(const std::string& folder,
                                            const std::vector<std::string>& arguments,
                                            const std::optional<std::string>& navigation) {
    std::vector<std::string> lines{hand_over_line(folder, arguments)};
    if (navigation) {
        lines.push_back("navigate " + *navigation);
        lines.push_back("unminimize");
        lines.push_back("focus");
        lines.push_back("event " + nlohmann::json::array({arguments.at(1)}).dump());
    }
    lines.push_back("unminimize");
    lines.push_back("focus");
    return lines;
}

std::vector<std::string> lines_after(const std::vector<std::string>& lines, std::size_t count) {
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size())), lines.end()};
}

class RoomLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing of an earlier test may still hold the guard.
        ASSERT_EQ(guard_owner(), 0u) << "a first instance is still running";
    }
};

TEST_F(RoomLinkTest, ASecondStartHandsOverItsRoomLinkAndTheFirstGoesToTheRoom) {
    Instance first(L"");
    ASSERT_TRUE(first.started());
    const HWND main = first.ready();
    ASSERT_NE(main, nullptr) << first.output();
    EXPECT_EQ(guard_owner(), first.pid());

    ::ShowWindow(main, SW_MINIMIZE);
    ASSERT_TRUE(first.wait_until([&](const auto&) { return ::IsIconic(main) != FALSE; }, 10s));
    const std::size_t before = first.lines().size();

    const std::wstring folder = without_final_separator(test_folder());
    Instance second(L"varizidavi://join?room=abc#x", folder);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(60s), 0u) << second.output();
    // It ended in the guard's set-up: no window, no later facility.
    EXPECT_EQ(second.output(), "");

    const std::vector<std::string> expected = expected_hand_over(
        narrow(folder), {narrow(kRoomApp), "varizidavi://join?room=abc#x"}, kFrontEnd + "?room=abc#x");
    EXPECT_TRUE(
        first.wait_until([&](const auto& lines) { return lines.size() >= before + expected.size(); }));
    EXPECT_EQ(lines_after(first.lines(), before), expected);

    EXPECT_TRUE(first.wait_until([&](const auto&) { return !::IsIconic(main); }, 10s));
    EXPECT_TRUE(first.wait_until([&](const auto&) { return ::GetForegroundWindow() == main; }, 10s))
        << "foreground: " << ::GetForegroundWindow();
}

TEST_F(RoomLinkTest, AStartLinkNavigatesOnceTheWindowExists) {
    Instance first(L"VARIZIDAVI://join?room=start#here");
    ASSERT_TRUE(first.started());
    ASSERT_NE(first.ready(), nullptr) << first.output();
    const std::vector<std::string> lines = first.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with("window main ")) << first.output();
    EXPECT_TRUE(lines.back().starts_with("ready ")) << first.output();
    // Read once by the set-up hook, between the window and the ready event;
    // the facility's own raise at its set-up found no listener.
    const std::string navigation = "navigate " + kFrontEnd + "?room=start#here";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), navigation), 1) << first.output();
    const auto at = std::find(lines.begin(), lines.end(), navigation);
    ASSERT_GE(std::distance(at, lines.end()), 3) << first.output();
    EXPECT_EQ(std::vector<std::string>(at + 1, at + 3), (std::vector<std::string>{"unminimize", "focus"}));
    EXPECT_EQ(Instance::find(lines, "event "), nullptr) << first.output();
    EXPECT_EQ(Instance::find(lines, "hand-over "), nullptr) << first.output();
    EXPECT_EQ(guard_owner(), first.pid());
}

TEST_F(RoomLinkTest, TheProgramItselfHandsOverAsTheFirstInstanceExpects) {
    Instance first(L"");
    ASSERT_NE(first.ready(), nullptr) << first.output();
    const std::size_t before = first.lines().size();
    const std::wstring folder = without_final_separator(test_folder());
    const std::wstring program = test_folder() + L"..\\brevix.exe";
    Instance second(L"varizidavi://join?room=real", folder, {}, program);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(60s), 0u) << second.output();
    EXPECT_EQ(second.output(), "");
    const std::vector<std::string> expected = expected_hand_over(
        narrow(folder), {narrow(program), "varizidavi://join?room=real"}, kFrontEnd + "?room=real");
    EXPECT_TRUE(
        first.wait_until([&](const auto& lines) { return lines.size() >= before + expected.size(); }));
    EXPECT_EQ(lines_after(first.lines(), before), expected);
}

// Sends a copy-data message as any process of the session could.
LRESULT send_copy_data(HWND window, ULONG_PTR id, const void* data, DWORD size) {
    COPYDATASTRUCT copy{id, size, const_cast<void*>(data)};
    return ::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
}

TEST_F(RoomLinkTest, HandOversArriveAsTheyWereSent) {
    Instance first(L"");
    ASSERT_TRUE(first.started());
    ASSERT_NE(first.ready(), nullptr) << first.output();
    const HWND guard = ::FindWindowW(kGuardClass.c_str(), kGuardTitle.c_str());
    ASSERT_NE(guard, nullptr);

    const std::wstring plain_folder = without_final_separator(test_folder());
    // A folder name beyond ASCII arrives as its UTF-8 text.
    const std::wstring accented_folder = test_folder() + L"r\u00E9union \u00FC";
    ::CreateDirectoryW(accented_folder.c_str(), nullptr);
    const std::string exe = narrow(kRoomApp);

    struct Row {
        const char* name;
        // A start of the program with these arguments, from this folder...
        std::optional<std::wstring> arguments;
        std::wstring folder;
        // ... or a message sent straight to the guard's window.
        ULONG_PTR id = 1542;
        std::string data;
        // What arrives: none when the message is not a hand-over.
        std::optional<std::pair<std::string, std::vector<std::string>>> hand_over;
        std::optional<std::string> navigation;
    };
    using namespace std::string_literals;
    const std::vector<Row> rows = {
        {"no argument", L"", plain_folder, 0, "", std::pair{narrow(plain_folder), std::vector{exe}},
         std::nullopt},
        {"room link from a folder beyond ASCII", L"varizidavi://join?room=t", accented_folder, 0, "",
         std::pair{narrow(accented_folder), std::vector{exe, "varizidavi://join?room=t"s}},
         kFrontEnd + "?room=t"},
        {"two arguments", L"varizidavi://join?room=a b", plain_folder, 0, "",
         std::pair{narrow(plain_folder), std::vector{exe, "varizidavi://join?room=a"s, "b"s}}, std::nullopt},
        {"an argument holding a bar", L"\"varizidavi://join?room=a|b\"", plain_folder, 0, "",
         std::pair{narrow(plain_folder), std::vector{exe, "varizidavi://join?room=a"s, "b"s}}, std::nullopt},
        {"an empty argument", L"\"\"", plain_folder, 0, "",
         std::pair{narrow(plain_folder), std::vector{exe, ""s}}, std::nullopt},
        {"another identifier",
         std::nullopt,
         {},
         1541,
         "w|" + exe + "|varizidavi://join?room=no\0"s,
         std::nullopt,
         std::nullopt},
        {"another identifier in the upper half",
         std::nullopt,
         {},
         (ULONG_PTR{1} << 32) | 1542,
         "w|" + exe + "|varizidavi://join?room=no\0"s,
         std::nullopt,
         std::nullopt},
        // As a start whose working folder could not be read sends it, and
        // without the NUL: the text ends with the data.
        {"an empty folder and no NUL",
         std::nullopt,
         {},
         1542,
         "|" + exe + "|varizidavi://join?room=z",
         std::pair{""s, std::vector{exe, "varizidavi://join?room=z"s}},
         kFrontEnd + "?room=z"},
        {"text after the NUL",
         std::nullopt,
         {},
         1542,
         "w|" + exe + "\0|varizidavi://join?room=no"s,
         std::pair{"w"s, std::vector{exe}},
         std::nullopt},
        {"no data at all",
         std::nullopt,
         {},
         1542,
         "",
         std::pair{""s, std::vector<std::string>{}},
         std::nullopt},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = first.lines().size();
        if (row.arguments) {
            Instance second(*row.arguments, row.folder);
            ASSERT_TRUE(second.started());
            EXPECT_EQ(second.wait(60s), 0u) << second.output();
            EXPECT_EQ(second.output(), "");
        } else {
            EXPECT_EQ(send_copy_data(guard, row.id, row.data.empty() ? nullptr : row.data.data(),
                                     static_cast<DWORD>(row.data.size())),
                      1);
        }
        std::vector<std::string> expected;
        if (row.hand_over)
            expected = expected_hand_over(row.hand_over->first, row.hand_over->second, row.navigation);
        if (expected.empty()) {
            // The window procedure has returned; whatever it said is on its way.
            std::this_thread::sleep_for(500ms);
        } else {
            EXPECT_TRUE(first.wait_until(
                [&](const auto& lines) { return lines.size() >= before + expected.size(); }, 30s));
            std::this_thread::sleep_for(200ms);
        }
        EXPECT_EQ(lines_after(first.lines(), before), expected);
    }
    ::RemoveDirectoryW(accented_folder.c_str());
}

TEST_F(RoomLinkTest, TwoStartsAtOnceMakeExactlyOneFirstInstance) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::wstring folder = without_final_separator(test_folder());
        Instance a(L"varizidavi://join?room=a", folder);
        Instance b(L"varizidavi://join?room=b", folder);
        ASSERT_TRUE(a.started() && b.started());
        // Each either hands over and ends, or gets its window.
        const auto settled = [](Instance& instance) {
            return instance.wait_until(
                [&](const auto& lines) {
                    return !instance.running() || Instance::find(lines, "ready ") != nullptr;
                },
                90s);
        };
        ASSERT_TRUE(settled(a)) << a.output();
        ASSERT_TRUE(settled(b)) << b.output();

        const DWORD owner = guard_owner();
        ASSERT_TRUE(owner == a.pid() || owner == b.pid()) << owner;
        Instance& first = owner == a.pid() ? a : b;
        Instance& other = owner == a.pid() ? b : a;
        const std::string other_link = &other == &a ? "varizidavi://join?room=a" : "varizidavi://join?room=b";
        if (other.running()) {
            // Unguarded: the window was not there yet when it looked.
            EXPECT_NE(other.main_window(), nullptr);
            EXPECT_EQ(Instance::find(first.lines(), "hand-over "), nullptr) << first.output();
            GTEST_LOG_(INFO) << "the other start runs unguarded";
        } else {
            EXPECT_EQ(other.wait(0ms), 0u);
            EXPECT_TRUE(first.wait_until([&](const auto& lines) {
                return Instance::find(
                           lines, hand_over_line(narrow(folder), {narrow(kRoomApp), other_link})) != nullptr;
            }));
        }
    }
}

TEST_F(RoomLinkTest, AMutexWithoutItsWindowMakesLaterStartsUnguarded) {
    UniqueHandle held(::CreateMutexW(nullptr, TRUE, kGuardMutex.c_str()));
    ASSERT_TRUE(held.valid());
    {
        Instance unguarded(L"");
        ASSERT_NE(unguarded.ready(), nullptr) << unguarded.output();
        EXPECT_EQ(guard_owner(), 0u);

        // The mutex outlives its creator while an unguarded instance runs.
        ::ReleaseMutex(held.get());
        held.reset();
        Instance later(L"varizidavi://join?room=u");
        ASSERT_NE(later.ready(), nullptr) << later.output();
        EXPECT_EQ(guard_owner(), 0u);
        EXPECT_NE(Instance::find(later.lines(), "navigate " + kFrontEnd + "?room=u"), nullptr)
            << later.output();
        EXPECT_EQ(Instance::find(unguarded.lines(), "hand-over "), nullptr) << unguarded.output();
    }
    // With every holder gone, the next start is the first instance again.
    Instance first(L"");
    ASSERT_NE(first.ready(), nullptr) << first.output();
    EXPECT_EQ(guard_owner(), first.pid());
}

// Serves one page for every path, which reports the address it is loaded
// at (fragment included) to "/seen"; keeps those reports.
class ReportingPageServer {
public:
    ReportingPageServer() : m_server([this](const std::string& target) { return answer(target); }) {}

    [[nodiscard]] std::string root() const { return m_server.root(); }

    [[nodiscard]] bool seen(const std::string& address) const {
        const std::lock_guard lock(m_mutex);
        return std::find(m_seen.begin(), m_seen.end(), address) != m_seen.end();
    }
    [[nodiscard]] std::vector<std::string> all_seen() const {
        const std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    static std::string decoded(std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    test_support::PageAnswer answer(const std::string& target) {
        static constexpr std::string_view kPage =
            "<!doctype html><html><head><title>Room</title><script>"
            "fetch('/seen?' + encodeURIComponent(location.href));"
            "</script></head><body>room</body></html>";
        test_support::PageAnswer page{200, std::string(kPage), "Cache-Control: no-store\r\n"};
        if (target.starts_with("/seen?")) {
            const std::lock_guard lock(m_mutex);
            m_seen.push_back(decoded(std::string_view(target).substr(6)));
            page.body.clear();
        }
        return page;
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_seen;
    // Last, so that its thread has stopped before the reports go.
    test_support::PageServer m_server;
};

// The same road with the real browser (the host's Chromium as the web view
// runtime), on a page of the test's own server in place of the remote site.
TEST_F(RoomLinkTest, WithTheBrowserThePageLandsInTheRoom) {
    ReportingPageServer server;
    const std::wstring folder = without_final_separator(test_folder());
    const std::string start = server.root() + "rooms/lobby?tab=chat#top";
    Instance first(L"", folder, {{L"ROOM_APP_PAGE", widen(start)}});
    ASSERT_TRUE(first.started());
    const HWND main = first.ready();
    ASSERT_NE(main, nullptr) << first.output();
    ASSERT_TRUE(first.wait_until([&](const auto&) { return server.seen(start); }, 60s))
        << first.output() << testing::PrintToString(server.all_seen());

    ::ShowWindow(main, SW_MINIMIZE);
    ASSERT_TRUE(first.wait_until([&](const auto&) { return ::IsIconic(main) != FALSE; }, 10s));
    Instance second(L"varizidavi://join?room=abc#x", folder);
    EXPECT_EQ(second.wait(60s), 0u) << second.output();
    EXPECT_EQ(second.output(), "");

    const std::string room = server.root() + "?room=abc#x";
    EXPECT_TRUE(first.wait_until([&](const auto&) { return server.seen(room); }, 60s))
        << first.output() << testing::PrintToString(server.all_seen());
    EXPECT_NE(Instance::find(first.lines(), "navigate " + room), nullptr) << first.output();
    EXPECT_TRUE(first.wait_until([&](const auto&) { return !::IsIconic(main); }, 10s));
}

TEST_F(RoomLinkTest, WithTheBrowserAStartLinkLandsInTheRoom) {
    ReportingPageServer server;
    const std::string start = server.root() + "rooms/lobby";
    Instance first(L"varizidavi://join?room=first%20day#top", without_final_separator(test_folder()),
                   {{L"ROOM_APP_PAGE", widen(start)}});
    ASSERT_TRUE(first.started());
    ASSERT_NE(first.ready(), nullptr) << first.output();
    const std::string room = server.root() + "?room=first+day#top";
    EXPECT_TRUE(first.wait_until([&](const auto&) { return server.seen(room); }, 60s))
        << first.output() << testing::PrintToString(server.all_seen());
}

}  // namespace
}  // namespace brevix::shell

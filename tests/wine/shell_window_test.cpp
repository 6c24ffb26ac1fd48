// The start-up routine for real: the test program (the program's own
// routine, optionally without a browser) and brevix.exe are started as
// processes, and their window is looked at from outside.
#include <windows.h>
//
#include <dwmapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.hpp"
#include "support/window_state_file.hpp"

namespace brevix::shell {
namespace {

using test_support::ChildProcess;
using test_support::forget_window_state;

// Passed to DwmGetWindowAttribute below and read back as a BOOL; when that query does not succeed,
// the test logs a note instead of failing.
constexpr DWORD kDarkModeAttribute = 20;
// Every character of an invoke key must come from this set; the test checks only membership,
// through find_first_not_of.
constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// The program's visible top-level window with this title, waited for;
// nullptr when the program ends first.
HWND find_window(const ChildProcess& child, const wchar_t* title, std::chrono::milliseconds limit) {
    // Polls until the limit: each pass enumerates all top-level windows, then waits up to 50 ms on
    // the process handle, so a program that ends returns nullptr at once instead of using up the
    // whole limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // Reaches the callback through the LPARAM, because a lambda converted to a plain function
        // pointer cannot capture the pid and title.
        struct Search {
            DWORD pid;
            const wchar_t* title;
            HWND found;
        } search{child.pid(), title, nullptr};
        ::EnumWindows(
            [](HWND window, LPARAM parameter) -> BOOL {
                auto* search = reinterpret_cast<Search*>(parameter);
                DWORD owner = 0;
                ::GetWindowThreadProcessId(window, &owner);
                // Titles of 64 characters or more are cut to 63 here, so only a short title such
                // as "Brevix" can match exactly.
                wchar_t text[64] = {};
                ::GetWindowTextW(window, text, 64);
                if (owner == search->pid && std::wcscmp(text, search->title) == 0 &&
                    ::IsWindowVisible(window)) {
                    search->found = window;
                    // Returning FALSE stops EnumWindows at the first match.
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) return search.found;
        // WAIT_OBJECT_0 means the process has ended, so no window can still appear.
        if (::WaitForSingleObject(child.handle(), 50) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
}

// Returns the text between the first "invoke-key: " and the end of its line, or an empty string
// when the prefix is absent; an empty key then fails the length check of 20.
std::string invoke_key_in(const std::string& output) {
    constexpr std::string_view kPrefix = "invoke-key: ";
    const std::size_t at = output.find(kPrefix);
    if (at == std::string::npos) return {};
    // Standard error is a text stream: lines end in "\r\n".
    const std::size_t end = output.find_first_of("\r\n", at);
    return output.substr(at + kPrefix.size(), end - at - kPrefix.size());
}

// Measures the client area without frame and caption; the 1280 x 800 and 800 x 500 sizes are
// checked against this.
SIZE client_size(HWND window) {
    RECT client{};
    ::GetClientRect(window, &client);
    return SIZE{client.right - client.left, client.bottom - client.top};
}

// Converts a size given at 96 DPI to the window's DPI, e.g. 1280 at 144 DPI gives 1280 * 144 / 96
// = 1920; a DPI of 0 is read as 96, which leaves the value unscaled.
int scaled(int logical, HWND window) {
    const UINT dpi = ::GetDpiForWindow(window);
    return ::MulDiv(logical, dpi == 0 ? USER_DEFAULT_SCREEN_DPI : static_cast<int>(dpi),
                    USER_DEFAULT_SCREEN_DPI);
}

const std::wstring kShellApp = test_support::test_program_folder() + L"shell_app.exe";

TEST(ShellWindow, MainIsCentredSizedLimitedDarkAndHasTheIcon) {
    forget_window_state();
    // Without a web view only the window itself is under test.
    ChildProcess child(kShellApp, {.arguments = L"--no-web-view", .folder = {}, .variables = {}});
    ASSERT_TRUE(child.started());
    const HWND window = find_window(child, L"Brevix", std::chrono::seconds(60));
    ASSERT_NE(window, nullptr) << child.output();

    const SIZE inner = client_size(window);
    EXPECT_EQ(inner.cx, scaled(1280, window));
    EXPECT_EQ(inner.cy, scaled(800, window));

    RECT outer{};
    ::GetWindowRect(window, &outer);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor));
    const RECT& work = monitor.rcWork;
    // Centred in the work area: the gaps left and right, and above and below, may differ by one
    // pixel at most, for an odd leftover.
    EXPECT_NEAR(outer.left - work.left, work.right - outer.right, 1);
    EXPECT_NEAR(outer.top - work.top, work.bottom - outer.bottom, 1);

    BOOL dark = FALSE;
    if (SUCCEEDED(::DwmGetWindowAttribute(window, kDarkModeAttribute, &dark, sizeof dark))) {
        EXPECT_TRUE(dark);
    } else {
        // Wine keeps no window attributes of the desktop window manager, so
        // only Windows itself can confirm the theme.
        GTEST_LOG_(INFO) << "the system does not report the dark-mode attribute";
    }

    // Smaller than the minimum: held at 800 x 500 inside.
    ASSERT_TRUE(::SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
    // The requested outer size of 300 x 200 is overridden; the client area is held at 800 x 500,
    // scaled.
    EXPECT_EQ(client_size(window).cx, scaled(800, window));
    EXPECT_EQ(client_size(window).cy, scaled(500, window));
    // No maximum of its own: larger than the first size is fine.
    const int wide = outer.right - outer.left + 200;
    ASSERT_TRUE(
        ::SetWindowPos(window, nullptr, 0, 0, wide, outer.bottom - outer.top, SWP_NOMOVE | SWP_NOZORDER));
    EXPECT_EQ(client_size(window).cx, scaled(1280, window) + 200);

    // The set-up hook writes these as the window appears; the reader of the
    // program's output may not have them yet.
    const auto has_line = [&](std::string_view text) {
        // wait_until polls the lines read so far until any of them contains the text.
        return child.wait_until([&](const std::vector<std::string>& lines) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.find(text) != std::string::npos; });
        });
    };
    EXPECT_TRUE(has_line("setup: window main exists")) << child.output();
    // Asked inside the program: Wine answers WM_GETICON for no other process.
    EXPECT_TRUE(has_line("setup: window icon set")) << child.output();
    // Posted, not sent, so the test never blocks on the other process; exit code 0 then shows a
    // normal close.
    ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0u) << child.output();
}

TEST(ShellWindow, EveryRunDrawsItsOwnInvokeKey) {
    forget_window_state();
    std::vector<std::string> keys;
    // Two separate runs: each must print a 20-character key from the alphabet, and the two keys
    // must differ.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ChildProcess child(kShellApp, {.arguments = L"--no-web-view", .folder = {}, .variables = {}});
        ASSERT_TRUE(child.started());
        const HWND window = find_window(child, L"Brevix", std::chrono::seconds(60));
        ASSERT_NE(window, nullptr) << child.output();
        const std::string key = invoke_key_in(child.output());
        EXPECT_EQ(key.size(), 20u) << child.output();
        EXPECT_EQ(key.find_first_not_of(kZ85Alphabet), std::string::npos) << key;
        keys.push_back(key);
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0u) << child.output();
    }
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys[0], keys[1]);
}

TEST(ShellWindow, AFacilityThatFailsToSetUpStopsTheStartBeforeAnyWindow) {
    forget_window_state();
    ChildProcess child(kShellApp,
                       {.arguments = L"--no-web-view --fail-facility", .folder = {}, .variables = {}});
    ASSERT_TRUE(child.started());
    // The start ends with 101 here, as it does below when no browser is found.
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 101u) << child.output();
    const std::string output = child.output();
    EXPECT_NE(output.find(
                  "error while running Brevix: the facility \"failing\" failed to set up: the test facility "
                  "refuses to start"),
              std::string::npos)
        << output;
    // No set-up line about a window may appear, since the facility stops the start before any
    // window exists.
    EXPECT_EQ(output.find("setup: window"), std::string::npos) << output;
}

TEST(ShellWindow, TheProgramShowsItsPageInWindowMainAndEndsWithIt) {
    forget_window_state();
    // With a null buffer and size 0 the call returns 0 only when the variable is not set.
    if (::GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr, 0) == 0) {
        GTEST_SKIP() << "no web view runtime (scripts/wine-run provides the host's Chromium)";
    }
    ChildProcess child(test_support::test_program_folder() + L"..\\brevix.exe", {});
    ASSERT_TRUE(child.started());
    // The browser starts before the window is shown.
    const HWND window = find_window(child, L"Brevix", std::chrono::seconds(120));
    ASSERT_NE(window, nullptr) << child.output();
    EXPECT_EQ(client_size(window).cx, scaled(1280, window));
    EXPECT_EQ(client_size(window).cy, scaled(800, window));
    ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0u) << child.output();
}

TEST(ShellWindow, WithoutABrowserTheProgramStopsAfterTheFacilities) {
    forget_window_state();
    ChildProcess child(
        test_support::test_program_folder() + L"..\\brevix.exe",
        {.arguments = {}, .folder = {}, .variables = {}, .unset = {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"}});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 101u) << child.output();
    EXPECT_NE(child.output().find("Failed to setup app: "), std::string::npos) << child.output();
}

}  // namespace
}  // namespace brevix::shell

// Starting the browser when it is a Unix program, as the host's Chromium is
// under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/win32/handle.hpp"
#include "webview/browser_process_win.hpp"

namespace brevix::webview::detail {
namespace {

using namespace std::chrono_literals;

// Leaves `value` in the stack below the caller's frame, where the frames of
// the caller's next calls will lie.
[[gnu::noinline]] void leave_on_the_stack(HANDLE value) {
    volatile HANDLE slots[16384];
    for (volatile HANDLE& slot : slots)
        slot = value;
}

// Wine reports handles for a Unix process that it never set, so the start
// must take none of them, whatever they happen to name.
TEST(BrowserProcess, AUnixProgramsStartTouchesNoHandleOfTheProgram) {
    if (!running_under_wine()) GTEST_SKIP() << "only Wine starts Unix programs";
    const win32::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    const std::string marker = "brevix-browser-process-test-" + std::to_string(::GetCurrentProcessId());
    leave_on_the_stack(event.get());
    std::string error;
    // The marker is the shell's name for itself, so it shows in the command line.
    const std::wstring line = L"\"Z:\\bin\\sh\" -c \"sleep 1\" " + std::wstring(marker.begin(), marker.end());
    std::unique_ptr<BrowserProcess> process = BrowserProcess::start(L"Z:\\bin\\sh", line, marker, error);
    ASSERT_NE(process, nullptr) << error;
    DWORD flags = 0;
    EXPECT_TRUE(::GetHandleInformation(event.get(), &flags)) << "the start closed a handle it did not own";
    // Found by its command line, as a Unix process is, until it ends.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(process->wait(30s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms) << "the wait did not see the process";
    process.reset();
    EXPECT_TRUE(::GetHandleInformation(event.get(), &flags)) << "the end closed a handle it did not own";
}

}  // namespace
}  // namespace brevix::webview::detail

// The browser process behind the web view, on Windows and under Wine.
//
// How the browser can end, each marked EXIT POINT where it is handled:
//  1. The web view closes it: Browser.close over the debugging connection,
//     then `terminate` after a grace period (WebViewWin::close).
//  2. It ends by itself or crashes: the debugging connection ends and the web
//     view reports itself closed (WebViewWin, reader end).
//  3. The program ends without closing it: on Windows the job object ends it
//     when its last handle closes; under Wine the browser is a Unix process
//     that no job holds, and the runtime's launcher ends it once no client is
//     connected to its debugging port any more (scripts/webview-runtime).
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/handle.hpp"

namespace brevix::webview::detail {

// Whether this program runs under Wine, where a browser started from a Unix
// executable is a Unix process without a Windows handle.
[[nodiscard]] bool running_under_wine();

// The host's processes whose command line contains `text`, read from the
// host's /proc through Wine's drive Z:. Empty when not under Wine.
[[nodiscard]] std::vector<int> host_processes_naming(const std::string& text);

// The path as the browser will read it: under Wine the host's path of a
// Windows path (the browser is a Unix program), else unchanged. UTF-8.
[[nodiscard]] std::string browser_visible_path(const std::filesystem::path& path);

class BrowserProcess {
public:
    // Starts `command_line` (its first item is `executable`). `marker` is a
    // text that the command line of every process of the browser contains
    // (its data folder), by which a Unix browser's processes are found.
    // Fills `error` and returns nothing when it could not be started.
    [[nodiscard]] static std::unique_ptr<BrowserProcess> start(const std::filesystem::path& executable,
                                                               const std::wstring& command_line,
                                                               std::string marker, std::string& error);
    ~BrowserProcess();
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    // Whether the browser is known to have ended; a Unix browser only counts
    // as ended once `wait` saw it go.
    [[nodiscard]] bool ended();
    // Waits until the browser and every process it started have ended; true
    // when they have.
    [[nodiscard]] bool wait(std::chrono::milliseconds timeout);
    // Ends the browser and its processes without asking it.
    void terminate();

private:
    BrowserProcess() = default;

    win32::UniqueHandle m_process;
    win32::UniqueHandle m_job;
    // Without a process handle (a Unix browser under Wine) its processes are
    // the host's processes whose command line holds this.
    std::string m_marker;
    bool m_ended = false;
};

}  // namespace brevix::webview::detail

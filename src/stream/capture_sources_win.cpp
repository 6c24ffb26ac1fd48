/*
 * Collects the Windows desktop for the capture picker. `EnumWindows` and `EnumDisplayMonitors`
 * call the two callbacks once per item, and each callback appends a record to the vector whose
 * address travels in the LPARAM. A Toolhelp snapshot fills the process table by id. A window is
 * kept only when it is visible, unowned, not a tool window, titled, not cloaked and not the
 * program's own, and its executable name comes from a separate query of its process. Handles are
 * stored as integers, and nothing is kept between calls.
 */
#include <windows.h>

#include <dwmapi.h>
#include <tlhelp32.h>

#include "platform/win32/handle.hpp"
#include "stream/capture_sources.hpp"

namespace brevix::stream {

namespace {

// The file name of the process's executable image; empty when it cannot be
// read, which includes an image path of 1024 characters or more.
std::string process_exe_name(DWORD pid) {
    const win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return {};
    wchar_t path[1024] = {};
    DWORD size = 1024;
    // On success `size` becomes the number of characters written, without the terminating zero, so
    // the view covers exactly the path.
    if (::QueryFullProcessImageNameW(process.get(), 0, path, &size) == 0) return {};
    const WideStringView image(path, size);
    // Only the part after the last backslash is kept: "C:\Apps\tool.exe" gives "tool.exe", and a
    // path without a backslash is kept whole.
    const auto last = image.rfind(L'\\');
    return utf16_to_utf8_lossy(last == WideStringView::npos ? image : image.substr(last + 1));
}

BOOL CALLBACK enum_window_proc(HWND window, LPARAM list) noexcept {
    // The LPARAM is the address of the vector passed by `enumerate_windows`. Every path returns
    // TRUE, so a skipped window never ends the enumeration.
    auto& windows = *reinterpret_cast<std::vector<CaptureWindow>*>(list);

    // All three are asked before any of them is looked at.
    const LONG ex_style = ::GetWindowLongW(window, GWL_EXSTYLE);
    const HWND owner = ::GetWindow(window, GW_OWNER);
    const BOOL visible = ::IsWindowVisible(window);
    // Owned windows such as dialogs, tool windows and invisible windows are not capture
    // candidates.
    if (owner != nullptr || (ex_style & WS_EX_TOOLWINDOW) != 0 || !visible) return TRUE;
    if (::GetWindowTextLengthW(window) == 0) return TRUE;

    // A failed query leaves the value at zero: not cloaked.
    DWORD cloaked = 0;
    ::DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked);
    // A window that the desktop window manager reports as cloaked is not shown on screen and is
    // skipped.
    if (cloaked != 0) return TRUE;

    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    // The program's own windows are left out, so the page is never offered itself.
    if (pid == ::GetCurrentProcessId()) return TRUE;

    // The title may have changed since the first length query.
    const int length = ::GetWindowTextLengthW(window);
    // One extra unit holds the terminating zero that GetWindowTextW writes. A title that shrank
    // meanwhile is handled by using `copied` rather than `length`.
    std::wstring title_units(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(window, title_units.data(), length + 1);
    // A zero or negative copy count gives an empty title instead of a negative length.
    std::string title = utf16_to_utf8_lossy(WideStringView(title_units.data(), copied > 0 ? copied : 0));
    // The desktop's shell window carries this title and is excluded by it.
    if (title == "Program Manager") return TRUE;

    CaptureWindow record;
    // The handle is kept as its integer value, so the record holds no platform type.
    record.hwnd = reinterpret_cast<std::uintptr_t>(window);
    record.title = std::move(title);
    record.exe = process_exe_name(pid);
    record.pid = pid;
    record.app_pid = pid;
    record.minimized = ::IsIconic(window) != 0;
    windows.push_back(std::move(record));
    return TRUE;
}

BOOL CALLBACK enum_monitor_proc(HMONITOR monitor, HDC, LPRECT, LPARAM list) noexcept {
    auto& monitors = *reinterpret_cast<std::vector<CaptureMonitor>*>(list);
    MONITORINFOEXW info = {};
    info.cbSize = sizeof info;
    // A monitor whose information cannot be read is left out, and TRUE keeps the enumeration
    // going.
    if (::GetMonitorInfoW(monitor, &info) == 0) return TRUE;

    CaptureMonitor record;
    record.handle = reinterpret_cast<std::uintptr_t>(monitor);
    // The whole fixed-size field is passed, and `monitor_name` trims the trailing zeros and the
    // "\\.\" prefix.
    record.name = monitor_name(WideStringView(info.szDevice, std::size(info.szDevice)));
    // Differences wrap around like the system's own 32-bit arithmetic.
    record.width = static_cast<std::int32_t>(static_cast<std::uint32_t>(info.rcMonitor.right) -
                                             static_cast<std::uint32_t>(info.rcMonitor.left));
    // For a monitor left of the primary, with left -1920 and right 0, the unsigned difference is
    // 1920. The height is formed the same way from top and bottom.
    record.height = static_cast<std::int32_t>(static_cast<std::uint32_t>(info.rcMonitor.bottom) -
                                              static_cast<std::uint32_t>(info.rcMonitor.top));
    record.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    monitors.push_back(std::move(record));
    return TRUE;
}

}  // namespace

std::vector<CaptureWindow> enumerate_windows() {
    std::vector<CaptureWindow> windows;
    // A failure keeps the windows gathered until then.
    ::EnumWindows(enum_window_proc, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

std::vector<CaptureMonitor> enumerate_monitors() {
    std::vector<CaptureMonitor> monitors;
    ::EnumDisplayMonitors(nullptr, nullptr, enum_monitor_proc, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}

ProcessTable snapshot_processes() {
    ProcessTable table;
    // TH32CS_SNAPPROCESS takes every process at one moment. Without a snapshot the table is
    // returned empty.
    const win32::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return table;
    PROCESSENTRY32W entry = {};
    // Process32FirstW needs `dwSize` set, or it fails and the loop never runs.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        // `operator[]` creates the slot, so an id seen twice keeps the later entry.
        ProcessEntry& slot = table[entry.th32ProcessID];
        slot.parent_pid = entry.th32ParentProcessID;
        // `szExeFile` is a fixed array, and only the units before its first zero form the name.
        slot.name = utf16_to_utf8_lossy(
            up_to_first_zero(WideStringView(entry.szExeFile, std::size(entry.szExeFile))));
    }
    return table;
}

std::uint32_t current_process_id() {
    return ::GetCurrentProcessId();
}

}  // namespace brevix::stream

// The notification layer's balloons as the test sees them, in this process
// or another: Wine's explorer keeps a tray window of class "Shell_TrayWnd"
// and shows each balloon as a tooltip window of its own, and the user's
// click is given as the shell gives it, the layer's callback message with
// NIN_BALLOONUSERCLICK. Wine itself never reports a click or a time-out.
#pragma once

#include <windows.h>
//
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "platform/win32/handle.hpp"
#include "shell/facilities/toast_win.hpp"
#include "shell/win_text.hpp"

namespace brevix::test_support {

// The window of the toast with the title; nullptr while there is none.
inline HWND toast_window(const std::string& title) {
    return ::FindWindowExW(HWND_MESSAGE, nullptr, shell::facilities::kToastWindowClass,
                           shell::widen(title).c_str());
}

// Whether the shell knows the window's icon: changing nothing about an icon
// succeeds only while it is there.
inline bool icon_present(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = shell::facilities::kToastIconId;
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// The toast's window once the shell has its icon (the layer makes the
// window first), so the toast can be clicked; nullptr when that never comes.
inline HWND wait_for_toast(const std::string& title) {
    HWND window = nullptr;
    const bool shown = eventually([&] {
        window = toast_window(title);
        return window != nullptr && icon_present(window);
    });
    return shown ? window : nullptr;
}

// The texts of the balloons the tray shows now.
inline std::vector<std::wstring> shown_balloons() {
    DWORD tray_process = 0;
    const HWND tray = ::FindWindowW(L"Shell_TrayWnd", nullptr);
    if (tray == nullptr || ::GetWindowThreadProcessId(tray, &tray_process) == 0) return {};
    std::vector<std::wstring> texts;
    HWND tip = nullptr;
    while ((tip = ::FindWindowExW(nullptr, tip, TOOLTIPS_CLASSW, nullptr)) != nullptr) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(tip, &owner);
        if (owner != tray_process || !::IsWindowVisible(tip) ||
            (::GetWindowLongW(tip, GWL_STYLE) & TTS_BALLOON) == 0)
            continue;
        wchar_t text[512] = {};
        DWORD_PTR copied = 0;
        if (::SendMessageTimeoutW(tip, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text),
                                  SMTO_ABORTIFHUNG, 5000, &copied) != 0)
            texts.emplace_back(text);
    }
    return texts;
}

// Whether the tray comes to show a balloon with the text.
inline bool balloon_shown(const std::wstring& text) {
    return eventually([&] {
        const std::vector<std::wstring> texts = shown_balloons();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    });
}

// What the shell sends when the user clicks the balloon.
inline void click_balloon(HWND window) {
    const UINT icon = shell::facilities::kToastIconId;
    ::SendMessageW(window, shell::facilities::kToastCallbackMessage, icon,
                   MAKELPARAM(NIN_BALLOONUSERCLICK, icon));
}

// The name of the thread that owns the window.
inline std::optional<std::wstring> thread_name_of_window(HWND window) {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    static const auto get_description = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (get_description == nullptr) return std::nullopt;
    const win32::UniqueHandle thread(
        ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, ::GetWindowThreadProcessId(window, nullptr)));
    PWSTR description = nullptr;
    if (!thread || FAILED(get_description(thread.get(), &description)) || description == nullptr)
        return std::nullopt;
    std::wstring name(description);
    ::LocalFree(description);
    return name;
}

}  // namespace brevix::test_support

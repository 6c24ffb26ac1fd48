// Icons in the notification area, owned like handles: the owner removes its
// icon when it goes.
#pragma once

#include <windows.h>
//
#include <shellapi.h>

#include "platform/win32/handle.hpp"

namespace brevix::win32 {

// The shell knows an icon by its window and the window's number for it.
struct NotifyIconId {
    HWND window = nullptr;
    UINT id = 0;
};

namespace detail {

struct NotifyIconPolicy {
    static NotifyIconId invalid() noexcept { return {}; }
    static bool is_valid(NotifyIconId icon) noexcept { return icon.window != nullptr; }
    static void close(NotifyIconId icon) noexcept {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = icon.window;
        data.uID = icon.id;
        ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
};

}  // namespace detail

using UniqueNotifyIcon = UniqueAny<NotifyIconId, detail::NotifyIconPolicy>;

// Adds the icon that `data` describes; empty when the shell refuses it.
[[nodiscard]] inline UniqueNotifyIcon add_notify_icon(const NOTIFYICONDATAW& data) {
    NOTIFYICONDATAW added = data;
    if (!::Shell_NotifyIconW(NIM_ADD, &added)) return {};
    return UniqueNotifyIcon(NotifyIconId{data.hWnd, data.uID});
}

}  // namespace brevix::win32

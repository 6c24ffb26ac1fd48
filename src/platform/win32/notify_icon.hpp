// Icons in the notification area, owned like handles: the owner removes its
// icon when it goes. The shell keeps an icon until it is told to remove it,
// also after its window and process are gone, so every icon the program
// added is also known here, and remove_all_notify_icons takes them away
// before the process ends without waiting for their owners.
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

// Removes the icon unless remove_all_notify_icons took it already.
void remove_notify_icon(NotifyIconId icon) noexcept;

struct NotifyIconPolicy {
    static NotifyIconId invalid() noexcept { return {}; }
    static bool is_valid(NotifyIconId icon) noexcept { return icon.window != nullptr; }
    static void close(NotifyIconId icon) noexcept { remove_notify_icon(icon); }
};

}  // namespace detail

using UniqueNotifyIcon = UniqueAny<NotifyIconId, detail::NotifyIconPolicy>;

// Adds the icon that `data` describes; empty when the shell refuses it.
[[nodiscard]] UniqueNotifyIcon add_notify_icon(const NOTIFYICONDATAW& data);

// Removes every icon the program still shows. Any thread may call it; the
// owners' later removal of the same icons does nothing.
void remove_all_notify_icons() noexcept;

}  // namespace brevix::win32

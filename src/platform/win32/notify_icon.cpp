#include "platform/win32/notify_icon.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace brevix::win32 {

namespace {

// The shell answers these calls without waiting for any of the program's
// threads (it tells an icon's window with notify messages), so holding the
// lock across them cannot deadlock; it keeps an icon from being added
// after the removal of all icons has begun, and from being removed twice.
std::mutex g_icons_mutex;

std::vector<NotifyIconId>& shown_icons() {
    // Never destroyed: threads may still remove icons while the process ends.
    static auto* icons = new std::vector<NotifyIconId>;
    return *icons;
}

void delete_icon(NotifyIconId icon) noexcept {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = icon.window;
    data.uID = icon.id;
    ::Shell_NotifyIconW(NIM_DELETE, &data);
}

bool same_icon(NotifyIconId a, NotifyIconId b) {
    return a.window == b.window && a.id == b.id;
}

}  // namespace

namespace detail {

void remove_notify_icon(NotifyIconId icon) noexcept {
    const std::lock_guard lock(g_icons_mutex);
    std::vector<NotifyIconId>& icons = shown_icons();
    const auto found =
        std::find_if(icons.begin(), icons.end(), [&](NotifyIconId shown) { return same_icon(shown, icon); });
    if (found == icons.end()) return;
    icons.erase(found);
    delete_icon(icon);
}

}  // namespace detail

UniqueNotifyIcon add_notify_icon(const NOTIFYICONDATAW& data) {
    NOTIFYICONDATAW added = data;
    const NotifyIconId icon{data.hWnd, data.uID};
    const std::lock_guard lock(g_icons_mutex);
    shown_icons().reserve(shown_icons().size() + 1);
    if (!::Shell_NotifyIconW(NIM_ADD, &added)) return {};
    shown_icons().push_back(icon);
    return UniqueNotifyIcon(icon);
}

void remove_all_notify_icons() noexcept {
    const std::lock_guard lock(g_icons_mutex);
    for (const NotifyIconId icon : shown_icons())
        delete_icon(icon);
    shown_icons().clear();
}

}  // namespace brevix::win32

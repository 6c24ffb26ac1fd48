// The window-state facility's operations on a Win32 window. Sizes are the
// client area's, positions the frame's top-left corner, in physical pixels.
#include <windows.h>

#include <map>

#include "shell/facilities/window_state.hpp"

namespace brevix::shell::facilities {

namespace {

// The bits set_decorations adds or removes; WS_CAPTION is tested as a whole because it combines
// two style bits.
constexpr DWORD kFrameStyles = WS_CAPTION | WS_THICKFRAME;

// What a window looked like before it went fullscreen; main thread only.
struct WindowedLook {
    // The style before the popup style replaced it; restored when fullscreen ends.
    LONG_PTR style = 0;
    // Size, position and show state before fullscreen, including a maximized state.
    WINDOWPLACEMENT placement{};
};

// is_fullscreen answers only from this map, so a window the facility did not make fullscreen reads
// as not fullscreen.
std::map<HWND, WindowedLook>& fullscreen_windows() {
    static std::map<HWND, WindowedLook> windows;
    return windows;
}

// GetLastError must be read before any other call, so this runs right after the call that failed.
Result<void> failed(const char* what) {
    return Error{std::string(what) + " failed with error " + std::to_string(::GetLastError())};
}

class Win32StateWindow final : public StateWindow {
public:
    Win32StateWindow(WindowHandle handle, HWND window) : m_handle(std::move(handle)), m_window(window) {}

    // A client rectangle starts at 0,0, so right and bottom are the width and height.
    Result<PhysicalSize> inner_size() override {
        RECT client{};
        if (!::GetClientRect(m_window, &client)) return Error{failed("GetClientRect").error()};
        return PhysicalSize{static_cast<std::uint32_t>(client.right - client.left),
                            static_cast<std::uint32_t>(client.bottom - client.top)};
    }

    Result<PhysicalPosition> outer_position() override {
        RECT outer{};
        if (!::GetWindowRect(m_window, &outer)) return Error{failed("GetWindowRect").error()};
        return PhysicalPosition{outer.left, outer.top};
    }

    Result<bool> is_maximized() override { return ::IsZoomed(m_window) != FALSE; }
    Result<bool> is_minimized() override { return ::IsIconic(m_window) != FALSE; }
    Result<bool> is_fullscreen() override { return fullscreen_windows().contains(m_window); }
    // Both caption bits must be set; a window with only a border counts as undecorated.
    Result<bool> is_decorated() override { return (style() & WS_CAPTION) == WS_CAPTION; }
    Result<bool> is_visible() override { return ::IsWindowVisible(m_window) != FALSE; }

    // Uses rcMonitor, the whole monitor, not the work area. A monitor whose info cannot be read is
    // skipped, and the callback returns TRUE so enumeration continues. The captureless lambda
    // converts to the callback pointer, and the vector reaches it through LPARAM.
    Result<std::vector<MonitorRect>> available_monitors() override {
        std::vector<MonitorRect> monitors;
        const auto collect = [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            MONITORINFO info{};
            info.cbSize = sizeof info;
            if (::GetMonitorInfoW(monitor, &info)) {
                const RECT& whole = info.rcMonitor;
                reinterpret_cast<std::vector<MonitorRect>*>(data)->push_back(
                    {whole.left, whole.top, static_cast<std::uint32_t>(whole.right - whole.left),
                     static_cast<std::uint32_t>(whole.bottom - whole.top)});
            }
            return TRUE;
        };
        if (!::EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&monitors)))
            return Error{failed("EnumDisplayMonitors").error()};
        return monitors;
    }

    Result<void> set_decorations(bool decorated) override {
        // Returns early when nothing would change, so no style write or frame redraw happens.
        if (is_decorated().value() == decorated) return {};
        LONG_PTR changed = style();
        if (decorated) {
            changed = (changed & ~static_cast<LONG_PTR>(WS_POPUP)) | kFrameStyles;
        } else {
            changed = (changed & ~static_cast<LONG_PTR>(kFrameStyles)) | WS_POPUP;
        }
        ::SetWindowLongPtrW(m_window, GWL_STYLE, changed);
        // SWP_FRAMECHANGED makes the system recompute the non-client area for the new style,
        // without moving or resizing the window.
        if (!::SetWindowPos(m_window, nullptr, 0, 0, 0, 0,
                            SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
            return failed("SetWindowPos");
        return {};
    }

    Result<void> set_position(PhysicalPosition position) override {
        // Only the frame's top-left corner moves; the size and z-order are kept.
        if (!::SetWindowPos(m_window, nullptr, position.x, position.y, 0, 0,
                            SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
            return failed("SetWindowPos");
        return {};
    }

    Result<void> set_size(PhysicalSize size) override {
        // The saved size is the client area, so it is grown to the outer size that the current
        // style, extended style and DPI need; with no menu (FALSE), a frameless popup grows by
        // nothing.
        RECT outer{0, 0, static_cast<LONG>(size.width), static_cast<LONG>(size.height)};
        UINT dpi = ::GetDpiForWindow(m_window);
        // GetDpiForWindow returns 0 on failure, so the default of 96 is used.
        if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
        ::AdjustWindowRectExForDpi(&outer, static_cast<DWORD>(style()), FALSE,
                                   static_cast<DWORD>(::GetWindowLongPtrW(m_window, GWL_EXSTYLE)), dpi);
        if (!::SetWindowPos(m_window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
            return failed("SetWindowPos");
        return {};
    }

    Result<void> maximize() override {
        ::ShowWindow(m_window, SW_MAXIMIZE);
        return {};
    }

    Result<void> set_fullscreen(bool fullscreen) override {
        auto& windows = fullscreen_windows();
        const auto found = windows.find(m_window);
        // Nothing to do when the map already agrees with the request.
        if (fullscreen == (found != windows.end())) return {};
        if (!fullscreen) {
            ::SetWindowLongPtrW(m_window, GWL_STYLE, found->second.style);
            ::SetWindowPlacement(m_window, &found->second.placement);
            windows.erase(found);
            if (!::SetWindowPos(m_window, nullptr, 0, 0, 0, 0,
                                SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
                return failed("SetWindowPos");
            return {};
        }
        WindowedLook look;
        look.style = style();
        look.placement.length = sizeof look.placement;
        // The look is captured before anything changes, so a failure here leaves the window
        // untouched.
        if (!::GetWindowPlacement(m_window, &look.placement)) return failed("GetWindowPlacement");
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (!::GetMonitorInfoW(::MonitorFromWindow(m_window, MONITOR_DEFAULTTONEAREST), &info))
            return failed("GetMonitorInfoW");
        ::SetWindowLongPtrW(m_window, GWL_STYLE,
                            (look.style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW)) | WS_POPUP);
        // The entry is stored before the final move, so even if that move fails the window still
        // counts as fullscreen and can be restored.
        windows.emplace(m_window, look);
        const RECT& whole = info.rcMonitor;
        // Covers the nearest monitor's whole rectangle and raises the window to the top of the
        // z-order.
        if (!::SetWindowPos(m_window, HWND_TOP, whole.left, whole.top, whole.right - whole.left,
                            whole.bottom - whole.top, SWP_FRAMECHANGED | SWP_NOACTIVATE))
            return failed("SetWindowPos");
        return {};
    }

    Result<void> show() override {
        ::ShowWindow(m_window, SW_SHOW);
        return {};
    }

    // Focus goes through the shell's handle rather than a Win32 call.
    Result<void> set_focus() override { return m_handle.set_focus(); }

private:
    LONG_PTR style() const { return ::GetWindowLongPtrW(m_window, GWL_STYLE); }

    WindowHandle m_handle;
    HWND m_window;
};

}  // namespace

std::unique_ptr<StateWindow> make_state_window(const WindowHandle& window) {
    const auto native = static_cast<HWND>(window.native_handle());
    // A null or destroyed HWND gives nullptr, as on platforms without windows.
    if (native == nullptr || !::IsWindow(native)) return nullptr;
    return std::make_unique<Win32StateWindow>(window, native);
}

}  // namespace brevix::shell::facilities

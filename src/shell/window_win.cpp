// The application's windows on Win32. A window is made hidden, sized and
// centred for the DPI of its monitor, themed, given its icon and its web
// view; the shell shows it once the facilities have seen it.
#include <windows.h>
//
#include <dwmapi.h>

#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "base/fatal.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/icon.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_loop.hpp"
#include "shell/win32_error.hpp"
#include "shell/win_text.hpp"
#include "shell/window.hpp"

namespace brevix::shell {

namespace {

constexpr wchar_t kWindowClassName[] = L"BrevixWindow";
constexpr UINT kDefaultDpi = USER_DEFAULT_SCREEN_DPI;
// The window attribute that asks for a dark title bar; builds of Windows 10
// before 20H1 knew it as 19.
constexpr DWORD kDarkModeAttribute = 20;
constexpr DWORD kDarkModeAttributeBefore20H1 = 19;
constexpr COLORREF kDarkBackground = RGB(0x20, 0x20, 0x20);

// Converts logical pixels to physical ones, rounding to the nearest pixel. Example: 800 at 144 DPI
// gives 800 * 144 / 96 = 1200.
int scaled(double logical, UINT dpi) {
    return static_cast<int>(std::lround(logical * dpi / kDefaultDpi));
}

// The frame's share of an outer size at a DPI: outer = inner + frame.
SIZE frame_size(HWND window, UINT dpi) {
    // Adjusting an empty rectangle leaves only the frame. Left and top go negative and right and
    // bottom positive, so their differences are the frame's total width and height.
    RECT rect{0, 0, 0, 0};
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE));
    ::AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

UINT window_dpi(HWND window) {
    // GetDpiForWindow returns 0 for an invalid window, and the default DPI stands in so scaled
    // sizes never collapse to 0.
    const UINT dpi = ::GetDpiForWindow(window);
    return dpi == 0 ? kDefaultDpi : dpi;
}

// The window's user data points back at this object, which lets window_procedure route each
// message to handle_message.
class Win32Window final : public Window {
public:
    Win32Window(const WindowSpec& spec, WindowCallbacks callbacks)
        : m_label(spec.definition.label), m_definition(spec.definition), m_callbacks(std::move(callbacks)) {}

    // Clearing the user data first sends the messages raised by DestroyWindow, WM_DESTROY among
    // them, to DefWindowProcW instead of this object while it is being destroyed.
    ~Win32Window() override {
        if (m_window != nullptr) {
            ::SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
            ::DestroyWindow(m_window);
        }
        close_web_view();
    }

    Result<void> create(const WindowSpec& spec);

    const std::string& label() const override { return m_label; }

    Result<void> unminimize() override {
        if (m_window == nullptr) return Error{std::string(kWindowGoneMessage)};
        // Only a minimized window is restored; a normal or maximized one is left as it is.
        if (::IsIconic(m_window)) ::ShowWindow(m_window, SW_RESTORE);
        return {};
    }

    Result<void> set_focus() override {
        if (m_window == nullptr) return Error{std::string(kWindowGoneMessage)};
        // A hidden window counts as success without taking focus.
        if (!::IsWindowVisible(m_window)) return {};
        ::BringWindowToTop(m_window);
        if (!::SetForegroundWindow(m_window))
            return Error{"the window could not be brought to the foreground"};
        ::SetFocus(m_window);
        return {};
    }

    void show() override {
        if (m_window == nullptr) return;
        // SW_SHOWNOACTIVATE shows the window without activating it when the definition asks for no
        // focus. Maximized overrides both choices.
        int command = m_definition.focus ? SW_SHOW : SW_SHOWNOACTIVATE;
        if (m_definition.maximized) command = SW_SHOWMAXIMIZED;
        ::ShowWindow(m_window, command);
        if (m_definition.focus) ::SetForegroundWindow(m_window);
    }

    void close() override {
        // The web view closes before the window is destroyed. WM_DESTROY then clears m_window and
        // reports Destroyed.
        close_web_view();
        if (m_window != nullptr) ::DestroyWindow(m_window);
    }

    webview::WebView* web_view() override { return m_web_view.get(); }
    void* native_handle() const override { return m_window; }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

private:
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void place(UINT dpi);
    void fit_web_view();
    // m_web_view_closed makes the web view's close() run at most once, although close, WM_DESTROY
    // and the destructor all come through here.
    void close_web_view() {
        if (!m_web_view || m_web_view_closed) return;
        m_web_view_closed = true;
        m_web_view->close();
    }
    void report(WindowEvent event) {
        if (m_callbacks.on_event) m_callbacks.on_event(event);
    }

    std::string m_label;
    context::WindowDefinition m_definition;
    WindowCallbacks m_callbacks;
    // Set in window_procedure on WM_NCCREATE, before CreateWindowExW returns, and cleared on
    // WM_DESTROY; nullptr means the native window is gone.
    HWND m_window = nullptr;
    // Owned here for the object's lifetime, because the window only borrows the handle given to it
    // with WM_SETICON.
    win32::UniqueIcon m_icon;
    std::unique_ptr<webview::WebView> m_web_view;
    bool m_web_view_closed = false;
};

// The function-local static runs its setup once per process. DPI awareness is set before any
// window exists, and the class is registered before CreateWindowExW names it.
void ensure_process_setup() {
    static const bool done = [] {
        // Sizes are logical pixels scaled per monitor; the system must not
        // stretch the window behind the program's back.
        ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        // The whole client area repaints on any change of width or height.
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = &Win32Window::window_procedure;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        window_class.lpszClassName = kWindowClassName;
        ::RegisterClassExW(&window_class);
        return true;
    }();
    (void)done;
}

// Builds the style from the definition and creates the window hidden, then places, themes and
// gives it an icon and a web view. On an error the object is dropped, and its destructor destroys
// any window already made.
Result<void> Win32Window::create(const WindowSpec& spec) {
    const context::WindowDefinition& definition = spec.definition;
    DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // Without a thick frame the window cannot be resized by dragging, and without a maximize box
    // it cannot be maximized to a new size either.
    if (!definition.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (!definition.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    if (!definition.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    // An undecorated window loses its caption and becomes a popup.
    if (!definition.decorations) style = (style & ~static_cast<DWORD>(WS_CAPTION)) | WS_POPUP;
    DWORD ex_style = 0;
    if (definition.always_on_top) ex_style |= WS_EX_TOPMOST;
    // A tool window gets no taskbar button.
    if (definition.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;

    const std::wstring title = widen(definition.title);
    // `this` travels in lpCreateParams to WM_NCCREATE, where window_procedure links the handle to
    // this object. Messages sent during creation therefore already reach handle_message.
    m_window =
        ::CreateWindowExW(ex_style, kWindowClassName, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (m_window == nullptr)
        return Error{"the window could not be created: " + win32_error_text(::GetLastError())};
    // Besides greying the system menu's Close item, handle_message ignores WM_CLOSE for such
    // windows.
    if (!definition.closable) {
        if (HMENU menu = ::GetSystemMenu(m_window, FALSE))
            ::EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    }

    // Uses the DPI of the monitor the window was created on and replaces the CW_USEDEFAULT size.
    place(window_dpi(m_window));

    if (definition.theme == context::Theme::Dark) {
        const BOOL dark = TRUE;
        if (FAILED(::DwmSetWindowAttribute(m_window, kDarkModeAttribute, &dark, sizeof dark))) {
            ::DwmSetWindowAttribute(m_window, kDarkModeAttributeBefore20H1, &dark, sizeof dark);
        }
    }

    if (spec.icon) {
        m_icon = win32::icon_from_image(*spec.icon);
        // If the image cannot be converted, no icon is sent to the window.
        if (m_icon) {
            ::SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon.get()));
            ::SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon.get()));
        }
    }

    if (spec.create_web_view) {
        webview::WebViewOptions options;
        options.parent_window = m_window;
        options.initial_url = spec.url;
        options.additional_browser_args = definition.additional_browser_args.value_or("");
        options.user_data_folder = spec.user_data_folder;
        options.document_scripts = spec.document_scripts;
        // The web view gets the shell's own callbacks, so its events reach the shell directly
        // rather than through this window.
        options.on_request = m_callbacks.on_request;
        options.on_message = m_callbacks.on_message;
        options.on_navigation = m_callbacks.on_navigation;
        options.on_closed = m_callbacks.on_web_view_closed;
        webview::CreateResult created = webview::WebView::create(std::move(options));
        if (!created.web_view) {
            // An empty error from the web view is replaced by a generic message.
            return Error{created.error.empty() ? std::string("the web view could not be created")
                                               : created.error};
        }
        m_web_view = std::move(created.web_view);
        // The web view is sized to the client area now. The WM_SIZE messages sent earlier by
        // place() came before the web view existed.
        fit_web_view();
    }
    return {};
}

// Inner size and position in physical pixels for the DPI of the window's
// monitor; centring uses the monitor's work area, so the taskbar never
// covers the window.
void Win32Window::place(UINT dpi) {
    const SIZE frame = frame_size(m_window, dpi);
    // Example: 800 x 600 logical at 144 DPI gives an inner 1200 x 900, and the frame is then
    // added.
    const int width = scaled(m_definition.width, dpi) + frame.cx;
    const int height = scaled(m_definition.height, dpi) + frame.cy;
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    int x = 0;
    int y = 0;
    // Centring wins over explicit coordinates. With neither, SWP_NOMOVE keeps the position the
    // system chose.
    if (m_definition.center) {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        ::GetMonitorInfoW(::MonitorFromWindow(m_window, MONITOR_DEFAULTTOPRIMARY), &monitor);
        const RECT& work = monitor.rcWork;
        // Example: a work area from 0 to 1920 and a width of 1216 give x = 352. A window wider
        // than the work area gets a negative offset.
        x = work.left + (work.right - work.left - width) / 2;
        y = work.top + (work.bottom - work.top - height) / 2;
    } else if (m_definition.x && m_definition.y) {
        // Explicit coordinates are logical as well and scale with the DPI, like the size.
        x = scaled(*m_definition.x, dpi);
        y = scaled(*m_definition.y, dpi);
    } else {
        flags |= SWP_NOMOVE;
    }
    ::SetWindowPos(m_window, nullptr, x, y, width, height, flags);
}

void Win32Window::fit_web_view() {
    // Does nothing without a live web view. WM_SIZE already arrives from place() during create,
    // before the web view is made.
    if (!m_web_view || m_web_view_closed) return;
    RECT client{};
    ::GetClientRect(m_window, &client);
    m_web_view->set_bounds(0, 0, client.right - client.left, client.bottom - client.top);
}

LRESULT Win32Window::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        // The system's limits apply to the outer size, so each logical inner limit is scaled and
        // the frame is added. Limits the definition leaves unset keep the system's values.
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            const UINT dpi = window_dpi(m_window);
            const SIZE frame = frame_size(m_window, dpi);
            if (m_definition.min_width)
                limits->ptMinTrackSize.x = scaled(*m_definition.min_width, dpi) + frame.cx;
            if (m_definition.min_height)
                limits->ptMinTrackSize.y = scaled(*m_definition.min_height, dpi) + frame.cy;
            if (m_definition.max_width)
                limits->ptMaxTrackSize.x = scaled(*m_definition.max_width, dpi) + frame.cx;
            if (m_definition.max_height)
                limits->ptMaxTrackSize.y = scaled(*m_definition.max_height, dpi) + frame.cy;
            return 0;
        }
        case WM_DPICHANGED: {
            // The system suggests a rectangle already scaled for the new DPI. Applying it keeps
            // the window's logical size when it crosses to another monitor.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(m_window, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ERASEBKGND: {
            // Dark windows fill their client area with the dark colour, and returning 1 tells the
            // system the background is erased. The brush is deleted when `brush` leaves scope.
            if (m_definition.theme != context::Theme::Dark) break;
            RECT client{};
            ::GetClientRect(m_window, &client);
            const win32::UniqueAny<HBRUSH, win32::detail::NullPolicy<HBRUSH, ::DeleteObject>> brush(
                ::CreateSolidBrush(kDarkBackground));
            ::FillRect(reinterpret_cast<HDC>(wparam), &client, brush.get());
            return 1;
        }
        case WM_SIZE:
            // The web view follows every client-size change before listeners hear of it.
            fit_web_view();
            report(WindowEvent::Resized);
            return 0;
        case WM_MOVE:
            report(WindowEvent::Moved);
            return 0;
        case WM_CLOSE:
            // Returning 0 without DefWindowProcW keeps a non-closable window open. Otherwise
            // listeners hear CloseRequested before close() destroys the window.
            if (!m_definition.closable) return 0;
            report(WindowEvent::CloseRequested);
            close();
            return 0;
        case WM_DESTROY:
            // No browser outlives its window, however the window went.
            close_web_view();
            // Cleared before the report, so a listener calling back into this window sees it as
            // gone.
            m_window = nullptr;
            report(WindowEvent::Destroyed);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(m_window, message, wparam, lparam);
}

LRESULT CALLBACK Win32Window::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Until WM_NCCREATE links the object, and after the link is cut, messages go to
    // DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* self =
            static_cast<Win32Window*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->m_window = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    // WM_NCDESTROY is a window's last message, so the link is cut here, yet the message itself
    // still reaches handle_message.
    if (message == WM_NCDESTROY) ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    // Nothing unwinds through the system's code: a failure here ends the
    // program the way a failing task of the loop does.
    LRESULT result = 0;
    detail::run_loop_task([&] { result = self->handle_message(message, wparam, lparam); });
    return result;
}

}  // namespace

Result<std::shared_ptr<Window>> create_platform_window(const WindowSpec& spec, WindowCallbacks callbacks) {
    ensure_process_setup();
    auto window = std::make_shared<Win32Window>(spec, std::move(callbacks));
    if (Result<void> created = window->create(spec); !created) return Error{created.error()};
    return std::shared_ptr<Window>(std::move(window));
}

}  // namespace brevix::shell

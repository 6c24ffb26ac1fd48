// A native window of the application with the web view that fills it, as the
// shell sees it; the platform's window layer implements it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/default_icon.hpp"
#include "context/window_definition.hpp"
#include "shell/result.hpp"
#include "webview/webview.hpp"

namespace brevix::shell {

enum class WindowEvent {
    Moved,
    Resized,
    CloseRequested,  // the window is about to close
    Destroyed,       // gone; its label is free again
};

// Everything the window layer needs to make one window.
struct WindowSpec {
    context::WindowDefinition definition;
    std::optional<context::RgbaImage> icon;
    // No web view at all: for tests of the window alone.
    bool create_web_view = true;
    std::string url;
    std::filesystem::path user_data_folder;
    std::vector<std::string> document_scripts;
};

// What a window reports back. The window calls `on_event` on the main thread;
// the web view's callbacks may be called from the web view's own thread, and
// the shell's versions of them move the work to the main thread themselves.
struct WindowCallbacks {
    std::function<void(WindowEvent)> on_event;
    std::function<void(webview::WebRequest, webview::Responder)> on_request;
    std::function<void(std::string message, std::string page_url)> on_message;
    std::function<void(std::string url)> on_navigation;
    // The browser went away on its own.
    std::function<void()> on_web_view_closed;
};

// Lives on the main thread; every member is called there.
class Window {
public:
    virtual ~Window() = default;

    [[nodiscard]] virtual const std::string& label() const = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    // Shows the window as its definition asks (visible, focused).
    virtual void show() = 0;
    // Closes the web view, then destroys the window; Destroyed follows.
    virtual void close() = 0;
    // nullptr when the window was made without one.
    [[nodiscard]] virtual webview::WebView* web_view() = 0;
    [[nodiscard]] virtual void* native_handle() const = 0;
};

// Makes a window, hidden; the shell shows it when it has told the facilities.
using WindowFactory =
    std::function<Result<std::shared_ptr<Window>>(const WindowSpec& spec, WindowCallbacks callbacks)>;

// The platform's window layer.
[[nodiscard]] Result<std::shared_ptr<Window>> create_platform_window(const WindowSpec& spec,
                                                                     WindowCallbacks callbacks);

}  // namespace brevix::shell

// The web view: a browser engine showing one page inside a native window,
// with the duties the shell needs of it. The browser-specific work lives
// behind this interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace brevix::webview {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request the page sent to an intercepted address.
struct WebRequest {
    std::string method;
    std::string url;
    Headers headers;
    std::string body;
};

struct WebResponse {
    int status = 200;
    Headers headers;
    std::string body;
};

// Completes one intercepted request. May be called from any thread, once;
// dropping it unanswered leaves the request pending until the page goes away.
using Responder = std::function<void(WebResponse)>;

struct WebViewOptions {
    // The native window to show the page in (an HWND on Windows).
    void* parent_window = nullptr;
    std::string initial_url;
    // Browser command-line switches, as the window definition gives them; the
    // environment's additional arguments are appended after them.
    std::string additional_browser_args;
    std::filesystem::path user_data_folder;
    // Run at the creation of every document, before the page's own scripts,
    // in this order.
    std::vector<std::string> document_scripts;

    // Callbacks run on the web view's own thread; the shell moves the work to
    // its main thread. They must not block for long.
    //
    // A request to "http://ipc.localhost/..." (and any "<name>.localhost"
    // address listed in `intercepted_hosts`).
    std::vector<std::string> intercepted_hosts{"ipc.localhost"};
    std::function<void(WebRequest, Responder)> on_request;
    // `window.ipc.postMessage(text)` from the page, with the page's address.
    std::function<void(std::string message, std::string page_url)> on_message;
    // A new document started loading (navigation or reload).
    std::function<void(std::string url)> on_navigation;
    // The browser went away; the web view is dead.
    std::function<void()> on_closed;
};

// A failure to create the web view, as a message for the user.
struct CreateResult {
    std::unique_ptr<class WebView> web_view;
    std::string error;  // empty on success
};

class WebView {
public:
    virtual ~WebView() = default;

    // Starts the browser and loads `initial_url`. Blocks until the browser is
    // connected (not until the page has loaded).
    [[nodiscard]] static CreateResult create(WebViewOptions options);

    virtual void navigate(const std::string& url) = 0;
    // The address of the current top-level document.
    [[nodiscard]] virtual std::string current_url() const = 0;
    // Evaluates a script in the page; not awaited, failures ignored.
    virtual void eval(const std::string& script) = 0;
    // The page area inside the parent window changed (client pixels).
    virtual void set_bounds(int x, int y, int width, int height) = 0;
    // Closes the browser; no browser process outlives this call.
    virtual void close() = 0;
};

}  // namespace brevix::webview

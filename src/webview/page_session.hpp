// The web view's duties towards one page, carried out over the DevTools
// protocol: document scripts, navigation and the current address, script
// evaluation, interception of the native side's hosts, the page-to-native
// message channel, the screen image and the input forwarded to the page.
// Portable: it only sees a CdpConnection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "webview/cdp_connection.hpp"
#include "webview/webview.hpp"

namespace brevix::webview::detail {

// The name of the browser binding behind `window.ipc.postMessage`. The ipc
// script takes it off the page's globals before any page script runs.
inline constexpr std::string_view k_ipc_binding = "__brevixWebViewIpc";

// Defines `window.ipc` over the binding; added before every other document
// script so the page-to-native channel exists when those run.
[[nodiscard]] std::string ipc_script();

// One rendered image of the page: JPEG bytes at the page's pixel size.
struct ScreenFrame {
    std::string jpeg;
    int width = 0;
    int height = 0;
};

// Modifier bits as the protocol counts them.
enum Modifier : int { k_alt = 1, k_control = 2, k_meta = 4, k_shift = 8 };

struct MouseInput {
    enum class Type { pressed, released, moved, wheel };
    enum class Button { none, left, middle, right };
    Type type = Type::moved;
    double x = 0;
    double y = 0;
    Button button = Button::none;
    int buttons = 0;  // held buttons: left 1, right 2, middle 4
    int click_count = 0;
    int modifiers = 0;
    double delta_x = 0;  // wheel, in CSS pixels, positive scrolls right/down
    double delta_y = 0;
};

struct KeyInput {
    enum class Type { down, up, character };
    Type type = Type::down;
    int virtual_key = 0;  // Windows virtual-key code (down and up)
    std::string text;     // UTF-8 (character)
    int modifiers = 0;
};

// The DOM key name of a non-printing Windows virtual key, or empty.
[[nodiscard]] std::string_view dom_key_for_virtual_key(int virtual_key);

// The host of an absolute URL, lower-cased, without port; empty when there is
// none.
[[nodiscard]] std::string url_host(std::string_view url);

class PageSession : public std::enable_shared_from_this<PageSession> {
public:
    struct Handlers {
        std::function<void(WebRequest, Responder)> on_request;
        std::function<void(std::string message, std::string page_url)> on_message;
        std::function<void(std::string url)> on_navigation;
        std::function<void(ScreenFrame)> on_frame;
        // The page went away while the browser may still run.
        std::function<void()> on_page_gone;
    };

    PageSession(std::shared_ptr<CdpConnection> cdp, std::vector<std::string> intercepted_hosts,
                Handlers handlers);
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;
    ~PageSession();

    // Attaches to the browser's page and registers the interception, the
    // message channel and the document scripts, in that order, waiting for
    // each. Returns the failure, or an empty text. Events must already flow
    // to handle_event.
    [[nodiscard]] std::string attach(const std::vector<std::string>& document_scripts,
                                     std::chrono::milliseconds timeout);
    void handle_event(const CdpEvent& event);

    void navigate(const std::string& url);
    [[nodiscard]] std::string current_url() const;
    // Returns at once; the script runs after everything handed to the page
    // before it. Scripts that wait together go to the browser as one
    // evaluation, each still on its own: one that throws does not keep the
    // next from running.
    void eval(const std::string& script);
    // The page's size in pixels; the screen image follows it.
    void resize(int width, int height);
    void start_screencast();
    void dispatch_mouse(const MouseInput& input);
    void dispatch_key(const KeyInput& input);

private:
    // Sends after every script that eval has taken so far.
    void send_in_order(std::string_view method, nlohmann::json params, std::string_view session_id);
    // With the send lock held: sends what waits, in batches.
    void send_waiting_scripts(std::unique_lock<std::mutex>& scripts_lock);
    void run_script_sender();

    void on_request_paused(const nlohmann::json& params);
    void on_frame_navigated(const nlohmann::json& params);
    void on_binding_called(const nlohmann::json& params);
    void on_screencast_frame(const nlohmann::json& params, const std::string& session_id);
    [[nodiscard]] std::string session() const;
    [[nodiscard]] bool is_intercepted_host(std::string_view host) const;

    std::shared_ptr<CdpConnection> m_cdp;
    std::vector<std::string> m_intercepted_hosts;
    Handlers m_handlers;

    mutable std::mutex m_mutex;
    std::string m_target_id;
    std::string m_session_id;
    std::string m_url;
    // Execution contexts of the main frame: only those reach the native side.
    std::vector<int> m_main_contexts;
    bool m_gone = false;

    // Taken while anything goes to the page, so that nothing overtakes a
    // script; the scripts lock is taken inside it, never around it.
    std::mutex m_send_mutex;
    std::mutex m_scripts_mutex;
    std::condition_variable m_scripts_changed;
    std::vector<std::string> m_scripts;
    std::size_t m_script_bytes = 0;
    bool m_stopping = false;
    std::thread m_script_sender;
};

}  // namespace brevix::webview::detail

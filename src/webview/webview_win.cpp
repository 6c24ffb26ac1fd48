// The web view on Windows: the WebView2 runtime's browser, started headless
// and driven over its debugging port, its page painted into a child window
// of the native window.
#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "webview/browser_launch.hpp"
#include "webview/browser_process_win.hpp"
#include "webview/cdp_connection.hpp"
#include "webview/devtools_socket_win.hpp"
#include "webview/page_session.hpp"
#include "webview/page_surface_win.hpp"
#include "webview/webview.hpp"

namespace brevix::webview {
namespace detail {
namespace {

using namespace std::chrono_literals;

// How long the browser may take to listen, and to answer a set-up command.
constexpr auto k_start_timeout = 30s;
constexpr auto k_command_timeout = 15s;
// How long a closing browser may take before it is ended.
constexpr auto k_close_grace = 5s;

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wide_name = widen(name);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(written);
    return narrow(value);
}

RuntimeSearch windows_search() {
    return {
        environment_variable,
        [](const std::string& path) {
            const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
            return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        },
        [](const std::string& path) {
            std::vector<std::string> names;
            WIN32_FIND_DATAW found;
            const HANDLE search = ::FindFirstFileW(widen(path + "\\*").c_str(), &found);
            if (search == INVALID_HANDLE_VALUE) return names;
            do {
                const std::wstring_view name = found.cFileName;
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != L"." &&
                    name != L"..") {
                    names.push_back(narrow(name));
                }
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
            return names;
        },
    };
}

// Whether the web view still reports the browser's end: not after the owner
// closed it, and only once.
struct Liveness {
    std::atomic<bool> closing{false};
    std::atomic<bool> reported{false};
    std::function<void()> on_closed;

    void browser_gone() {
        if (closing.load() || reported.exchange(true) || !on_closed) return;
        try {
            on_closed();
        } catch (const std::exception&) {
            // The owner's handler; nothing left to do here either way.
        }
    }
};

class WebViewWin final : public WebView {
public:
    WebViewWin() : m_life(std::make_shared<Liveness>()) {}
    ~WebViewWin() override { close(); }

    // Returns the failure, or an empty text.
    std::string start(WebViewOptions options);

    void navigate(const std::string& url) override {
        if (m_session) m_session->navigate(url);
    }
    [[nodiscard]] std::string current_url() const override {
        return m_session ? m_session->current_url() : std::string();
    }
    void eval(const std::string& script) override {
        if (m_session) m_session->eval(script);
    }
    void set_bounds(int x, int y, int width, int height) override {
        if (m_surface) m_surface->set_bounds(x, y, width, height);
        if (m_session) m_session->resize(width, height);
    }
    void close() override;

private:
    std::shared_ptr<Liveness> m_life;
    std::unique_ptr<BrowserProcess> m_process;
    std::shared_ptr<DevToolsSocket> m_socket;
    std::shared_ptr<CdpConnection> m_cdp;
    std::shared_ptr<PageSession> m_session;
    std::shared_ptr<PageSurface> m_surface;
    bool m_closed = false;
};

std::string WebViewWin::start(WebViewOptions options) {
    const RuntimeLookup runtime = find_runtime(windows_search());
    if (runtime.executable.empty()) return runtime.error;

    std::error_code ignored;
    std::filesystem::create_directories(options.user_data_folder, ignored);
    const std::filesystem::path port_file = options.user_data_folder / "DevToolsActivePort";
    const auto read_port_file = [&] {
        std::ifstream file(port_file, std::ios::binary);
        std::stringstream text;
        if (file) text << file.rdbuf();
        return text.str();
    };
    // A port file left by an earlier browser would point at a dead port. It
    // stays when another program has it open (the removal is then refused),
    // so what it said is never taken for the new browser's answer: every
    // browser's path names a fresh identifier.
    const std::string stale_port_file = read_port_file();
    std::filesystem::remove(port_file, ignored);

    BrowserCommand command;
    command.executable = runtime.executable;
    command.additional_arguments = options.additional_browser_args;
    command.environment_arguments = environment_variable(k_additional_arguments_variable).value_or("");
    command.user_data_folder = browser_visible_path(options.user_data_folder);
    std::string error;
    m_process = BrowserProcess::start(widen(runtime.executable), widen(browser_command_line(command)),
                                      command.user_data_folder, error);
    if (!m_process) return error;

    // The browser writes its port once it listens.
    std::optional<DevToolsEndpoint> endpoint;
    const auto deadline = std::chrono::steady_clock::now() + k_start_timeout;
    while (!endpoint) {
        if (const std::string text = read_port_file(); text != stale_port_file) {
            endpoint = parse_devtools_active_port(text);
            if (endpoint) break;
        }
        if (m_process->ended()) return "the web view runtime ended before it could be reached";
        std::this_thread::sleep_for(50ms);
        if (std::chrono::steady_clock::now() > deadline)
            return "the web view runtime did not open its debugging port";
    }

    m_socket = DevToolsSocket::connect(endpoint->port, endpoint->path, k_command_timeout, error);
    if (!m_socket) return error;
    std::weak_ptr<DevToolsSocket> weak_socket = m_socket;
    m_cdp = std::make_shared<CdpConnection>([weak_socket](std::string text) {
        const auto socket = weak_socket.lock();
        return socket && socket->send_text(text);
    });

    if (options.parent_window != nullptr) {
        std::weak_ptr<CdpConnection> weak_cdp = m_cdp;
        PageSurface::Input input;
        // The session does not exist yet; input only flows once it does.
        input.mouse = [this](const MouseInput& mouse) {
            if (m_session) m_session->dispatch_mouse(mouse);
        };
        input.key = [this](const KeyInput& key) {
            if (m_session) m_session->dispatch_key(key);
        };
        auto surface = PageSurface::create(static_cast<HWND>(options.parent_window), std::move(input), error);
        if (!surface) return error;
        m_surface = std::move(surface);
    }

    m_life->on_closed = std::move(options.on_closed);
    PageSession::Handlers handlers;
    handlers.on_request = std::move(options.on_request);
    handlers.on_message = std::move(options.on_message);
    handlers.on_navigation = std::move(options.on_navigation);
    std::weak_ptr<PageSurface> weak_surface = m_surface;
    handlers.on_frame = [weak_surface](ScreenFrame frame) {
        if (const auto surface = weak_surface.lock()) surface->show(frame);
    };
    // Without its page the web view is as dead as without its browser.
    handlers.on_page_gone = [life = m_life] { life->browser_gone(); };
    m_session =
        std::make_shared<PageSession>(m_cdp, std::move(options.intercepted_hosts), std::move(handlers));

    std::weak_ptr<PageSession> weak_session = m_session;
    m_cdp->set_event_handler([weak_session](const CdpEvent& event) {
        if (const auto session = weak_session.lock()) session->handle_event(event);
    });
    std::weak_ptr<CdpConnection> weak_cdp = m_cdp;
    m_socket->start(
        [weak_cdp](std::string text) {
            if (const auto cdp = weak_cdp.lock()) cdp->receive(text);
        },
        [weak_cdp, life = m_life](const std::string& reason) {
            if (const auto cdp = weak_cdp.lock()) cdp->disconnect(reason);
            // EXIT POINT 2: the browser went away by itself.
            life->browser_gone();
        });

    if (std::string failure = m_session->attach(options.document_scripts, k_command_timeout);
        !failure.empty()) {
        return failure;
    }
    if (m_surface) {
        RECT client{};
        ::GetClientRect(static_cast<HWND>(options.parent_window), &client);
        set_bounds(0, 0, client.right, client.bottom);
        m_session->start_screencast();
    }
    m_session->navigate(options.initial_url);
    return {};
}

void WebViewWin::close() {
    if (std::exchange(m_closed, true)) return;
    m_life->closing = true;
    if (m_process) {
        // EXIT POINT 1: asked first, ended if it does not go.
        if (m_cdp) m_cdp->send("Browser.close");
        if (!m_process->wait(k_close_grace)) {
            m_process->terminate();
            (void)m_process->wait(k_close_grace);
        }
    }
    if (m_socket) m_socket->close();
    if (m_cdp) m_cdp->disconnect("the web view is closed");
    m_surface.reset();
}

}  // namespace
}  // namespace detail

CreateResult WebView::create(WebViewOptions options) {
    auto web_view = std::make_unique<detail::WebViewWin>();
    std::string error = web_view->start(std::move(options));
    if (!error.empty()) {
        web_view->close();
        return {nullptr, std::move(error)};
    }
    return {std::move(web_view), {}};
}

}  // namespace brevix::webview

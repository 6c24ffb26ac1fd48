// The handle to the running application. Cheap to copy and usable from any
// thread: the command handler, the set-up hook and the callbacks get one with
// each call, and threads that outlive a call keep their own copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "shell/state_registry.hpp"

namespace brevix::context {
struct ApplicationContext;
}

namespace brevix::shell {

namespace detail {
struct AppCore;
}

class Window;

// One delivery of an event to a native listener.
struct Event {
    std::string name;
    std::string payload;   // compact JSON text
    std::uint32_t id = 0;  // the listener's own id
};

using EventListener = std::function<void(const Event&)>;
using EventId = std::uint32_t;

class AppHandle;

// A window of the application, found by its label. The window itself belongs
// to the main thread; the handle looks it up at every call, so it may outlive
// the window, and every operation then fails with kWindowGoneMessage.
class WindowHandle {
public:
    WindowHandle(std::shared_ptr<detail::AppCore> core, std::string label);

    [[nodiscard]] const std::string& label() const noexcept { return m_label; }

    // From another thread the operation is queued to the main thread and its
    // own outcome is not waited for.
    Result<void> unminimize() const;
    Result<void> set_focus() const;
    Result<void> close() const;

    // The page of the window's web view.
    Result<void> navigate(const std::string& url) const;
    [[nodiscard]] Result<std::string> current_url() const;
    Result<void> eval(const std::string& script) const;

    // The platform's window (an HWND on Windows), for code that must work on
    // it directly; main thread only. nullptr when the window is gone.
    [[nodiscard]] void* native_handle() const;

    // The window object itself, for the main thread; nullptr when gone.
    [[nodiscard]] std::shared_ptr<Window> window() const;

private:
    std::shared_ptr<detail::AppCore> m_core;
    std::string m_label;
};

inline constexpr std::string_view kWindowGoneMessage = "window not found";
inline constexpr std::string_view kNoWebViewMessage = "the window has no web view";

// The shell's window operations as free functions.
[[nodiscard]] std::optional<WindowHandle> webview_window_by_label(const AppHandle& app,
                                                                  std::string_view label);
inline Result<void> window_unminimize(const WindowHandle& window) {
    return window.unminimize();
}
inline Result<void> window_set_focus(const WindowHandle& window) {
    return window.set_focus();
}

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<detail::AppCore> core);

    // --- state ---
    [[nodiscard]] StateRegistry& state_registry() const;
    template <typename T>
    [[nodiscard]] T* try_state() const {
        return state_registry().try_get<T>();
    }
    // Fatal stop "state() called before manage() for <type name>" when the
    // type was never registered.
    template <typename T>
    [[nodiscard]] T& state() const {
        return state_registry().get<T>();
    }

    // The application context the application was built from; a fatal stop
    // before the build.
    [[nodiscard]] const context::ApplicationContext& context() const;
    [[nodiscard]] const std::string& identifier() const;

    // --- events ---
    // Delivers to the pages that listen for the name, then to the native
    // listeners, on the calling thread. The payload is written once.
    Result<void> emit(std::string_view event, const nlohmann::json& payload) const;
    // Only the native listeners, for an event the bridge has already
    // delivered to the pages it was aimed at.
    Result<void> emit_to_native(std::string_view event, const nlohmann::json& payload) const;
    // The listener runs on the thread that emits. A name that breaks the
    // event-name rule is a fatal stop.
    EventId listen(std::string event, EventListener listener) const;
    void unlisten(EventId id) const;
    // The next id from the counter that page and native listeners share.
    [[nodiscard]] EventId next_listener_id() const;

    // --- windows ---
    [[nodiscard]] std::optional<WindowHandle> webview_window_by_label(std::string_view label) const;

    // --- paths ---
    // The per-user local-data folder: the known folder for local application
    // data joined with the application identifier. Not created here.
    [[nodiscard]] Result<std::filesystem::path> local_data_dir() const;

    // --- threads ---
    [[nodiscard]] bool is_main_thread() const;
    // Queues work for the main thread; false once the event loop has ended.
    bool run_on_main(std::function<void()> task) const;
    // Runs work on one of the shell's worker threads.
    void spawn(std::function<void()> task) const;

    // --- the end ---
    // Ends the event loop with the code; the process then exits with it.
    void exit(int code) const;
    // Marks the application for a relaunch and ends the event loop; after the
    // facilities' exit steps the program starts again and this process exits
    // with 0.
    void request_restart() const;
    [[nodiscard]] bool restart_requested() const;

    [[nodiscard]] const std::shared_ptr<detail::AppCore>& core() const noexcept { return m_core; }

private:
    void notify_native_listeners(std::string_view event, const std::string& text) const;

    std::shared_ptr<detail::AppCore> m_core;
};

// The exit code that a restart's exit request carries.
inline constexpr int kRestartExitCode = 0x7FFFFFFF;

}  // namespace brevix::shell

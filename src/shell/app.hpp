// The application shell: the builder that the start-up routine fills, and
// the application it builds, which owns the event loop and the windows.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "context/application_context.hpp"
#include "shell/app_handle.hpp"
#include "shell/bridge_hooks.hpp"
#include "shell/command.hpp"
#include "shell/event_loop.hpp"
#include "shell/facility.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace brevix::shell {

// Runs once on the main thread when the event loop is ready, after the
// windows exist. A failure stops the start.
using SetupHook = std::function<Result<void>(const AppHandle& app)>;

// How the application meets the system. Tests put their own loop or windows
// in; empty members take the platform's.
struct Platform {
    std::function<std::unique_ptr<EventLoop>()> make_event_loop;
    WindowFactory make_window;
    // Windows without a browser behind them: for tests of the window alone.
    bool create_web_views = true;
};

// The web view's data folder inside the per-user local-data folder, named
// as the system's own web view names it.
inline constexpr std::string_view kWebViewDataFolderName = "EBWebView";

// "Failed to setup app: " begins the stop when a window cannot be created or
// the set-up hook fails.
inline constexpr std::string_view kSetupFailurePrefix = "Failed to setup app: ";

class App;

class AppBuilder {
public:
    // Draws the invoke key from the system's random source before anything
    // else, then fills the bridge's page script with it.
    AppBuilder();
    // For tests: a given key.
    explicit AppBuilder(std::string invoke_key);

    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;
    ~AppBuilder();

    [[nodiscard]] const std::string& invoke_key() const noexcept { return m_invoke_key; }
    [[nodiscard]] const std::string& bridge_script() const noexcept { return m_bridge_script; }
    [[nodiscard]] const FacilityRegistry& facilities() const noexcept { return *m_facilities; }

    // Set up later in the order of registration.
    AppBuilder& facility(std::unique_ptr<Facility> facility);
    // Keeps the first value registered for a type.
    template <typename T>
    AppBuilder& manage(std::shared_ptr<T> value) {
        (void)state_registry().manage(std::move(value));
        return *this;
    }
    [[nodiscard]] StateRegistry& state_registry() noexcept;
    // Replaces the handler that handles nothing.
    AppBuilder& invoke_handler(CommandHandler handler);
    // Replaces the hook that does nothing.
    AppBuilder& setup(SetupHook hook);
    [[nodiscard]] const SetupHook& setup_hook() const noexcept { return m_setup; }
    // The script bridge; an unconnected one when none is given.
    AppBuilder& bridge(BridgeFactory factory);
    AppBuilder& platform(Platform platform);

    // Creates the event loop, then sets up every facility in registration
    // order with its settings section; the first failure is the error. Must
    // run on the process's initial thread.
    [[nodiscard]] Result<std::unique_ptr<App>> build(context::ApplicationContext context) &&;

private:
    std::shared_ptr<detail::AppCore> m_core;
    std::string m_invoke_key;
    std::string m_bridge_script;
    std::unique_ptr<FacilityRegistry> m_facilities;
    CommandHandler m_handler;
    SetupHook m_setup;
    BridgeFactory m_bridge;
    Platform m_platform;
};

// The built application. The program never releases it: the process ends
// from the end of `run`. Tests do release it.
class App {
public:
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    [[nodiscard]] AppHandle handle() const;
    [[nodiscard]] const std::string& invoke_key() const noexcept { return m_invoke_key; }

    // Takes the calling thread for the event loop. When the loop is ready:
    // the configured windows are created, the set-up hook runs once, the
    // facilities hear of it. When it ends: the facilities hear of the exit in
    // registration order, the remaining windows close, and the loop's exit
    // code is returned. A window that cannot be created, or a failing set-up
    // hook, is a fatal stop "Failed to setup app: ..." once the loop is left.
    int run();

private:
    friend class AppBuilder;
    App(std::shared_ptr<detail::AppCore> core, std::unique_ptr<EventLoop> loop,
        std::unique_ptr<FacilityRegistry> facilities, CommandHandler handler, SetupHook setup,
        std::string invoke_key, Platform platform);

    void ready();
    Result<void> create_window(const context::WindowDefinition& definition);
    WindowCallbacks window_callbacks(const std::string& label);
    void on_window_event(const std::string& label, WindowEvent event);
    void close_windows();

    std::shared_ptr<detail::AppCore> m_core;
    std::unique_ptr<EventLoop> m_loop;
    std::unique_ptr<FacilityRegistry> m_facilities;
    CommandHandler m_handler;
    SetupHook m_setup;
    std::string m_invoke_key;
    Platform m_platform;
    std::shared_ptr<BridgeHooks> m_bridge;
    std::optional<std::string> m_setup_failure;
    std::vector<std::shared_ptr<Window>> m_retired_windows;
};

}  // namespace brevix::shell

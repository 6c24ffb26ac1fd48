/*
 * Builds and runs the application shell. AppBuilder gathers facilities, a command handler, a setup
 * hook, a bridge factory and platform overrides around a shared AppCore. Its one-shot build,
 * allowed only on the process's first thread, moves the context into the core, creates the event
 * loop and the bridge, and sets up every facility. App::run then posts ready onto the loop and
 * runs it; ready creates the configured windows, prepares assets, calls the setup hook and tells
 * each facility. Web views report through callbacks that post their work onto the core. When the
 * loop ends, facilities hear on_exit and windows are closed. The destructor stops workers and
 * detaches the loop, windows, emitter and listeners from the core.
 */
#include "shell/app.hpp"

#include <algorithm>
#include <utility>

#include "base/fatal.hpp"
#include "shell/app_core.hpp"
#include "shell/environment.hpp"
#include "shell/invoke_key.hpp"
#include "shell/startup_snapshot.hpp"
#include "webview/browser_launch.hpp"

namespace brevix::shell {

namespace {

// For example, facility "updater" with error "bad key" gives: the facility "updater" failed to set
// up: bad key.
std::string setup_failure_message(std::string_view facility, std::string_view error) {
    return "the facility \"" + std::string(facility) + "\" failed to set up: " + std::string(error);
}

}  // namespace

// --- AppBuilder ---

AppBuilder::AppBuilder() : AppBuilder(draw_invoke_key()) {}

// The bridge script is made from the same key kept in m_invoke_key. The default handler handles no
// command (returns false), and the default setup hook succeeds.
AppBuilder::AppBuilder(std::string invoke_key)
    : m_core(std::make_shared<detail::AppCore>()),
      m_invoke_key(std::move(invoke_key)),
      m_bridge_script(make_bridge_script(m_invoke_key)),
      m_facilities(std::make_unique<FacilityRegistry>()),
      m_handler([](CommandRequest&) { return false; }),
      m_setup([](const AppHandle&) -> Result<void> { return {}; }) {}

AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::facility(std::unique_ptr<Facility> facility) {
    m_facilities->add(std::move(facility));
    return *this;
}

// The registry lives in the shared core, so entries made before build are seen by every handle of
// the built application.
StateRegistry& AppBuilder::state_registry() noexcept {
    return m_core->state;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    m_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::bridge(BridgeFactory factory) {
    m_bridge = std::move(factory);
    return *this;
}

AppBuilder& AppBuilder::platform(Platform platform) {
    m_platform = std::move(platform);
    return *this;
}

// Callable only on an rvalue builder, whose members are moved out; the builder is spent
// afterwards.
Result<std::unique_ptr<App>> AppBuilder::build(context::ApplicationContext context) && {
    // Windows belong to the thread that made them, and the process's first
    // thread is the one the system treats as the program's.
    if (std::this_thread::get_id() != startup_snapshot().initial_thread) {
        base::fatal_stop("the event loop must be created on the main thread", {__FILE__, __LINE__, 0});
    }
    std::shared_ptr<detail::AppCore> core = std::move(m_core);
    core->identifier = context.configuration.identifier;
    core->context = std::make_shared<const context::ApplicationContext>(std::move(context));
    core->main_thread = std::this_thread::get_id();

    // The browser behind every web view is found through this variable when
    // it starts, and inherits it; none has started yet.
    if (const std::optional<std::string> runtime =
            context::fixed_webview_runtime_folder(core->context->configuration.packaging)) {
        // Failing to set the variable ends build before any loop exists.
        if (Result<void> set = set_environment_variable(webview::detail::k_browser_folder_variable, runtime);
            !set) {
            return Error{set.error()};
        }
    }

    // A platform-supplied factory replaces the default event loop.
    std::unique_ptr<EventLoop> loop =
        m_platform.make_event_loop ? m_platform.make_event_loop() : create_event_loop();
    {
        // The loop pointer is published under loop_mutex. detach_loop undoes this on the failure
        // path, and App::run and the destructor undo it later.
        const std::lock_guard lock(core->loop_mutex);
        core->loop = loop.get();
    }
    const auto detach_loop = [&core] {
        const std::lock_guard lock(core->loop_mutex);
        core->loop = nullptr;
    };

    // The handle shares the core, so facilities can use it during setup before any App exists.
    const AppHandle handle(core);
    // The bridge comes first, so an event that a facility emits while it
    // sets up finds the pages' side in place.
    std::vector<std::string> facility_scripts;
    // Scripts from all facilities are collected first and handed to the bridge along with its own
    // script.
    m_facilities->for_each([&](Facility& facility) {
        for (std::string& script : facility.document_scripts())
            facility_scripts.push_back(std::move(script));
    });
    BridgeParts parts{handle,    m_invoke_key,      std::move(m_bridge_script), std::move(facility_scripts),
                      m_handler, m_facilities.get()};
    std::shared_ptr<BridgeHooks> bridge =
        m_bridge ? m_bridge(std::move(parts)) : make_unconnected_bridge(std::move(parts));
    // Captures the raw bridge pointer. The bridge itself ends up in App::m_bridge, and every path
    // that drops it clears this emitter first.
    core->emit_to_pages = [bridge = bridge.get()](std::string_view event, const std::string& payload) {
        return bridge->emit_to_pages(event, payload);
    };

    const context::FacilitySettings& settings = core->context->configuration.facilities;
    std::optional<std::string> failure;
    m_facilities->for_each([&](Facility& facility) {
        // The first failure skips setup of every later facility; earlier ones are not undone here.
        if (failure) return;
        const auto section = settings.find(std::string(facility.name()));
        // A facility with no section in the settings gets a null JSON value.
        static const nlohmann::json kNoSection;
        Result<void> done = facility.setup(handle, section == settings.end() ? kNoSection : section->second);
        if (!done) failure = setup_failure_message(facility.name(), done.error());
    });
    if (failure) {
        // Undone before returning: the loop and bridge objects die with this call, so the core
        // must no longer point at them.
        detach_loop();
        core->workers.shutdown();
        core->emit_to_pages = nullptr;
        return Error{std::move(*failure)};
    }

    std::unique_ptr<App> app(new App(core, std::move(loop), std::move(m_facilities), std::move(m_handler),
                                     std::move(m_setup), std::move(m_invoke_key), std::move(m_platform)));
    // Ownership of the loop, facilities, handler, setup hook and bridge now passes to the App.
    app->m_bridge = std::move(bridge);
    return app;
}

// --- App ---

App::App(std::shared_ptr<detail::AppCore> core, std::unique_ptr<EventLoop> loop,
         std::unique_ptr<FacilityRegistry> facilities, CommandHandler handler, SetupHook setup,
         std::string invoke_key, Platform platform)
    : m_core(std::move(core)),
      m_loop(std::move(loop)),
      m_facilities(std::move(facilities)),
      m_handler(std::move(handler)),
      m_setup(std::move(setup)),
      m_invoke_key(std::move(invoke_key)),
      m_platform(std::move(platform)) {}

App::~App() {
    // Workers stop first, then the loop is detached, so no queued work reaches a loop that is
    // going away.
    m_core->workers.shutdown();
    {
        const std::lock_guard lock(m_core->loop_mutex);
        m_core->loop = nullptr;
    }
    std::vector<std::shared_ptr<Window>> windows;
    {
        const std::lock_guard lock(m_core->windows_mutex);
        windows.swap(m_core->windows);
    }
    // The windows are destroyed here, outside windows_mutex, having been swapped out under it.
    windows.clear();
    // Handles that outlive the application find no bridge and no listeners.
    m_core->emit_to_pages = nullptr;
    {
        const std::lock_guard lock(m_core->listeners_mutex);
        m_core->listeners.clear();
    }
}

AppHandle App::handle() const {
    return AppHandle(m_core);
}

int App::run() {
    (void)m_loop->post([this] { ready(); });
    // Blocks until quit: the code is 0 when the last window is destroyed, or the fatal code when
    // ready fails.
    const int code = m_loop->run();
    {
        const std::lock_guard lock(m_core->loop_mutex);
        m_core->loop = nullptr;
    }
    // On a setup failure, windows are closed and the process stops; facilities do not get on_exit.
    if (m_setup_failure) {
        close_windows();
        base::fatal_stop(std::string(kSetupFailurePrefix) + *m_setup_failure, {__FILE__, __LINE__, 0});
    }
    const AppHandle app = handle();
    // Every facility hears the exit code while the windows still exist.
    m_facilities->for_each([&](Facility& facility) { facility.on_exit(app, code); });
    close_windows();
    return code;
}

void App::close_windows() {
    // No browser outlives the loop.
    std::vector<std::shared_ptr<Window>> windows;
    {
        const std::lock_guard lock(m_core->windows_mutex);
        // A copy is taken under the lock and closed outside it; the copy keeps each window alive
        // while it closes.
        windows = m_core->windows;
    }
    for (const std::shared_ptr<Window>& window : windows)
        window->close();
}

void App::ready() {
    const AppHandle app = handle();
    // Records the first error and quits the loop with the fatal code; run reports it after the
    // loop returns.
    const auto fail = [this](std::string error) {
        m_setup_failure = std::move(error);
        m_loop->quit(base::kFatalStopExitCode);
    };
    for (const context::WindowDefinition& definition :
         m_core->context->configuration.application.window_definitions) {
        // Definitions with create false are skipped. The first window that fails stops the rest,
        // and the setup hook is never called.
        if (!definition.create) continue;
        if (Result<void> created = create_window(definition); !created) return fail(created.error());
    }
    // Assets are prepared after the configured windows exist and before the setup hook runs.
    m_core->context->assets->prepare_assets();
    if (Result<void> done = m_setup(app); !done) return fail(done.error());
    m_facilities->for_each([&](Facility& facility) { facility.on_ready(app); });
}

Result<void> App::create_window(const context::WindowDefinition& definition) {
    const context::ApplicationContext& context = *m_core->context;
    // Labels are unique: a second window with the same label is an error, and nothing is made.
    if (m_core->find_window(definition.label)) {
        return Error{"a window with label `" + definition.label + "` already exists"};
    }
    WindowSpec spec;
    spec.definition = definition;
    spec.icon = context.default_window_icon;
    spec.create_web_view = m_platform.create_web_views;
    // Address, data folder and scripts are filled only when the platform creates web views.
    if (spec.create_web_view) {
        const std::optional<base::Url> url =
            context::resolve_window_address(definition.url, context.configuration.build.front_end_location);
        if (!url) return Error{"the window's address is not a URL"};
        spec.url = url->href();
        // The configured folder's bytes are taken as UTF-8. Without one, the folder is
        // kWebViewDataFolderName under the local data folder.
        if (definition.data_directory) {
            spec.user_data_folder = std::filesystem::path(
                std::u8string(definition.data_directory->begin(), definition.data_directory->end()));
        } else {
            Result<std::filesystem::path> folder = handle().local_data_dir();
            if (!folder) return Error{"no folder for the web view's data: " + folder.error()};
            spec.user_data_folder = folder.value() / kWebViewDataFolderName;
        }
        spec.document_scripts = m_bridge->document_scripts(definition.label);
    }

    const WindowFactory& factory = m_platform.make_window ? m_platform.make_window : create_platform_window;
    Result<std::shared_ptr<Window>> made = factory(spec, window_callbacks(definition.label));
    if (!made) return Error{made.error()};
    {
        const std::lock_guard lock(m_core->windows_mutex);
        // Registered before facilities hear of it and before it is shown, so lookups by label find
        // it from then on.
        m_core->windows.push_back(made.value());
    }
    const AppHandle app = handle();
    const WindowHandle window(m_core, definition.label);
    m_facilities->for_each([&](Facility& facility) { facility.on_window_created(app, window); });
    // Shown only after every facility has handled on_window_created.
    if (definition.visible) made.value()->show();
    return {};
}

WindowCallbacks App::window_callbacks(const std::string& label) {
    // The web view calls from its own thread; its work belongs to the main
    // thread. The core outlives any queued task, the App does not, so the
    // tasks hold the core and find the bridge through the App only while the
    // loop runs (the App outlives its loop).
    WindowCallbacks callbacks;
    // Window events call straight into the App without posting to the loop.
    callbacks.on_event = [this, label](WindowEvent event) { on_window_event(label, event); };
    std::weak_ptr<detail::AppCore> weak = m_core;
    BridgeHooks* bridge = m_bridge.get();
    // Once the core is gone, requests are dropped. The posted task holds the core strongly so it
    // stays alive until the task runs.
    callbacks.on_request = [weak, bridge, label](webview::WebRequest request, webview::Responder responder) {
        if (const auto core = weak.lock()) {
            core->post([core, bridge, label, request = std::move(request),
                        responder = std::move(responder)]() mutable {
                bridge->on_request(WindowHandle(core, label), std::move(request), std::move(responder));
            });
        }
    };
    callbacks.on_message = [weak, bridge, label](std::string message, std::string page_url) {
        if (const auto core = weak.lock()) {
            core->post([core, bridge, label, message = std::move(message),
                        page_url = std::move(page_url)]() mutable {
                bridge->on_message(WindowHandle(core, label), std::move(message), std::move(page_url));
            });
        }
    };
    FacilityRegistry* facilities = m_facilities.get();
    // The bridge sees the navigation first; then each facility gets on_page_load for that window.
    callbacks.on_navigation = [weak, bridge, facilities, label](std::string url) {
        if (const auto core = weak.lock()) {
            core->post([core, bridge, facilities, label, url = std::move(url)]() mutable {
                const WindowHandle window(core, label);
                bridge->on_navigation(window, std::move(url));
                const AppHandle app(core);
                facilities->for_each([&](Facility& facility) { facility.on_page_load(app, window); });
            });
        }
    };
    callbacks.on_web_view_closed = [weak, label] {
        if (const auto core = weak.lock()) {
            core->post([core, label] {
                // A label that no longer has a window is ignored.
                if (const std::shared_ptr<Window> window = core->find_window(label)) window->close();
            });
        }
    };
    return callbacks;
}

void App::on_window_event(const std::string& label, WindowEvent event) {
    const AppHandle app = handle();
    const WindowHandle window(m_core, label);
    // Facilities hear every event. Only Destroyed goes on to remove the window.
    m_facilities->for_each([&](Facility& facility) { facility.on_window_event(app, window, event); });
    if (event != WindowEvent::Destroyed) return;
    bool last = false;
    {
        const std::lock_guard lock(m_core->windows_mutex);
        const auto gone =
            std::find_if(m_core->windows.begin(), m_core->windows.end(),
                         [&](const std::shared_ptr<Window>& present) { return present->label() == label; });
        // Already removed, for example by an earlier Destroyed report: nothing more to do.
        if (gone == m_core->windows.end()) return;
        // The window is reporting from inside its own code: keep the object
        // until the application goes.
        m_retired_windows.push_back(std::move(*gone));
        m_core->windows.erase(gone);
        last = m_core->windows.empty();
    }
    // When the last window goes, the loop ends with code 0.
    if (last) m_loop->quit(0);
}

}  // namespace brevix::shell

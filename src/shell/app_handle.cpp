/*
 * Implements the handles that reach into the shared AppCore. WindowHandle looks up its window by
 * label at every call, and AppHandle passes state, events, threading and exit requests on to the
 * core. Operations that change a window go through on_main_window: they run directly on the main
 * thread and are otherwise posted to the loop. The web-view calls (navigate, current_url, eval)
 * act on the window from whatever thread calls them. Native listeners live in the core's map under
 * its mutex and run on the emitting thread, while the loop pointer is guarded by loop_mutex, so
 * post and quit do nothing once the loop is gone.
 */
#include "shell/app_handle.hpp"

#include <utility>

#include "base/fatal.hpp"
#include "shell/app_core.hpp"
#include "shell/event_name.hpp"
#include "shell/known_folders.hpp"

namespace brevix::shell {

namespace {

// Returned when a task cannot be posted because the core holds no loop or the loop refused it.
constexpr std::string_view kLoopEndedMessage = "the event loop has ended";

// Window operations that must run on the main thread: there at once, from
// elsewhere queued without waiting for their outcome.
template <typename Operation>
Result<void> on_main_window(const std::shared_ptr<detail::AppCore>& core, const std::string& label,
                            Operation operation) {
    // On the main thread the operation's own result is returned, including kWindowGoneMessage when
    // no window has the label.
    if (std::this_thread::get_id() == core->main_thread) {
        const std::shared_ptr<Window> window = core->find_window(label);
        if (!window) return Error{std::string(kWindowGoneMessage)};
        return operation(*window);
    }
    // The task copies the core pointer, label and operation so it stays valid after this call
    // returns; the window is looked up again when the task runs, a window gone by then is skipped,
    // and the operation's result is discarded.
    const bool posted = core->post([core, label, operation] {
        if (const std::shared_ptr<Window> window = core->find_window(label)) (void)operation(*window);
    });
    // Success here means only that the task was queued, not that the operation will succeed.
    if (!posted) return Error{std::string(kLoopEndedMessage)};
    return {};
}

}  // namespace

// For example, a type name Foo gives "state() called before manage() for Foo".
std::string state_not_managed_stop_message(std::string_view type_name) {
    return "state() called before manage() for " + std::string(type_name);
}

// --- WindowHandle ---

WindowHandle::WindowHandle(std::shared_ptr<detail::AppCore> core, std::string label)
    : m_core(std::move(core)), m_label(std::move(label)) {}

Result<void> WindowHandle::unminimize() const {
    return on_main_window(m_core, m_label, [](Window& window) { return window.unminimize(); });
}

Result<void> WindowHandle::set_focus() const {
    return on_main_window(m_core, m_label, [](Window& window) { return window.set_focus(); });
}

// Window::close returns nothing, so on the main thread the result is success once the window is
// found.
Result<void> WindowHandle::close() const {
    return on_main_window(m_core, m_label, [](Window& window) -> Result<void> {
        window.close();
        return {};
    });
}

// Unlike the three operations above, this and the next two call the web view on the calling thread
// without posting; the shared_ptr held here keeps the window alive for the call.
Result<void> WindowHandle::navigate(const std::string& url) const {
    const std::shared_ptr<Window> window = m_core->find_window(m_label);
    if (!window) return Error{std::string(kWindowGoneMessage)};
    webview::WebView* web_view = window->web_view();
    if (web_view == nullptr) return Error{std::string(kNoWebViewMessage)};
    web_view->navigate(url);
    return {};
}

Result<std::string> WindowHandle::current_url() const {
    const std::shared_ptr<Window> window = m_core->find_window(m_label);
    if (!window) return Error{std::string(kWindowGoneMessage)};
    webview::WebView* web_view = window->web_view();
    if (web_view == nullptr) return Error{std::string(kNoWebViewMessage)};
    return web_view->current_url();
}

Result<void> WindowHandle::eval(const std::string& script) const {
    const std::shared_ptr<Window> window = m_core->find_window(m_label);
    if (!window) return Error{std::string(kWindowGoneMessage)};
    webview::WebView* web_view = window->web_view();
    if (web_view == nullptr) return Error{std::string(kNoWebViewMessage)};
    web_view->eval(script);
    return {};
}

// Gives nullptr instead of an error when no window has the label.
void* WindowHandle::native_handle() const {
    const std::shared_ptr<Window> window = m_core->find_window(m_label);
    return window ? window->native_handle() : nullptr;
}

std::shared_ptr<Window> WindowHandle::window() const {
    return m_core->find_window(m_label);
}

std::optional<WindowHandle> webview_window_by_label(const AppHandle& app, std::string_view label) {
    return app.webview_window_by_label(label);
}

// --- AppHandle ---

AppHandle::AppHandle(std::shared_ptr<detail::AppCore> core) : m_core(std::move(core)) {}

StateRegistry& AppHandle::state_registry() const {
    return m_core->state;
}

// The context pointer is set at build time, so a call before then is a fatal stop rather than a
// reference to nothing.
const context::ApplicationContext& AppHandle::context() const {
    if (!m_core->context) {
        base::fatal_stop("the application context was asked for before the application was built",
                         {__FILE__, __LINE__, 0});
    }
    return *m_core->context;
}

const std::string& AppHandle::identifier() const {
    return m_core->identifier;
}

// The payload is dumped once and the same text goes to pages and to native listeners. If the page
// emitter fails, its error returns at once and native listeners are not told; with no emitter set,
// only native listeners get the event.
Result<void> AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
    const std::string text = payload.dump();
    if (m_core->emit_to_pages) {
        if (Result<void> delivered = m_core->emit_to_pages(event, text); !delivered) return delivered;
    }
    notify_native_listeners(event, text);
    return {};
}

Result<void> AppHandle::emit_to_native(std::string_view event, const nlohmann::json& payload) const {
    notify_native_listeners(event, payload.dump());
    return {};
}

void AppHandle::notify_native_listeners(std::string_view event, const std::string& text) const {
    // Called outside the lock, so a listener may listen and unlisten itself.
    std::vector<std::pair<EventId, std::shared_ptr<EventListener>>> targets;
    {
        const std::lock_guard lock(m_core->listeners_mutex);
        for (const auto& [id, entry] : m_core->listeners) {
            if (entry.event == event) targets.emplace_back(id, entry.listener);
        }
    }
    // Each listener is held by shared_ptr, so one removed by unlisten during this loop still runs
    // for this delivery.
    for (const auto& [id, listener] : targets) {
        (*listener)(Event{std::string(event), text, id});
    }
}

EventId AppHandle::listen(std::string event, EventListener listener) const {
    // No emit can carry such a name, so the listener would wait for good.
    if (!is_valid_event_name(event))
        base::fatal_stop(invalid_event_name_message(event), {__FILE__, __LINE__, 0});
    // The id comes from an atomic counter that page listeners share, so ids stay distinct across
    // both kinds; for example, if a page listener took 4, the next native listen returns 5.
    const EventId id = next_listener_id();
    const std::lock_guard lock(m_core->listeners_mutex);
    m_core->listeners.emplace(
        id, detail::AppCore::NativeListener{std::move(event),
                                            std::make_shared<EventListener>(std::move(listener))});
    return id;
}

void AppHandle::unlisten(EventId id) const {
    const std::lock_guard lock(m_core->listeners_mutex);
    // Erasing an unknown or already removed id does nothing.
    m_core->listeners.erase(id);
}

EventId AppHandle::next_listener_id() const {
    return m_core->next_listener_id.fetch_add(1);
}

std::optional<WindowHandle> AppHandle::webview_window_by_label(std::string_view label) const {
    // A handle is made only if the window exists now; if it goes later, the handle's calls fail
    // with kWindowGoneMessage.
    if (!m_core->find_window(label)) return std::nullopt;
    return WindowHandle(m_core, std::string(label));
}

// An error from the known-folder lookup passes through unchanged. The identifier's bytes go in
// through u8string so the path reads them as UTF-8 rather than in the narrow system encoding.
Result<std::filesystem::path> AppHandle::local_data_dir() const {
    Result<std::filesystem::path> base = local_app_data_folder();
    if (!base) return base;
    return base.value() /
           std::filesystem::path(std::u8string(m_core->identifier.begin(), m_core->identifier.end()));
}

bool AppHandle::is_main_thread() const {
    return std::this_thread::get_id() == m_core->main_thread;
}

// This is the core's post result: false when no loop is running.
bool AppHandle::run_on_main(std::function<void()> task) const {
    return m_core->post(std::move(task));
}

// Whether the pool accepted the task is discarded.
void AppHandle::spawn(std::function<void()> task) const {
    (void)m_core->workers.spawn(std::move(task));
}

void AppHandle::exit(int code) const {
    m_core->quit(code);
}

// The flag is set before quitting so that code reading restart_requested after the loop ends sees
// it; the loop ends with kRestartExitCode.
void AppHandle::request_restart() const {
    m_core->restart_requested = true;
    m_core->quit(kRestartExitCode);
}

bool AppHandle::restart_requested() const {
    return m_core->restart_requested;
}

// --- AppCore ---

namespace detail {

// This is a linear search under windows_mutex, and the first window with the label wins. The
// returned shared_ptr keeps the window alive after the lock is released.
std::shared_ptr<Window> AppCore::find_window(std::string_view label) const {
    const std::lock_guard lock(windows_mutex);
    for (const std::shared_ptr<Window>& window : windows) {
        if (window->label() == label) return window;
    }
    return nullptr;
}

// loop_mutex keeps the pointer from being cleared between the null check and the post; with no
// loop the task is dropped and false is returned.
bool AppCore::post(Task task) {
    const std::lock_guard lock(loop_mutex);
    return loop != nullptr && loop->post(std::move(task));
}

// With no loop this does nothing, so an exit request before or after run has no effect.
void AppCore::quit(int code) {
    const std::lock_guard lock(loop_mutex);
    if (loop != nullptr) loop->quit(code);
}

}  // namespace detail

}  // namespace brevix::shell

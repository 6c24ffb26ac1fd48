// Facilities: the platform features the shell hosts (single instance, URL
// scheme, window state, updates, process control, link opening,
// notifications). Each is one object with set-up, window, ready and exit
// hooks and a handler for its page commands.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/command.hpp"
#include "shell/result.hpp"
#include "shell/window.hpp"

namespace brevix::shell {

// Every hook runs on the main thread.
class Facility {
public:
    virtual ~Facility() = default;

    // The facility's name: its page commands are "plugin:<name>|<command>"
    // and its settings section is filed under it.
    [[nodiscard]] virtual std::string_view name() const = 0;

    // Scripts its pages need, run at the creation of every document after
    // the bridge's own. Asked for once, when the application is built.
    [[nodiscard]] virtual std::vector<std::string> document_scripts() const { return {}; }

    // Runs once while the application is built, before the event loop and
    // before any window, with the facility's settings section (null when the
    // configuration has none). A failure stops the start.
    virtual Result<void> setup(const AppHandle& app, const nlohmann::json& settings) {
        (void)app;
        (void)settings;
        return {};
    }

    // A window has been created and is still hidden.
    virtual void on_window_created(const AppHandle& app, const WindowHandle& window) {
        (void)app;
        (void)window;
    }
    virtual void on_window_event(const AppHandle& app, const WindowHandle& window, WindowEvent event) {
        (void)app;
        (void)window;
        (void)event;
    }

    // The window's web view started loading a new document; the bridge has
    // already forgotten the old document's listeners and callbacks.
    virtual void on_page_load(const AppHandle& app, const WindowHandle& window) {
        (void)app;
        (void)window;
    }

    // The windows exist and the set-up hook has run.
    virtual void on_ready(const AppHandle& app) { (void)app; }

    // The event loop has ended with `exit_code`; runs in registration order
    // before the shell's own clean-up.
    virtual void on_exit(const AppHandle& app, int exit_code) {
        (void)app;
        (void)exit_code;
    }

    // A page command addressed to this facility, by its command part. False,
    // unanswered, for a command the facility does not know.
    virtual bool handle(std::string_view command, CommandRequest& request) {
        (void)command;
        (void)request;
        return false;
    }
};

// The registered facilities in registration order. The lock is held while a
// facility's handler runs its synchronous part.
class FacilityRegistry {
public:
    // A facility under a name already present replaces the earlier one and
    // goes to the end.
    void add(std::unique_ptr<Facility> facility);

    [[nodiscard]] std::vector<std::string> names() const;
    [[nodiscard]] bool contains(std::string_view name) const;

    // Calls `visit` for each facility in registration order, lock held.
    void for_each(const std::function<void(Facility&)>& visit) const;
    // Calls `visit` with the facility of the name, lock held; false when no
    // facility has that name.
    bool with_facility(std::string_view name, const std::function<void(Facility&)>& visit) const;

private:
    mutable std::recursive_mutex m_mutex;
    std::vector<std::unique_ptr<Facility>> m_facilities;
};

}  // namespace brevix::shell

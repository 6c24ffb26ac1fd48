// The program's start-up routine, unchanged in its facilities, callbacks and
// set-up hook, with a window that is real but whose web view only remembers
// addresses (or, with ROOM_APP_PAGE set, the real browser on that page
// instead of the front-end site). Its arguments are the program's own, so
// the options come from the environment:
//   ROOM_APP_SHOWN  the address the remembering web view starts on
//   ROOM_APP_PAGE   use the real browser, starting on this address
// It writes to standard error, one line each:
//   window <label> <hwnd>       a window was made (and so the start went on)
//   ready <hwnd of main>        the event loop handles messages now
//   hand-over <json>            the callback got {"folder":..,"arguments":[..]}
//   event <payload>             "deep-link://new-url" was raised
//   navigate <url>              the page of `main` was pointed at an address
//   unminimize / focus          the window `main` was asked for it
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "context/application_config.hpp"
#include "lib.hpp"
#include "shell/facilities/deep_link.hpp"
#include "shell/facilities/single_instance.hpp"
#include "shell/main_thread.hpp"

namespace {

using namespace brevix;

void say(const std::string& line) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string hex(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
    return text;
}

class RememberingWebView final : public webview::WebView {
public:
    explicit RememberingWebView(std::string shown) : m_shown(std::move(shown)) {}
    void navigate(const std::string& url) override {
        say("navigate " + url);
        m_shown = url;
    }
    std::string current_url() const override { return m_shown; }
    void eval(const std::string&) override {}
    void set_bounds(int, int, int, int) override {}
    void close() override {}

private:
    std::string m_shown;
};

// Forwards to the real web view and says where it is sent.
class ReportingWebView final : public webview::WebView {
public:
    explicit ReportingWebView(webview::WebView& inner) : m_inner(inner) {}
    void navigate(const std::string& url) override {
        say("navigate " + url);
        m_inner.navigate(url);
    }
    std::string current_url() const override { return m_inner.current_url(); }
    void eval(const std::string& script) override { m_inner.eval(script); }
    void set_bounds(int x, int y, int width, int height) override { m_inner.set_bounds(x, y, width, height); }
    void close() override { m_inner.close(); }

private:
    webview::WebView& m_inner;
};

// The platform's window, reporting the operations the room links use.
class ReportingWindow final : public shell::Window {
public:
    ReportingWindow(std::shared_ptr<shell::Window> inner, std::string shown)
        : m_inner(std::move(inner)), m_remembering(std::move(shown)) {
        if (webview::WebView* real = m_inner->web_view())
            m_reporting = std::make_unique<ReportingWebView>(*real);
    }
    const std::string& label() const override { return m_inner->label(); }
    shell::Result<void> unminimize() override {
        say("unminimize");
        return m_inner->unminimize();
    }
    shell::Result<void> set_focus() override {
        say("focus");
        return m_inner->set_focus();
    }
    void show() override { m_inner->show(); }
    void close() override { m_inner->close(); }
    webview::WebView* web_view() override {
        if (m_reporting) return m_reporting.get();
        return &m_remembering;
    }
    void* native_handle() const override { return m_inner->native_handle(); }

private:
    std::shared_ptr<shell::Window> m_inner;
    RememberingWebView m_remembering;
    std::unique_ptr<ReportingWebView> m_reporting;
};

// Registered last: says when the loop is ready and what the event carried.
class WatchingFacility final : public shell::Facility {
public:
    std::string_view name() const override { return "room-test"; }
    void on_ready(const shell::AppHandle& app) override {
        (void)app.listen(std::string(shell::facilities::kDeepLinkEventName),
                         [](const shell::Event& event) { say("event " + event.payload); });
        const auto window = app.webview_window_by_label(context::kMainWindowLabel);
        say("ready " + hex(window ? window->native_handle() : nullptr));
    }
};

}  // namespace

int main() {
    const std::string page = environment("ROOM_APP_PAGE");
    std::string shown = environment("ROOM_APP_SHOWN");
    if (shown.empty()) shown = std::string(context::k_front_end_location) + "rooms/lobby?tab=chat#top";

    detail::RunSeams seams;
    seams.adjust_builder = [&](shell::AppBuilder& builder) {
        shell::Platform platform;
        platform.create_web_views = !page.empty();
        platform.make_window =
            [page, shown](const shell::WindowSpec& spec,
                          shell::WindowCallbacks callbacks) -> shell::Result<std::shared_ptr<shell::Window>> {
            shell::WindowSpec changed = spec;
            if (!page.empty()) changed.url = page;
            shell::Result<std::shared_ptr<shell::Window>> made =
                shell::create_platform_window(changed, std::move(callbacks));
            if (!made) return made;
            say("window " + spec.definition.label + " " + hex(made.value()->native_handle()));
            return std::shared_ptr<shell::Window>(std::make_shared<ReportingWindow>(made.value(), shown));
        };
        builder.platform(std::move(platform));
        builder.facility(std::make_unique<WatchingFacility>());
        (void)builder.facilities().with_facility(
            shell::facilities::kSingleInstanceFacilityName, [](shell::Facility& facility) {
                auto& single_instance = static_cast<shell::facilities::SingleInstanceFacility&>(facility);
                single_instance.set_callback(
                    [inner = single_instance.callback()](const shell::AppHandle& app,
                                                         std::vector<std::string> arguments,
                                                         std::string working_folder) {
                        say("hand-over " +
                            nlohmann::json{{"folder", working_folder}, {"arguments", arguments}}.dump(
                                -1, ' ', false, nlohmann::json::error_handler_t::replace));
                        inner(app, std::move(arguments), std::move(working_folder));
                    });
            });
    };
    return shell::run_main_thread([&] { detail::run_with(seams); });
}

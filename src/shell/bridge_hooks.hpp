// Where the script bridge plugs into the shell: the scripts it puts into
// every page, the web view's requests and messages it serves, and the
// delivery of events to the pages.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/command.hpp"
#include "shell/facility.hpp"
#include "shell/result.hpp"
#include "webview/webview.hpp"

namespace brevix::shell {

class BridgeHooks {
public:
    virtual ~BridgeHooks() = default;

    // The scripts a window's web view runs at the creation of every
    // document, before the page's own, in order.
    [[nodiscard]] virtual std::vector<std::string> document_scripts(std::string_view window_label) = 0;

    // Main thread. A request to an intercepted address of the web view.
    virtual void on_request(const WindowHandle& window, webview::WebRequest request,
                            webview::Responder responder) = 0;
    // Main thread. A message of the page's native message channel.
    virtual void on_message(const WindowHandle& window, std::string message, std::string page_url) = 0;
    // Main thread. The web view started loading a new document.
    virtual void on_navigation(const WindowHandle& window, std::string url) {
        (void)window;
        (void)url;
    }

    // Any thread. Delivers an event to the pages listening for it; the
    // payload is compact JSON text. A failure stops the emit before the
    // native listeners.
    virtual Result<void> emit_to_pages(std::string_view event, const std::string& payload) = 0;
};

// What the bridge is made of, handed over when the application is built.
struct BridgeParts {
    AppHandle app;
    std::string invoke_key;
    // The bridge's own page script with the invoke key filled in.
    std::string bridge_script;
    // The facilities' page scripts, in registration order.
    std::vector<std::string> facility_scripts;
    // The program's command handler.
    CommandHandler command_handler;
    // Lives as long as the application.
    const FacilityRegistry* facilities = nullptr;
};

using BridgeFactory = std::function<std::unique_ptr<BridgeHooks>(BridgeParts parts)>;

// The bridge's page script from its template: each "@@NAME@@" placeholder is
// replaced by its value, in one pass, so a value is never searched again. A
// placeholder without a value is a broken template: fatal stop.
[[nodiscard]] std::string fill_script_template(std::string_view script_template,
                                               const std::map<std::string, std::string, std::less<>>& values);

// The bridge's page script for this run, from the compiled-in template.
[[nodiscard]] std::string make_bridge_script(std::string_view invoke_key);

// Until a bridge is installed: the pages get the bridge's page script and
// the facilities' scripts, every call is refused with status 500, and events
// reach only the native listeners.
[[nodiscard]] std::unique_ptr<BridgeHooks> make_unconnected_bridge(BridgeParts parts);

inline constexpr std::string_view kBridgeUnavailableText = "no command dispatch in this build";

}  // namespace brevix::shell

/*
 * Builds the bridge's page script from a compiled-in template and supplies the bridge used until a
 * connected one is installed. fill_script_template walks the template once: it copies the text
 * between "@@" marker pairs unchanged and swaps each named placeholder for its value.
 * make_bridge_script feeds it the invoke key, the platform name and the channel-fetch command,
 * each as a JSON string literal. UnconnectedBridge keeps the parts it was built from, so pages
 * still receive every script while each call is refused.
 */
#include "shell/bridge_hooks.hpp"

#include <nlohmann/json.hpp>

#include "base/fatal.hpp"
#include "js/embedded.hpp"
#include "shell/bridge_names.hpp"

namespace brevix::shell {

namespace {

// Opens and closes a placeholder; the text between a pair is the name looked up in the value map.
constexpr std::string_view kMarker = "@@";

class UnconnectedBridge final : public BridgeHooks {
public:
    explicit UnconnectedBridge(BridgeParts parts) : m_parts(std::move(parts)) {}

    // Keeps the order the interface promises: the bridge script first, then the facility scripts
    // in registration order.
    std::vector<std::string> document_scripts(std::string_view) override {
        std::vector<std::string> scripts{m_parts.bridge_script};
        scripts.insert(scripts.end(), m_parts.facility_scripts.begin(), m_parts.facility_scripts.end());
        return scripts;
    }

    // Answers every request with status 500 and the fixed unavailable text without reading the
    // request; no CORS headers are added.
    void on_request(const WindowHandle&, webview::WebRequest, webview::Responder responder) override {
        responder(
            webview::WebResponse{500, {{"Content-Type", "text/plain"}}, std::string(kBridgeUnavailableText)});
    }

    // Messages are dropped without an answer.
    void on_message(const WindowHandle&, std::string, std::string) override {}

    // Succeeds with nothing delivered, so an emit still goes on to the native listeners.
    Result<void> emit_to_pages(std::string_view, const std::string&) override { return {}; }

private:
    BridgeParts m_parts;
};

}  // namespace

std::string fill_script_template(std::string_view script_template,
                                 const std::map<std::string, std::string, std::less<>>& values) {
    std::string script;
    script.reserve(script_template.size());
    std::size_t position = 0;
    for (;;) {
        // An opening marker with no closing one ends the search, and the final append copies the
        // rest, marker included, as is. Example: "a@@X@@b" with X set to "1" gives name "X",
        // appends "a" and "1", moves position to 6, then appends "b" to make "a1b".
        const std::size_t open = script_template.find(kMarker, position);
        if (open == std::string_view::npos) break;
        const std::size_t close = script_template.find(kMarker, open + kMarker.size());
        if (close == std::string_view::npos) break;
        const std::string_view name =
            script_template.substr(open + kMarker.size(), close - open - kMarker.size());
        const auto value = values.find(name);
        if (value == values.end()) {
            base::fatal_stop("the page script template names the unknown placeholder " + std::string(name),
                             {__FILE__, __LINE__, 0});
        }
        // Values go only into the output, never back into the template, so a value containing "@@"
        // is not searched again.
        script.append(script_template.substr(position, open - position));
        script.append(value->second);
        position = close + kMarker.size();
    }
    script.append(script_template.substr(position));
    return script;
}

std::string make_bridge_script(std::string_view invoke_key) {
    // Values go in as JSON string literals.
    const auto literal = [](std::string_view text) { return nlohmann::json(std::string(text)).dump(); };
    return fill_script_template(js::bridge,
                                {{"INVOKE_KEY", literal(invoke_key)},
                                 {"OS_NAME", literal("windows")},
                                 {"FETCH_CHANNEL_DATA_COMMAND", literal(k_channel_fetch_command)}});
}

std::unique_ptr<BridgeHooks> make_unconnected_bridge(BridgeParts parts) {
    return std::make_unique<UnconnectedBridge>(std::move(parts));
}

}  // namespace brevix::shell

/*
 * Drives one browser page over a `CdpConnection`. `attach` finds or creates a page target,
 * attaches a flattened session, enables interception for the given hosts, and installs the ipc
 * script followed by the caller's scripts. `handle_event` then routes the connection's events to
 * the navigation, binding, screencast and interception handlers. Scripts from `eval` queue in
 * memory, and a background thread batches them into `Runtime.evaluate` calls. `send_in_order`
 * flushes that queue under `m_send_mutex` before each of its commands, so input, navigation and
 * responses never overtake earlier scripts. `m_mutex` guards the session, target, URL and context
 * state shared between the event thread and callers.
 */
#include "webview/page_session.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <utility>

#include "webview/base64.hpp"

namespace brevix::webview::detail {

using nlohmann::json;

// Builds the script run in each new document. It takes the function the browser installed under
// `k_ipc_binding`, deletes that global, and defines a frozen, non-configurable `window.ipc` whose
// `postMessage` stringifies its argument before calling the binding. When no such function exists
// it does nothing.
std::string ipc_script() {
    // The binding stays reachable only through this closure; the page's own
    // scripts find `window.ipc` and nothing else.
    std::string script = R"js((() => {
  const name = ")js";
    script += k_ipc_binding;
    script += R"js(";
  const binding = globalThis[name];
  if (typeof binding !== "function") return;
  try { delete globalThis[name]; } catch (e) {}
  const ipc = Object.freeze({ postMessage: (message) => binding(String(message)) });
  Object.defineProperty(window, "ipc", { value: ipc, writable: false, enumerable: false, configurable: false });
})();
)js";
    return script;
}

// Maps Windows virtual-key codes to DOM key values for keys that type no character. Any other code
// gives an empty view, and `dispatch_key` then leaves `key` out.
std::string_view dom_key_for_virtual_key(int virtual_key) {
    switch (virtual_key) {
        case 0x08:
            return "Backspace";
        case 0x09:
            return "Tab";
        case 0x0D:
            return "Enter";
        case 0x10:
            return "Shift";
        case 0x11:
            return "Control";
        case 0x12:
            return "Alt";
        case 0x13:
            return "Pause";
        case 0x14:
            return "CapsLock";
        case 0x1B:
            return "Escape";
        case 0x21:
            return "PageUp";
        case 0x22:
            return "PageDown";
        case 0x23:
            return "End";
        case 0x24:
            return "Home";
        case 0x25:
            return "ArrowLeft";
        case 0x26:
            return "ArrowUp";
        case 0x27:
            return "ArrowRight";
        case 0x28:
            return "ArrowDown";
        case 0x2D:
            return "Insert";
        case 0x2E:
            return "Delete";
        case 0x5B:
        case 0x5C:
            return "Meta";
        case 0x5D:
            return "ContextMenu";
        case 0x70:
            return "F1";
        case 0x71:
            return "F2";
        case 0x72:
            return "F3";
        case 0x73:
            return "F4";
        case 0x74:
            return "F5";
        case 0x75:
            return "F6";
        case 0x76:
            return "F7";
        case 0x77:
            return "F8";
        case 0x78:
            return "F9";
        case 0x79:
            return "F10";
        case 0x7A:
            return "F11";
        case 0x7B:
            return "F12";
        default:
            return {};
    }
}

std::string url_host(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) {
        rest = rest.substr(0, rest.find(']') + 1);
    } else {
        rest = rest.substr(0, rest.find(':'));
    }
    std::string host(rest);
    std::ranges::transform(host, host.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host;
}

PageSession::PageSession(std::shared_ptr<CdpConnection> cdp, std::vector<std::string> intercepted_hosts,
                         Handlers handlers)
    : m_cdp(std::move(cdp)),
      m_intercepted_hosts(std::move(intercepted_hosts)),
      m_handlers(std::move(handlers)) {
    // Lower-cased so that they compare equal to `url_host`'s output.
    for (auto& host : m_intercepted_hosts) {
        std::ranges::transform(host, host.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    // The thread uses `this`; the destructor stops and joins it before any member goes away.
    m_script_sender = std::thread([this] { run_script_sender(); });
}

// Sets `m_stopping` under the scripts lock and wakes both the sender thread and any `eval` blocked
// on the byte limit. The join returns once the sender has finished any flush it is in.
PageSession::~PageSession() {
    {
        std::lock_guard lock(m_scripts_mutex);
        m_stopping = true;
    }
    m_scripts_changed.notify_all();
    m_script_sender.join();
}

std::string PageSession::session() const {
    std::lock_guard lock(m_mutex);
    return m_session_id;
}

// Exact comparison, so `host` must already be lower-cased as `url_host` returns it.
bool PageSession::is_intercepted_host(std::string_view host) const {
    return std::ranges::find(m_intercepted_hosts, host) != m_intercepted_hosts.end();
}

// Each command goes through `call` with the same timeout, so this must not run on the connection's
// receiving thread. It returns the first failure, prefixed with its method, or an empty string.
std::string PageSession::attach(const std::vector<std::string>& document_scripts,
                                std::chrono::milliseconds timeout) {
    auto call = [&](std::string_view method, json params, std::string_view session_id, std::string& error) {
        CdpReply reply = m_cdp->call(method, std::move(params), session_id, timeout);
        if (!reply.error.empty()) error = std::string(method) + ": " + reply.error;
        return std::move(reply.result);
    };
    std::string error;

    // The browser starts with one blank page; it becomes the web view's page.
    const json targets = call("Target.getTargets", json::object(), {}, error);
    if (!error.empty()) return error;
    std::string target_id;
    // The first target of type `page` is taken; a new blank one is created only when there is
    // none.
    if (const auto infos = targets.find("targetInfos"); infos != targets.end() && infos->is_array()) {
        for (const auto& info : *infos) {
            if (info.value("type", "") == "page") {
                target_id = info.value("targetId", "");
                break;
            }
        }
    }
    if (target_id.empty()) {
        const json created = call("Target.createTarget", {{"url", "about:blank"}}, {}, error);
        if (!error.empty()) return error;
        target_id = created.value("targetId", "");
    }
    // With `flatten`, the session's messages travel over this same connection tagged with a
    // `sessionId`, which `handle_event` filters on.
    const json attached =
        call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}, {}, error);
    if (!error.empty()) return error;
    const std::string session_id = attached.value("sessionId", "");
    if (session_id.empty()) return "Target.attachToTarget: no session";
    {
        std::lock_guard lock(m_mutex);
        m_target_id = target_id;
        m_session_id = session_id;
        // An address already set by an earlier `navigate` is kept.
        if (m_url.empty()) m_url = "about:blank";
    }

    // Interception is the browser's, not the page's: it then covers every
    // frame, worker and popup, so nothing addressed to these hosts can reach
    // the network. The patterns are only a coarse filter; the host is checked
    // again for each paused request.
    json patterns = json::array();
    for (const auto& host : m_intercepted_hosts) {
        patterns.push_back({{"urlPattern", "*://" + host + "/*"}});
        patterns.push_back({{"urlPattern", "*://" + host + ":*"}});
    }
    if (!patterns.empty()) {
        call("Fetch.enable", {{"patterns", patterns}}, {}, error);
        if (!error.empty()) return error;
    }

    // Each step runs only while every earlier one succeeded.
    call("Page.enable", json::object(), session_id, error);
    if (error.empty()) call("Runtime.enable", json::object(), session_id, error);
    if (error.empty()) call("Runtime.addBinding", {{"name", k_ipc_binding}}, session_id, error);
    // Order matters: the page-to-native channel first, then the caller's
    // scripts in their order, all before the first real document.
    if (error.empty()) {
        call("Page.addScriptToEvaluateOnNewDocument", {{"source", ipc_script()}}, session_id, error);
    }
    for (const auto& script : document_scripts) {
        if (!error.empty()) break;
        call("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, session_id, error);
    }
    return error;
}

void PageSession::handle_event(const CdpEvent& event) {
    const std::string own_session = session();
    // Events without a session are the browser's own: paused requests from the browser-level
    // `Fetch` domain, and detach or destroy notices.
    if (event.session_id.empty()) {
        if (event.method == "Fetch.requestPaused") {
            on_request_paused(event.params);
        } else if (event.method == "Target.detachedFromTarget" || event.method == "Target.targetDestroyed") {
            {
                std::lock_guard lock(m_mutex);
                const bool ours =
                    !m_session_id.empty() && (event.params.value("sessionId", "") == m_session_id ||
                                              event.params.value("targetId", "") == m_target_id);
                // A notice counts only when it names this session or target. `std::exchange` on
                // `m_gone` lets `on_page_gone` run at most once.
                if (!ours || std::exchange(m_gone, true)) return;
            }
            if (m_handlers.on_page_gone) m_handlers.on_page_gone();
        }
        return;
    }
    // Events of other sessions are dropped.
    if (event.session_id != own_session) return;

    if (event.method == "Page.frameNavigated") {
        on_frame_navigated(event.params);
    } else if (event.method == "Page.navigatedWithinDocument") {
        const std::string frame = event.params.value("frameId", "");
        std::lock_guard lock(m_mutex);
        // Only same-document navigations of the main frame, whose id is the target id, update the
        // address; the old address stays when the event has none.
        if (frame == m_target_id) m_url = event.params.value("url", m_url);
    } else if (event.method == "Runtime.bindingCalled") {
        on_binding_called(event.params);
    } else if (event.method == "Runtime.executionContextCreated") {
        // Records the ids of contexts belonging to the main frame, so `on_binding_called` can
        // refuse calls from subframes.
        const json& context = event.params.contains("context") ? event.params["context"] : json::object();
        const json aux = context.value("auxData", json::object());
        std::lock_guard lock(m_mutex);
        if (aux.value("frameId", "") == m_target_id) m_main_contexts.push_back(context.value("id", 0));
    } else if (event.method == "Runtime.executionContextDestroyed") {
        const int id = event.params.value("executionContextId", 0);
        std::lock_guard lock(m_mutex);
        std::erase(m_main_contexts, id);
    } else if (event.method == "Runtime.executionContextsCleared") {
        std::lock_guard lock(m_mutex);
        m_main_contexts.clear();
    } else if (event.method == "Page.screencastFrame") {
        on_screencast_frame(event.params, event.session_id);
    } else if (event.method == "Inspector.targetCrashed") {
        // A crashed renderer leaves an empty page; loading it again is what a
        // user would do.
        send_in_order("Page.reload", json::object(), own_session);
    }
}

// Each paused request is continued when its host is not in the list, failed when there is no
// request handler, and otherwise handed to `on_request` with a responder.
void PageSession::on_request_paused(const json& params) {
    const std::string request_id = params.value("requestId", "");
    if (request_id.empty()) return;
    const json request = params.value("request", json::object());
    const std::string url = request.value("url", "");

    if (!is_intercepted_host(url_host(url))) {
        // Matched a pattern by accident, e.g. through its path.
        m_cdp->send("Fetch.continueRequest", {{"requestId", request_id}});
        return;
    }
    if (!m_handlers.on_request) {
        m_cdp->send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Failed"}});
        return;
    }

    WebRequest web_request;
    web_request.method = request.value("method", "GET");
    web_request.url = url;
    // Headers whose value is not a string are skipped.
    if (const auto headers = request.find("headers"); headers != request.end() && headers->is_object()) {
        for (const auto& [name, value] : headers->items()) {
            if (value.is_string()) web_request.headers.emplace_back(name, value.get<std::string>());
        }
    }
    // The entries carry the exact bytes; postData is text and loses binary.
    if (const auto entries = request.find("postDataEntries");
        entries != request.end() && entries->is_array()) {
        // Entries are appended in order; an entry that does not decode is left out.
        for (const auto& entry : *entries) {
            if (const auto bytes = base64_decode(entry.value("bytes", ""))) web_request.body += *bytes;
        }
    } else {
        web_request.body = request.value("postData", "");
    }

    // The browser gets an answer after the scripts handed over before it,
    // so nothing made earlier waits behind it. The page may still see the
    // answer first: it arrives through the network side, the scripts
    // through the DevTools session.
    std::weak_ptr<PageSession> weak_session = weak_from_this();
    // Shared by every copy of the responder, so only its first call answers, whichever thread
    // makes it. `weak_from_this` needs the session to be owned by a `shared_ptr`; once the session
    // is gone, a late answer is dropped.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Responder responder = [weak_session, request_id, answered](WebResponse response) {
        if (answered->exchange(true)) return;
        const auto session = weak_session.lock();
        if (!session) return;
        json headers = json::array();
        for (const auto& [name, value] : response.headers)
            headers.push_back({{"name", name}, {"value", value}});
        session->send_in_order("Fetch.fulfillRequest",
                               {{"requestId", request_id},
                                {"responseCode", response.status},
                                {"responseHeaders", std::move(headers)},
                                {"body", base64_encode(response.body)}},
                               {});
    };
    m_handlers.on_request(std::move(web_request), std::move(responder));
}

void PageSession::on_frame_navigated(const json& params) {
    const json frame = params.value("frame", json::object());
    // Frames with a parent are subframes; only the main frame updates the target id and address.
    if (frame.contains("parentId")) return;
    std::string url = frame.value("url", "") + frame.value("urlFragment", "");
    {
        std::lock_guard lock(m_mutex);
        m_target_id = frame.value("id", m_target_id);
        m_url = url;
    }
    if (m_handlers.on_navigation) m_handlers.on_navigation(std::move(url));
}

// Calls under another name, or from a context not recorded as the main frame's, are ignored. The
// address passed on is the main frame's last known one.
void PageSession::on_binding_called(const json& params) {
    if (params.value("name", "") != k_ipc_binding) return;
    const int context = params.value("executionContextId", 0);
    std::string url;
    {
        std::lock_guard lock(m_mutex);
        if (std::ranges::find(m_main_contexts, context) == m_main_contexts.end()) return;
        url = m_url;
    }
    if (m_handlers.on_message) m_handlers.on_message(params.value("payload", ""), std::move(url));
}

void PageSession::on_screencast_frame(const json& params, const std::string& session_id) {
    // Acknowledged first: the browser sends the next image only then, and
    // painting this one takes a while.
    m_cdp->send("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", 0)}}, session_id);
    if (!m_handlers.on_frame) return;
    auto jpeg = base64_decode(params.value("data", ""));
    if (!jpeg) return;
    const json metadata = params.value("metadata", json::object());
    ScreenFrame frame;
    frame.jpeg = std::move(*jpeg);
    // The double sizes are truncated toward zero; a missing size gives 0.
    frame.width = static_cast<int>(metadata.value("deviceWidth", 0.0));
    frame.height = static_cast<int>(metadata.value("deviceHeight", 0.0));
    m_handlers.on_frame(std::move(frame));
}

void PageSession::navigate(const std::string& url) {
    {
        // The address the page is headed for counts from now on, as callers
        // that navigate and then read it expect.
        std::lock_guard lock(m_mutex);
        m_url = url;
    }
    send_in_order("Page.navigate", {{"url", url}}, session());
}

std::string PageSession::current_url() const {
    std::lock_guard lock(m_mutex);
    return m_url;
}

namespace {

// A producer that outruns the browser for long waits for it beyond this,
// rather than filling the memory.
constexpr std::size_t k_most_waiting_script_bytes = std::size_t{8} << 20;
// One evaluation carries at most this many scripts, and about this much:
// the engine compiles a few hundred small scripts in one piece many times
// faster than one by one, and much larger pieces again more slowly.
constexpr std::size_t k_batch_scripts = 256;
constexpr std::size_t k_batch_bytes = std::size_t{1} << 20;

// One script as it is; several each in a block of its own, so that one that
// throws leaves the others running. The line ends keep a script's closing
// line comment from swallowing the block's end.
std::string batch_expression(std::vector<std::string>& scripts) {
    // A lone script is sent unwrapped and moved out of the vector.
    if (scripts.size() == 1) return std::move(scripts.front());
    std::string expression;
    for (const std::string& script : scripts) {
        expression += "try {\n";
        expression += script;
        expression += "\n} catch (error) { console.error(error); }\n";
    }
    return expression;
}

}  // namespace

// Blocks the caller while 8 MiB or more are queued. A single script larger than that is still
// accepted when the queue is below the limit. After `m_stopping` is set, scripts are silently
// dropped.
void PageSession::eval(const std::string& script) {
    std::unique_lock lock(m_scripts_mutex);
    m_scripts_changed.wait(lock, [&] { return m_stopping || m_script_bytes < k_most_waiting_script_bytes; });
    if (m_stopping) return;
    m_script_bytes += script.size();
    m_scripts.push_back(script);
    lock.unlock();
    m_scripts_changed.notify_all();
}

// Called with `m_send_mutex` and the scripts lock both held. The scripts lock is released around
// each send so `eval` can keep queueing, and the notify wakes callers blocked on the byte limit.
// Scripts added meanwhile also go out before it returns.
void PageSession::send_waiting_scripts(std::unique_lock<std::mutex>& scripts_lock) {
    while (!m_scripts.empty()) {
        std::vector<std::string> batch;
        std::size_t bytes = 0;
        std::size_t taken = 0;
        // The first script is always taken, so an oversized one travels alone. For example,
        // scripts of 600 KiB and 500 KiB go in separate batches, because together they exceed 1
        // MiB.
        while (taken < m_scripts.size() && taken < k_batch_scripts &&
               (taken == 0 || bytes + m_scripts[taken].size() <= k_batch_bytes)) {
            bytes += m_scripts[taken].size();
            batch.push_back(std::move(m_scripts[taken]));
            ++taken;
        }
        m_scripts.erase(m_scripts.begin(), m_scripts.begin() + static_cast<std::ptrdiff_t>(taken));
        m_script_bytes -= bytes;
        scripts_lock.unlock();
        m_scripts_changed.notify_all();
        // The session id is read again for each batch.
        m_cdp->send("Runtime.evaluate", {{"expression", batch_expression(batch)}}, session());
        scripts_lock.lock();
    }
}

void PageSession::run_script_sender() {
    std::unique_lock scripts_lock(m_scripts_mutex);
    for (;;) {
        m_scripts_changed.wait(scripts_lock, [&] { return m_stopping || !m_scripts.empty(); });
        if (m_stopping) return;
        // The send lock comes first: taken the other way round, a sender in
        // send_in_order would wait for it while holding it.
        scripts_lock.unlock();
        // Holding `m_send_mutex` for the whole flush keeps `send_in_order` from slipping a command
        // in between batches.
        const std::lock_guard sending(m_send_mutex);
        scripts_lock.lock();
        send_waiting_scripts(scripts_lock);
    }
}

// Flushes the queued scripts, then sends the command, all under `m_send_mutex`, so the command
// follows every script that `eval` accepted before the call.
void PageSession::send_in_order(std::string_view method, nlohmann::json params, std::string_view session_id) {
    const std::lock_guard sending(m_send_mutex);
    {
        std::unique_lock scripts_lock(m_scripts_mutex);
        send_waiting_scripts(scripts_lock);
    }
    m_cdp->send(method, std::move(params), session_id);
}

void PageSession::resize(int width, int height) {
    // A zero or negative size is ignored; the page is emulated at scale factor 1 on a desktop
    // device.
    if (width <= 0 || height <= 0) return;
    send_in_order("Emulation.setDeviceMetricsOverride",
                  {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}},
                  session());
}

void PageSession::start_screencast() {
    // Sent directly rather than through `send_in_order`, so it may go ahead of queued scripts.
    m_cdp->send("Page.startScreencast", {{"format", "jpeg"}, {"quality", 85}, {"everyNthFrame", 1}},
                session());
}

void PageSession::dispatch_mouse(const MouseInput& input) {
    static constexpr const char* k_types[] = {"mousePressed", "mouseReleased", "mouseMoved", "mouseWheel"};
    static constexpr const char* k_buttons[] = {"none", "left", "middle", "right"};
    // The arrays are indexed by the enums' numeric values, so their order must follow the
    // declaration order of `MouseInput::Type` and `MouseInput::Button`.
    json params = {{"type", k_types[static_cast<int>(input.type)]},
                   {"x", input.x},
                   {"y", input.y},
                   {"button", k_buttons[static_cast<int>(input.button)]},
                   {"buttons", input.buttons},
                   {"clickCount", input.click_count},
                   {"modifiers", input.modifiers}};
    if (input.type == MouseInput::Type::wheel) {
        params["deltaX"] = input.delta_x;
        params["deltaY"] = input.delta_y;
    }
    send_in_order("Input.dispatchMouseEvent", std::move(params), session());
}

void PageSession::dispatch_key(const KeyInput& input) {
    json params = {{"modifiers", input.modifiers}};
    // Character events carry the typed text, with `unmodifiedText` set to the same text.
    if (input.type == KeyInput::Type::character) {
        params["type"] = "char";
        params["text"] = input.text;
        params["unmodifiedText"] = input.text;
    } else {
        // A key press is sent as `rawKeyDown`, so the browser does not derive a character itself;
        // characters come only from `character` events.
        params["type"] = input.type == KeyInput::Type::down ? "rawKeyDown" : "keyUp";
        params["windowsVirtualKeyCode"] = input.virtual_key;
        params["nativeVirtualKeyCode"] = input.virtual_key;
        if (const auto key = dom_key_for_virtual_key(input.virtual_key); !key.empty()) params["key"] = key;
    }
    send_in_order("Input.dispatchKeyEvent", std::move(params), session());
}

}  // namespace brevix::webview::detail

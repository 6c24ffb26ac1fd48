/*
 * Implements the script bridge between pages and the native side. Calls arrive by custom-protocol
 * request (on_request) or by posted message (on_message), and both feed route_invoke. route_invoke
 * checks the invoke key, lets CallMemory drop repeats, asks the AccessAuthority for a decision and
 * bounds argument nesting. It then hands the call to the application's command handler, the
 * built-in event, resource and channel-fetch commands, or a registered facility. Answers go back
 * as a protocol response or, for messages, as a callback script or channel data, and page
 * listeners are kept per web view, cleared on navigation and reached by emit_where through an eval
 * of an emit script.
 */
#include "shell/bridge.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "context/access_messages.hpp"
#include "context/application_context.hpp"
#include "js/embedded.hpp"
#include "shell/bridge_names.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/call_memory.hpp"
#include "shell/channels.hpp"
#include "shell/resources.hpp"

namespace brevix::shell {

namespace {

// Core facilities of the shell that the tables allow but that this program
// does not serve: their commands are answered as unknown.
constexpr std::array<std::string_view, 7> kUnservedCoreFacilities{"app",  "image",   "menu",  "path",
                                                                  "tray", "webview", "window"};

// The facility name is taken by splitting k_channel_fetch_command, so route_invoke matches
// whatever facility that constant names.
std::string channel_fetch_facility() {
    const context::CommandTarget target = context::split_command_name(k_channel_fetch_command);
    return target.facility;
}

// A page listener as the native side records it.
struct PageListener {
    // The target as the page sent it at listen time; the matchers here receive it but decide by
    // web-view label.
    nlohmann::json target;
    // The id from the shared listener counter, which the page's unlisten call sends back.
    std::uint32_t id = 0;
};

// Registers its state in the constructor, so ChannelQueues and ResourceTables are in the registry
// before any command reaches handle_channel_fetch or handle_resources_command.
class ScriptBridge final : public BridgeHooks {
public:
    ScriptBridge(BridgeParts parts, std::shared_ptr<context::AccessAuthority> authority)
        : m_parts(std::move(parts)), m_authority(std::move(authority)) {
        // Facilities that resolve a command scope find the authority here.
        m_parts.app.state_registry().manage(m_authority);
        m_parts.app.state_registry().manage(std::make_shared<ChannelQueues>());
        m_parts.app.state_registry().manage(std::make_shared<ResourceTables>());
    }

    std::vector<std::string> document_scripts(std::string_view) override {
        // The bridge first, then the event dispatch it needs, then each
        // facility's own script, then the page's script interface.
        std::vector<std::string> scripts{m_parts.bridge_script, std::string(js::events)};
        scripts.insert(scripts.end(), m_parts.facility_scripts.begin(), m_parts.facility_scripts.end());
        // Global scripts from the application context come last, in the order texts() gives them;
        // with none configured, the list ends with the facility scripts.
        if (const auto& global = m_parts.app.context().global_scripts) {
            for (const std::string_view text : global->texts())
                scripts.emplace_back(text);
        }
        return scripts;
    }

    void on_request(const WindowHandle& window, webview::WebRequest request,
                    webview::Responder responder) override {
        // When the reader has already produced a response, that response is sent and no command
        // runs.
        ProtocolRequest read = read_protocol_request(request);
        if (read.response) {
            responder(std::move(*read.response));
            return;
        }
        // The window may have closed while the request was in flight; the 500 answer gets CORS
        // headers so the page's fetch can read it.
        if (!window.window()) {
            webview::WebResponse gone = plain_text_response(500, "failed to acquire webview reference");
            add_cors_headers(gone);
            responder(std::move(gone));
            return;
        }
        // The responder moves into the delivery lambda, which turns the command's answer into the
        // protocol response.
        route_invoke(window, std::move(*read.record),
                     [responder = std::move(responder)](const CommandAnswer& answer) {
                         responder(build_command_answer(answer));
                     });
    }

    void on_message(const WindowHandle& window, std::string message, std::string page_url) override {
        // A message carries no origin of its own, so the page's current address is parsed and the
        // record is built against it. A bad message or an unparsable address is reported to the
        // page's console and nothing runs.
        const std::optional<base::Url> page = base::parse_url(page_url);
        Result<InvokeRecord> record = page ? read_fallback_message(message, *page)
                                           : Result<InvokeRecord>{Error{"the page has no address"}};
        if (!record) {
            (void)window.eval(console_error_script(record.error()));
            return;
        }
        InvokeRecord invoke = std::move(record).value();
        const std::uint32_t callback = invoke.callback;
        const std::uint32_t error = invoke.error;
        // Callback ids are copied before the record moves. Answers may go by channel only when the
        // call is not marked protocol-blocked and is not itself a channel fetch.
        const bool may_use_channel = !invoke.protocol_blocked && invoke.command != k_channel_fetch_command;
        route_invoke(window, std::move(invoke),
                     [this, window, callback, error, may_use_channel](const CommandAnswer& answer) {
                         answer_by_script(window, callback, error, may_use_channel, answer);
                     });
    }

    void on_navigation(const WindowHandle& window, std::string) override {
        // A new document has none of the old one's listeners or callbacks,
        // and its calls are its own.
        m_calls.end_document(window.label());
        const std::lock_guard lock(m_listeners_mutex);
        // Dropping the web view's whole entry removes every page listener of the old document, so
        // emit_where no longer aims at it.
        m_listeners.erase(window.label());
    }

    Result<void> emit_to_pages(std::string_view event, const std::string& payload) override {
        return emit_where(event, payload, [](const std::string&, const nlohmann::json&) { return true; });
    }

private:
    // ---- the route both paths share ------------------------------------

    void route_invoke(const WindowHandle& window, InvokeRecord record, AnswerDelivery deliver) {
        // The key is compared before anything else, so a call with the wrong key reaches neither
        // CallMemory nor the authority.
        if (!context::invoke_key_matches(m_parts.invoke_key, record.key)) {
            // The call is dropped: no answer of any kind follows.
            const std::string line = context::invoke_key_mismatch_line(k_invoke_key_field, record.key);
            std::fputs(line.c_str(), stderr);
            std::fflush(stderr);
            return;
        }
        const std::string& label = window.label();
        // The page sends a call again by message when its fetch fails, and
        // the first request may have got through all the same: that call
        // is answered, by the path the copy came by, and not run again.
        std::optional<AnswerSink> sink = m_calls.arrive(
            label, CallKey{record.command, record.origin.origin(), record.callback, record.error},
            std::move(deliver));
        // With no sink, CallMemory has taken the call as a repeat and nothing more is done here.
        if (!sink) return;
        // The label is passed as both the window and the web-view label; the decision carries the
        // resolved target and the access entries used below.
        const context::AccessDecision decision =
            m_authority->decide(record.command, label, label, record.origin);
        // The responder wraps the sink; each path below either answers through it or passes it to
        // a handler inside the request.
        const CommandResponder responder(std::move(*sink));
        if (!decision.allowed()) {
            responder.reject(*decision.refusal);
            return;
        }
        // Before any handler copies or writes the arguments: both recurse,
        // and a page can nest deep enough to overflow the main thread.
        if (std::optional<std::string> refusal = argument_nesting_error(
                decision.target.is_facility ? decision.target.command : record.command, record.body)) {
            responder.reject(std::move(*refusal));
            return;
        }
        // A command not addressed to a facility goes to the application's command handler; if
        // there is no handler, or the handler returns false, the command is reported unknown.
        if (!decision.target.is_facility) {
            CommandRequest request(record.command, std::move(record.body), std::move(record.headers), label,
                                   label, m_parts.app, responder);
            const bool known = m_parts.command_handler && m_parts.command_handler(request);
            if (!known) responder.reject(context::command_not_found_message(record.command));
            return;
        }
        // Facility commands use the decision's split names, and the request carries the access
        // entries so the facility can check its scope.
        const std::string& facility = decision.target.facility;
        const std::string& command = decision.target.command;
        CommandRequest request(command, std::move(record.body), std::move(record.headers), label, label,
                               m_parts.app, responder);
        request.set_access_entries(decision.entries);
        bool known = false;
        // Built-in facilities are tried first: events, then resources, then the channel-fetch
        // facility, which knows only fetch.
        if (facility == kEventFacility) {
            known = handle_event_command(command, request);
        } else if (facility == kResourcesFacility) {
            known = handle_resources_command(command, request);
        } else if (facility == m_fetch_facility) {
            known = command == "fetch" && handle_channel_fetch(request);
        } else if (std::find(kUnservedCoreFacilities.begin(), kUnservedCoreFacilities.end(), facility) !=
                   kUnservedCoreFacilities.end()) {
            // These names are answered as unknown commands rather than missing facilities, and the
            // registered facilities are not searched.
            known = false;
        } else {
            // with_facility reports whether a facility of that name exists, and the facility's
            // handle reports whether it knew the command.
            bool found = false;
            if (m_parts.facilities != nullptr) {
                found = m_parts.facilities->with_facility(
                    facility, [&](Facility& target) { known = target.handle(command, request); });
            }
            if (!found) {
                // An unregistered facility gets the plugin-not-found message, not
                // command-not-found.
                responder.reject(context::plugin_not_found_message(facility));
                return;
            }
        }
        // Reached when a known facility did not know the command; a handled command has already
        // answered through the request.
        if (!known) responder.reject(context::command_not_found_message(command));
    }

    void answer_by_script(const WindowHandle& window, std::uint32_t callback, std::uint32_t error,
                          bool may_use_channel, const CommandAnswer& answer) {
        // A page that can still fetch pulls large answers as channel data;
        // the shell's own bridge marks its fallback calls blocked, so they
        // get every answer inline as a script.
        switch (answer.kind) {
            case CommandAnswer::Kind::Json: {
                // Only JSON text that starts with { or [ counts as a container; for example, an
                // answer of 42 or "ok" always goes inline, while {"a":1} goes by channel when that
                // is allowed.
                const bool container = !answer.json_text.empty() &&
                                       (answer.json_text.front() == '{' || answer.json_text.front() == '[');
                if (may_use_channel && container) {
                    (void)channel_send(m_parts.app, window.label(), callback, ChannelData(answer.json_text));
                } else {
                    (void)window.eval(callback_script(callback, answer.json_text));
                }
                return;
            }
            case CommandAnswer::Kind::Raw:
                // Raw bytes go by channel when allowed; otherwise they go inline as the JSON text
                // that bytes_as_json_array builds.
                if (may_use_channel) {
                    (void)channel_send(m_parts.app, window.label(), callback, ChannelData(answer.bytes));
                } else {
                    (void)window.eval(callback_script(callback, bytes_as_json_array(answer.bytes)));
                }
                return;
            // Errors always go inline to the error callback, never by channel.
            case CommandAnswer::Kind::Error:
                (void)window.eval(callback_script(error, error_answer_text(answer.error)));
                return;
        }
    }

    // ---- channel fetch --------------------------------------------------

    bool handle_channel_fetch(CommandRequest& request) {
        // The id header must be present, be visible ASCII and parse as an id; any failure rejects
        // the fetch but still returns true, because the command itself was known.
        const std::optional<std::string_view> header = request.header(k_channel_id_header);
        const std::optional<std::uint32_t> id =
            header && is_visible_ascii(*header) ? parse_channel_id(*header) : std::nullopt;
        if (!id) {
            request.reject("missing channel id header");
            return true;
        }
        // Data is looked up by both web view and id, so a page cannot fetch an answer queued for
        // another web view.
        std::optional<ChannelData> data =
            m_parts.app.state<ChannelQueues>().take(request.webview_label(), *id);
        if (!data) {
            request.reject("data not found");
            return true;
        }
        // The queued variant decides the answer: JSON text resolves as text, anything else
        // resolves as raw bytes.
        if (auto* json = std::get_if<std::string>(&*data)) {
            request.resolve_json_text(std::move(*json));
        } else {
            request.resolve_raw(std::move(std::get<Bytes>(*data)));
        }
        return true;
    }

    static std::optional<std::uint32_t> parse_channel_id(std::string_view text) {
        // A leading plus is refused here whatever parse_callback_id would accept; for example,
        // "+5" gives no id while "5" is parsed.
        if (!text.empty() && text.front() == '+') return std::nullopt;
        return parse_callback_id(text);
    }

    // ---- resources ------------------------------------------------------

    bool handle_resources_command(std::string_view command, CommandRequest& request) {
        // Only close is served; any other resources command returns false, and route_invoke
        // reports it as unknown.
        if (command != "close") return false;
        Result<ResourceId> rid = request.arg_as<ResourceId>("rid");
        if (!rid) {
            request.reject(rid.error());
            return true;
        }
        // Ids are looked up in the calling web view's table, so a page can close only its own
        // resources; a failed close passes the table's error on.
        Result<void> closed =
            m_parts.app.state<ResourceTables>().for_webview(request.webview_label()).close(rid.value());
        if (closed) {
            request.resolve(nullptr);
        } else {
            request.reject(closed.error());
        }
        return true;
    }

    // ---- events ---------------------------------------------------------

    bool handle_event_command(std::string_view command, CommandRequest& request) {
        // A plain emit reaches every page listener and then the native listeners through
        // AppHandle::emit; emit_to first reads its target through read_event_target.
        if (command == "listen") return listen(request);
        if (command == "unlisten") return unlisten(request);
        if (command == "emit") return emit(request, std::nullopt);
        if (command == "emit_to") {
            Result<nlohmann::json> argument = request.arg("target");
            if (!argument) {
                request.reject(argument.error());
                return true;
            }
            // A target of no known kind is refused rather than guessed at:
            // taken for "Any", it would reach the native listeners.
            Result<EventTarget> target = read_event_target(argument.value());
            if (!target) {
                request.reject(invalid_args_message("target", request.command(), target.error()));
                return true;
            }
            return emit(request, target.value());
        }
        return false;
    }

    bool listen(CommandRequest& request) {
        Result<std::string> event = request.arg_as<std::string>("event");
        Result<nlohmann::json> target = request.arg("target");
        Result<std::uint32_t> handler = request.arg_as<std::uint32_t>("handler");
        // The arguments are checked in the order event, target, handler, and the first failure's
        // message is the rejection.
        for (const std::string* failure :
             {event ? nullptr : &event.error(), target ? nullptr : &target.error(),
              handler ? nullptr : &handler.error()}) {
            if (failure != nullptr) {
                request.reject(*failure);
                return true;
            }
        }
        // The same name rule as AppHandle::listen, but here a bad name is rejected instead of
        // causing a fatal stop.
        if (!is_valid_event_name(event.value())) {
            request.reject(invalid_event_name_message(event.value()));
            return true;
        }
        // The id comes from the counter shared with native listeners, so page ids and native ids
        // do not repeat each other.
        const std::uint32_t id = m_parts.app.next_listener_id();
        {
            const std::lock_guard lock(m_listeners_mutex);
            // Recorded under the web view and the event name so emit_where can find it and
            // on_navigation can drop it.
            m_listeners[request.webview_label()][event.value()].push_back(PageListener{target.value(), id});
        }
        // The name is dumped as a JSON string with ensure_ascii set, so it can be placed in the
        // script as a quoted key.
        const std::string name = nlohmann::json(event.value()).dump(-1, ' ', true);
        const nlohmann::json entry{{"target", target.value()}, {"handlerId", handler.value()}};
        // The script records the entry on a page object under the event name and the id, creating
        // both objects if they are absent; the entry goes through json_parse_expression, and
        // invalid UTF-8 in the target is replaced rather than thrown on.
        const std::string script =
            "(function () { const listeners = window['__internal_unstable_listeners_object_id__'] || "
            "(window['__internal_unstable_listeners_object_id__'] = Object.create(null)); "
            "const forEvent = listeners[" +
            name + "] || (listeners[" + name +
            "] = Object.create(null)); "
            "Object.defineProperty(forEvent, " +
            std::to_string(id) + ", {value: " +
            json_parse_expression(entry.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace)) +
            ", configurable: true, enumerable: true}); })()";
        // If the window has gone, the listener stays recorded but no script runs; the id is
        // resolved either way.
        if (const auto window = m_parts.app.webview_window_by_label(request.webview_label()))
            (void)window->eval(script);
        request.resolve(id);
        return true;
    }

    bool unlisten(CommandRequest& request) {
        Result<std::string> event = request.arg_as<std::string>("event");
        if (!event) {
            request.reject(event.error());
            return true;
        }
        Result<std::uint32_t> id = request.arg_as<std::uint32_t>("eventId");
        if (!id) {
            request.reject(id.error());
            return true;
        }
        {
            const std::lock_guard lock(m_listeners_mutex);
            // operator[] creates empty maps for an unseen web view or event, and removing an
            // unknown id does nothing.
            auto& by_event = m_listeners[request.webview_label()][event.value()];
            std::erase_if(by_event, [&](const PageListener& listener) { return listener.id == id.value(); });
        }
        // On the page side, the entry is removed through the object named by
        // k_event_internals_object.
        const std::string script =
            "window['" + std::string(k_event_internals_object) + "'].unregisterListener(" +
            nlohmann::json(event.value()).dump(-1, ' ', true) + ", " + std::to_string(id.value()) + ")";
        if (const auto window = m_parts.app.webview_window_by_label(request.webview_label()))
            (void)window->eval(script);
        request.resolve(nullptr);
        return true;
    }

    bool emit(CommandRequest& request, const std::optional<EventTarget>& target) {
        Result<std::string> event = request.arg_as<std::string>("event");
        if (!event) {
            request.reject(event.error());
            return true;
        }
        Result<std::optional<nlohmann::json>> payload = request.optional_arg<nlohmann::json>("payload");
        // A missing or failed payload argument becomes JSON null rather than a rejection.
        const nlohmann::json value = payload && payload.value() ? *payload.value() : nlohmann::json(nullptr);
        // With no target this is a plain emit to all page and native listeners; with a target,
        // emit_to decides who hears it.
        Result<void> sent =
            !target ? m_parts.app.emit(event.value(), value) : emit_to(*target, event.value(), value);
        if (sent) {
            request.resolve(nullptr);
        } else {
            request.reject(sent.error());
        }
        return true;
    }

    // Pages whose web view the target names, then, for a target of the whole
    // application, the native listeners.
    Result<void> emit_to(const EventTarget& target, const std::string& event, const nlohmann::json& payload) {
        // The payload is dumped compact, with invalid UTF-8 replaced so the dump does not throw.
        const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        Result<void> delivered =
            emit_where(event, text, [&](const std::string& webview, const nlohmann::json&) {
                // A target that reaches the app matches every page listener; any other target
                // matches only listeners in the web view with the target's label.
                return target.reaches_app() || webview == target.label;
            });
        // Native listeners hear only app-wide targets, and only after every page delivery has
        // succeeded.
        if (!delivered || !target.reaches_app()) return delivered;
        return m_parts.app.emit_to_native(event, payload);
    }

    template <typename Matches>
    Result<void> emit_where(std::string_view event, const std::string& payload, Matches matches) {
        // Names are checked here too, because AppHandle::emit reaches this through emit_to_pages
        // with any name.
        if (!is_valid_event_name(event)) return Error{invalid_event_name_message(event)};
        // The lock is held through every eval, so a listen or unlisten command waits until all
        // pages have been reached.
        const std::lock_guard lock(m_listeners_mutex);
        for (const auto& [webview, by_event] : m_listeners) {
            const auto found = by_event.find(std::string(event));
            if (found == by_event.end() || found->second.empty()) continue;
            // Matching ids for one web view are gathered so the view gets a single emit script;
            // for example, listeners 3 and 7 for the same event in one view give one eval naming
            // both ids.
            std::vector<std::uint32_t> ids;
            for (const PageListener& listener : found->second) {
                if (matches(webview, listener.target)) ids.push_back(listener.id);
            }
            if (ids.empty()) continue;
            const std::optional<WindowHandle> window = m_parts.app.webview_window_by_label(webview);
            // A web view with listeners but no window ends the whole emit with kWindowGoneMessage,
            // and views later in map order are not reached.
            if (!window) return Error{std::string(kWindowGoneMessage)};
            if (Result<void> evaluated = window->eval(emit_script(event, payload, ids)); !evaluated)
                return evaluated;
        }
        return {};
    }

    BridgeParts m_parts;
    std::shared_ptr<context::AccessAuthority> m_authority;
    // Computed once per bridge from the channel-fetch command name.
    const std::string m_fetch_facility = channel_fetch_facility();
    // Remembers calls per web view, so a page's message repeat of a fetched call is answered
    // rather than run again.
    CallMemory m_calls;

    std::mutex m_listeners_mutex;
    // Web-view label -> event name -> the page's listeners.
    std::map<std::string, std::map<std::string, std::vector<PageListener>>> m_listeners;
};

}  // namespace

// The parts move into the bridge and the authority is shared with it; the bridge is returned as
// BridgeHooks.
std::unique_ptr<BridgeHooks> make_script_bridge(BridgeParts parts,
                                                std::shared_ptr<context::AccessAuthority> authority) {
    return std::make_unique<ScriptBridge>(std::move(parts), std::move(authority));
}

}  // namespace brevix::shell

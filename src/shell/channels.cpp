/*
 * Delivers channel data to the page of a given web view label by evaluating script there. A body
 * below its inline limit is written into the script itself. A larger body is queued in
 * ChannelQueues under a fresh id, and the script makes the page pull it with the channel-fetch
 * command and pass the result on. channel_send makes one such delivery to a callback. PageChannel
 * wraps a channel id in shared state that numbers each message with an atomic index and, when its
 * last holder goes, tells the page the channel ended and how many indexes were used. A queued body
 * stays until take removes it.
 */
#include "shell/channels.hpp"

#include <charconv>

#include "shell/bridge_names.hpp"
#include "shell/bridge_protocol.hpp"

namespace brevix::shell {

namespace {

// Both limits are strict: 8191 bytes of JSON go inline, while 8192 are queued.
constexpr std::size_t kInlineJsonLimit = 8192;
// Raw bytes grow in their inline form, a JSON array of numbers: 1023 bytes can become about 4 KB
// of script.
constexpr std::size_t kInlineRawLimit = 1024;

// The window is looked up by label on each call. A closed one yields the window-gone error without
// evaluating; otherwise the result is the eval's own.
Result<void> eval_in(const AppHandle& app, const std::string& webview_label, const std::string& script) {
    const std::optional<WindowHandle> window = app.webview_window_by_label(webview_label);
    if (!window) return Error{std::string(kWindowGoneMessage)};
    return window->eval(script);
}

std::string bridge_call(std::string_view member) {
    return "window." + std::string(k_bridge_object) + "." + std::string(member);
}

// The page pulls a queued body with the channel-fetch command and hands the
// result to `on_result`, an expression of one parameter, `response`.
std::string fetch_script(std::uint32_t data_id, std::string_view on_result) {
    // For data id 7, the page invokes the fetch command with no arguments and the id header set to
    // '7', then runs on_result. A failure of the fetch or of on_result is only logged to the page
    // console and never reaches native code.
    return bridge_call("invoke") + "('" + std::string(k_channel_fetch_command) + "', null, {headers: {'" +
           std::string(k_channel_id_header) + "': '" + std::to_string(data_id) + "'}}).then((response) => " +
           std::string(on_result) + ").catch(console.error)";
}

bool is_inline(const ChannelData& body) {
    // The string alternative is JSON text; anything else is bytes.
    if (const auto* json = std::get_if<std::string>(&body)) return json->size() < kInlineJsonLimit;
    return std::get<Bytes>(body).size() < kInlineRawLimit;
}

std::string inline_expression(const ChannelData& body) {
    if (const auto* json = std::get_if<std::string>(&body)) return json_parse_expression(*json);
    // Raw bytes reach the callback as an ArrayBuffer built from the number array.
    return "new Uint8Array(" + bytes_as_json_array(std::get<Bytes>(body)) + ").buffer";
}

}  // namespace

std::uint32_t ChannelQueues::push(std::string_view webview_label, ChannelData data) {
    const std::lock_guard lock(m_mutex);
    auto found = m_queues.find(webview_label);
    if (found == m_queues.end()) found = m_queues.emplace(std::string(webview_label), Queue{}).first;
    Queue& queue = found->second;
    // Ids count up from the counter, skipping ids still waiting to be taken. Example: with counter
    // 5 and entries 5 and 6 present, the id is 7 and the counter becomes 8. At the top of the
    // range, id + 1 wraps to 0.
    std::uint32_t id = queue.counter;
    while (queue.entries.contains(id))
        ++id;
    queue.counter = id + 1;
    queue.entries.emplace(id, std::move(data));
    return id;
}

// Each id can be taken once: a second fetch of it finds nothing. An emptied queue is left in the
// map.
std::optional<ChannelData> ChannelQueues::take(std::string_view webview_label, std::uint32_t id) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_queues.find(webview_label);
    if (found == m_queues.end()) return std::nullopt;
    const auto entry = found->second.entries.find(id);
    if (entry == found->second.entries.end()) return std::nullopt;
    ChannelData data = std::move(entry->second);
    found->second.entries.erase(entry);
    return data;
}

Result<void> channel_send(const AppHandle& app, const std::string& webview_label, std::uint32_t callback_id,
                          const ChannelData& body) {
    // Inline: runCallback(callback, value). Otherwise: fetch, then runCallback(callback,
    // response). Without ChannelQueues in the state registry, the send fails before anything is
    // queued.
    if (is_inline(body)) {
        return eval_in(app, webview_label,
                       bridge_call("runCallback") + "(" + std::to_string(callback_id) + ", " +
                           inline_expression(body) + ")");
    }
    ChannelQueues* queues = app.try_state<ChannelQueues>();
    if (queues == nullptr) return Error{"no channel queues"};
    const std::uint32_t data_id = queues->push(webview_label, body);
    return eval_in(app, webview_label,
                   fetch_script(data_id, bridge_call("runCallback") + "(" + std::to_string(callback_id) +
                                             ", response)"));
}

struct PageChannel::Shared {
    Shared(AppHandle app_handle, std::string label, std::uint32_t channel_id)
        : app(std::move(app_handle)), webview_label(std::move(label)), id(channel_id) {}

    AppHandle app;
    std::string webview_label;
    std::uint32_t id = 0;
    std::atomic<std::uint32_t> next_index{0};

    // Runs when the last PageChannel copy goes. After three sends, the page gets { end: true,
    // index: 3 }. An eval failure, such as a closed window, is ignored.
    ~Shared() {
        const std::string script = bridge_call("runCallback") + "(" + std::to_string(id) +
                                   ", { end: true, index: " + std::to_string(next_index.load()) + " })";
        (void)eval_in(app, webview_label, script);
    }

    Result<void> send(const ChannelData& body) {
        // The index is drawn before delivery is tried, so concurrent sends get distinct indexes
        // and a failed send still uses one up.
        const std::uint32_t index = next_index.fetch_add(1);
        const std::string prefix = bridge_call("runCallback") + "(" + std::to_string(id) + ", ";
        if (is_inline(body)) {
            return eval_in(app, webview_label,
                           prefix + "{ message: " + inline_expression(body) +
                               ", index: " + std::to_string(index) + " })");
        }
        ChannelQueues* queues = app.try_state<ChannelQueues>();
        if (queues == nullptr) return Error{"no channel queues"};
        const std::uint32_t data_id = queues->push(webview_label, body);
        return eval_in(
            app, webview_label,
            fetch_script(data_id, prefix + "{ message: response, index: " + std::to_string(index) + " })"));
    }
};

PageChannel::PageChannel(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

// Accepts only the prefix followed by decimal digits that fit in 32 bits. "__CHANNEL__:42" gives
// 42, while an empty suffix, "4x", "-1", "+1" or 4294967296 are rejected, since from_chars takes
// no sign and reports overflow.
Result<PageChannel> PageChannel::from_argument(const nlohmann::json& value, const AppHandle& app,
                                               std::string webview_label) {
    const auto invalid = [&] {
        // The error shows a string as it stands and any other value as JSON with invalid UTF-8
        // replaced.
        const std::string shown = value.is_string()
                                      ? value.get<std::string>()
                                      : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return Error{"invalid channel value `" + shown + "`, expected a string in the `" +
                     std::string(kChannelPrefix) + "ID` format"};
    };
    if (!value.is_string()) return invalid();
    const std::string& text = value.get_ref<const std::string&>();
    if (!text.starts_with(kChannelPrefix)) return invalid();
    const std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return invalid();
    auto shared = std::make_shared<Shared>(app, std::move(webview_label), id);
    return PageChannel(std::move(shared));
}

std::uint32_t PageChannel::id() const {
    return m_shared->id;
}

Result<void> PageChannel::send(const nlohmann::json& message) const {
    // The replacing dump lets a message holding invalid UTF-8 still be sent instead of throwing.
    return m_shared->send(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<void> PageChannel::send_json_text(std::string json_text) const {
    return m_shared->send(std::move(json_text));
}

Result<void> PageChannel::send_raw(Bytes bytes) const {
    return m_shared->send(std::move(bytes));
}

}  // namespace brevix::shell

/*
 * Builds command answers, makes each command's responder answer at most once, and reads a call's
 * arguments and headers with fixed error texts. Copies of a CommandResponder share one flag, so
 * only the first answer from any copy reaches the sink. argument_nesting_error bounds how deeply
 * the payload's values nest, using an explicit stack. arg and header read the body and header
 * list, and report failures with the message builders defined here.
 */
#include "shell/command.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace brevix::shell {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Only A–Z are folded, so header names with other bytes match only exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Whether no path from `root` passes more than `limit` arrays and objects.
// An explicit stack instead of recursion: the value may come straight from a
// page and be nested far deeper than any thread's stack allows.
bool nests_within(const nlohmann::json& root, std::size_t limit) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending;
    // The root counts as depth 1, and a scalar root is never pushed, so it passes any limit.
    // Example: with limit 2, in [[[]]] the innermost array has depth 3, so the check fails; empty
    // arrays and objects count as a level.
    if (root.is_structured()) pending.emplace_back(&root, 1);
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (depth > limit) return false;
        // Iterating an object visits its values, so keys never add depth.
        for (const nlohmann::json& member : *value) {
            if (member.is_structured()) pending.emplace_back(&member, depth + 1);
        }
    }
    return true;
}

std::string nesting_reason() {
    return "the value nests arrays and objects more than " + std::to_string(kMaxArgumentNesting) +
           " levels deep";
}

}  // namespace

CommandAnswer CommandAnswer::success(const nlohmann::json& value) {
    // The default dump throws on invalid UTF-8, unlike the replacing dumps used for error values.
    return success_json_text(value.dump());
}

CommandAnswer CommandAnswer::success_json_text(std::string json_text) {
    CommandAnswer answer;
    answer.kind = Kind::Json;
    answer.json_text = std::move(json_text);
    return answer;
}

CommandAnswer CommandAnswer::success_raw(Bytes bytes) {
    CommandAnswer answer;
    answer.kind = Kind::Raw;
    answer.bytes = std::move(bytes);
    return answer;
}

CommandAnswer CommandAnswer::failure(nlohmann::json value) {
    CommandAnswer answer;
    answer.kind = Kind::Error;
    answer.error = std::move(value);
    return answer;
}

CommandResponder::CommandResponder(AnswerSink sink) : m_shared(std::make_shared<Shared>()) {
    m_shared->sink = std::move(sink);
}

bool CommandResponder::answer(CommandAnswer answer) const {
    // The exchange marks the responder answered before the sink runs, so concurrent copies cannot
    // both deliver. A responder with no shared state returns false, and one whose sink is empty
    // still counts as answered and returns true.
    if (!m_shared || m_shared->answered.exchange(true)) return false;
    if (m_shared->sink) m_shared->sink(std::move(answer));
    return true;
}

bool CommandResponder::answered() const {
    return m_shared && m_shared->answered;
}

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason) {
    std::string message = "invalid args `";
    message += key;
    message += "` for command `";
    message += command;
    message += "`: ";
    message += reason;
    return message;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

std::string state_not_managed_message(std::string_view parameter, std::string_view command) {
    return "state not managed for field `" + std::string(parameter) + "` on command `" +
           std::string(command) + "`. You must call `.manage()` before using this command";
}

// A bytes body is never checked. A non-object payload is checked whole and reported as "payload".
// For an object, each value is checked with depth counted from that value, so the object itself
// adds no level; the error names the first failing key in the object's iteration order.
std::optional<std::string> argument_nesting_error(std::string_view command, const InvokeBody& body) {
    const nlohmann::json* payload = std::get_if<nlohmann::json>(&body);
    if (payload == nullptr) return std::nullopt;
    if (!payload->is_object()) {
        if (nests_within(*payload, kMaxArgumentNesting)) return std::nullopt;
        return invalid_args_message("payload", command, nesting_reason());
    }
    for (const auto& [key, value] : payload->items()) {
        if (!nests_within(value, kMaxArgumentNesting))
            return invalid_args_message(key, command, nesting_reason());
    }
    return std::nullopt;
}

CommandRequest::CommandRequest(std::string command, InvokeBody body, HeaderList headers,
                               std::string window_label, std::string webview_label, AppHandle app,
                               CommandResponder responder)
    : m_command(std::move(command)),
      m_body(std::move(body)),
      m_headers(std::move(headers)),
      m_window_label(std::move(window_label)),
      m_webview_label(std::move(webview_label)),
      m_app(std::move(app)),
      m_responder(std::move(responder)) {}

std::optional<std::string_view> CommandRequest::header(std::string_view name) const {
    for (const auto& [key, value] : m_headers) {
        // The first matching header in list order wins. The view points into this request's header
        // list and stays valid only while the request exists.
        if (equal_ignoring_ascii_case(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

// Returns a copy of the value. A bytes body gives the bytes-payload reason, while a non-object
// payload or an absent key gives the missing-key reason. Example: "invalid args `path` for command
// `read`: command read missing required key path".
Result<nlohmann::json> CommandRequest::arg(std::string_view key) const {
    const nlohmann::json* arguments = std::get_if<nlohmann::json>(&m_body);
    if (arguments == nullptr)
        return Error{invalid_args_message(key, m_command, bytes_payload_reason(m_command, key))};
    if (arguments->is_object()) {
        const auto found = arguments->find(key);
        if (found != arguments->end()) return *found;
    }
    return Error{invalid_args_message(key, m_command, missing_key_reason(m_command, key))};
}

}  // namespace brevix::shell

// The script bridge's wire forms: requests of the protocol path, messages of
// the fallback path, the answers and the scripts evaluated in the page. Pure
// functions, so every rule can be tested without a browser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "shell/command.hpp"
#include "shell/event_name.hpp"
#include "shell/result.hpp"
#include "webview/webview.hpp"

namespace brevix::shell {

// One page call as the native side receives it.
struct InvokeRecord {
    std::string command;
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    base::Url origin;
    InvokeBody body;
    HeaderList headers;
    std::string key;
    // A fallback message may let large answers travel as channel data; the
    // page marks it blocked when it cannot fetch them.
    bool protocol_blocked = false;
};

// The protocol path's reading of one request: an immediate HTTP answer, or a
// call to route.
struct ProtocolRequest {
    std::optional<webview::WebResponse> response;
    std::optional<InvokeRecord> record;
};

// Reads an intercepted request to the protocol address. The caller has
// checked that the web view still exists.
[[nodiscard]] ProtocolRequest read_protocol_request(const webview::WebRequest& request);

// The JSON text of a refusal, the same on both paths: bytes that are not
// UTF-8 become U+FFFD instead of failing the answer.
[[nodiscard]] std::string error_answer_text(const nlohmann::json& error);
// The answer of a routed call on the protocol path, CORS headers included.
[[nodiscard]] webview::WebResponse build_command_answer(const CommandAnswer& answer);
void add_cors_headers(webview::WebResponse& response);
[[nodiscard]] webview::WebResponse plain_text_response(int status, std::string body);

// Reads a message of the fallback path; the error is the reader's text.
[[nodiscard]] Result<InvokeRecord> read_fallback_message(std::string_view text, const base::Url& page_url);
// "console.error(<text as a JSON string>)"
[[nodiscard]] std::string console_error_script(std::string_view text);

// "JSON.parse('<text>')": the script expression of a JSON value that reaches
// the page. Pasted as a literal, an object would take a "__proto__" key (even
// one written with escapes) for its prototype instead of an own property.
// The text cannot end the literal early, whatever it holds.
[[nodiscard]] std::string json_parse_expression(std::string_view json_text);

// "window.<bridge>.runCallback(<id>, JSON.parse('<text>'))"
[[nodiscard]] std::string callback_script(std::uint32_t id, std::string_view json_text);
// Bytes as a JSON array of numbers.
[[nodiscard]] std::string bytes_as_json_array(const Bytes& bytes);

// The page's dispatch of one event to the listed listener ids; the name must
// have passed is_valid_event_name.
[[nodiscard]] std::string emit_script(std::string_view event, std::string_view payload_json,
                                      const std::vector<std::uint32_t>& ids);

// The `target` of an event a page raises.
struct EventTarget {
    enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
    Kind kind = Kind::Any;
    std::string label;  // empty for Any and App

    // Only an event aimed at the application as a whole reaches its native
    // listeners; one aimed at a window or web view by label does not.
    [[nodiscard]] bool reaches_app() const noexcept { return kind == Kind::Any || kind == Kind::App; }
};
// An object whose `kind` names one of the kinds, with a string `label` for
// the kinds that name one; the error is the reason of the argument error.
[[nodiscard]] Result<EventTarget> read_event_target(const nlohmann::json& value);

// An unsigned 32-bit decimal number with an optional leading '+'.
[[nodiscard]] std::optional<std::uint32_t> parse_callback_id(std::string_view text);
// Bytes 0x20..0x7E and TAB.
[[nodiscard]] bool is_visible_ascii(std::string_view text);
// Percent-decodes, then reads UTF-8 with U+FFFD for every invalid sequence.
[[nodiscard]] std::string percent_decode_lossy(std::string_view text);

}  // namespace brevix::shell

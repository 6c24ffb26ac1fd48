/*
 * Translates between the web view's traffic and the bridge's invoke records and answers.
 * read_protocol_request checks an intercepted call in a fixed order: method, content type, invoke
 * key, Origin, the two callback ids, then the body. It either fills an InvokeRecord or returns a
 * ready error response. read_fallback_message builds the same record from a message-channel JSON
 * object and takes its origin from the page URL. In the other direction, build_command_answer
 * turns a CommandAnswer into an HTTP response, and the script helpers write the text the page runs
 * to resolve callbacks and deliver events, embedding JSON through a single-quoted JSON.parse
 * literal.
 */
#include "shell/bridge_protocol.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json_parse.hpp"
#include "base/utf8.hpp"
#include "shell/bridge_names.hpp"

namespace brevix::shell {

namespace {

// Folds case for ASCII letters only; every other byte, including UTF-8 bytes, must match exactly.
// Header names are compared this way because HTTP ignores their case.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Returns the first header whose name matches, or null when it is absent; a later duplicate is
// never seen. The pointer is valid only while the header list lives.
const std::string* find_header(const webview::Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return &value;
    return nullptr;
}

// The HTTP token characters are letters, digits and the listed punctuation; space, '/', ';' and
// '=' are excluded.
bool is_token_char(char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Removes only spaces and tabs, the optional whitespace around header values.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The essence ("type/subtype", lower case) of a media type; parameters are
// checked for form and dropped.
std::optional<std::string> media_type_essence(std::string_view value) {
    // Example: " Application/JSON ; charset=utf-8" yields the essence "Application/JSON" and one
    // parameter with a token name before '='; the result is "application/json".
    value = trim(value);
    const std::size_t semicolon = value.find(';');
    const std::string_view essence = trim(value.substr(0, semicolon));
    const std::size_t slash = essence.find('/');
    // Refuses an empty type or subtype, as in "/json" or "text/", and a value with no slash at
    // all.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size()) return std::nullopt;
    if (!std::all_of(essence.begin(), essence.begin() + slash, is_token_char) ||
        !std::all_of(essence.begin() + slash + 1, essence.end(), is_token_char))
        return std::nullopt;
    // Each parameter needs a non-empty token name before '='; its value is not checked. A trailing
    // ";" or "; " ends the loop and is accepted, but an empty segment in the middle, as in
    // "a/b;;c=d", is refused.
    std::string_view rest = semicolon == std::string_view::npos ? "" : value.substr(semicolon + 1);
    while (!trim(rest).empty()) {
        const std::size_t next = rest.find(';');
        const std::string_view parameter = trim(rest.substr(0, next));
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos || equals == 0 ||
            !std::all_of(parameter.begin(), parameter.begin() + equals, is_token_char))
            return std::nullopt;
        rest = next == std::string_view::npos ? "" : rest.substr(next + 1);
    }
    return ascii_lower(essence);
}

// Example: the role "callback" gives "Brevix callback".
std::string header_name_text(std::string_view role) {
    return std::string(k_shell_name) + " " + std::string(role);
}

// Reads one of the two callback headers by the rule the page's transport
// relies on: present, visible ASCII, a decimal unsigned 32-bit number.
Result<std::uint32_t> read_callback_header(const webview::Headers& headers, std::string_view name,
                                           std::string_view role) {
    const std::string* value = find_header(headers, name);
    if (value == nullptr) return Error{"missing " + std::string(name) + " header"};
    if (!is_visible_ascii(*value)) return Error{header_name_text(role) + " header value must be a string"};
    // A single leading '+' is accepted, so "+12" gives 12; "", "-1", "1.0" and values with spaces
    // are refused.
    const std::optional<std::uint32_t> id = parse_callback_id(*value);
    if (!id) return Error{header_name_text(role) + " header value must be a numeric string"};
    return *id;
}

// Every error on the protocol path is a plain-text 500 carrying the CORS headers, so the page's
// script is allowed to read the failure text.
webview::WebResponse server_error(std::string text) {
    webview::WebResponse response = plain_text_response(500, std::move(text));
    add_cors_headers(response);
    return response;
}

// Only one leading slash is removed before decoding, so a path of "//x" keeps one slash in the
// command.
std::string command_from_url(std::string_view url) {
    std::string path;
    if (const std::optional<base::Url> parsed = base::parse_url(url)) {
        path = parsed->pathname();
    } else {
        // Intercepted addresses always parse; keep a sensible reading anyway.
        const std::size_t scheme = url.find("://");
        const std::size_t slash = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
        path = slash == std::string_view::npos ? "" : std::string(url.substr(slash));
        path = path.substr(0, path.find_first_of("?#"));
    }
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    return percent_decode_lossy(path);
}

}  // namespace

// Accepts tab and the printable range 0x20 to 0x7E. Any byte of 0x80 or above, and so any
// non-ASCII UTF-8, fails whether char is signed or not.
bool is_visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::optional<std::uint32_t> parse_callback_id(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports out of range above 4294967295, so "4294967296" is refused; leading zeros
    // are allowed, so "007" reads as 7.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string percent_decode_lossy(std::string_view text) {
    return base::utf8_lossy(base::percent_decode(text));
}

webview::WebResponse plain_text_response(int status, std::string body) {
    webview::WebResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = std::move(body);
    return response;
}

// Allows any origin and exposes the answer-kind header, which a cross-origin script could not
// otherwise read from the response.
void add_cors_headers(webview::WebResponse& response) {
    response.headers.emplace_back("access-control-allow-origin", "*");
    response.headers.emplace_back("access-control-expose-headers", std::string(k_answer_kind_header));
}

// The first failing check becomes the answer, so a request missing several headers reports only
// the earliest one. Every return sets exactly one of response or record.
ProtocolRequest read_protocol_request(const webview::WebRequest& request) {
    ProtocolRequest outcome;
    // A preflight gets 200, with every request header allowed and no record, so the page's
    // following POST may carry the custom headers.
    if (request.method == "OPTIONS") {
        webview::WebResponse response;
        response.status = 200;
        response.headers.emplace_back("access-control-allow-headers", "*");
        add_cors_headers(response);
        outcome.response = std::move(response);
        return outcome;
    }
    if (request.method != "POST") {
        webview::WebResponse response = plain_text_response(405, "only POST and OPTIONS are allowed");
        add_cors_headers(response);
        outcome.response = std::move(response);
        return outcome;
    }

    InvokeRecord record;
    record.command = command_from_url(request.url);

    // A missing Content-Type, or one with bytes outside visible ASCII, is treated as raw bytes
    // rather than refused.
    std::string content_type = "application/octet-stream";
    if (const std::string* value = find_header(request.headers, "Content-Type");
        value != nullptr && is_visible_ascii(*value)) {
        const std::optional<std::string> essence = media_type_essence(*value);
        if (!essence) {
            outcome.response = server_error("unknown content type");
            return outcome;
        }
        content_type = *essence;
    }

    // The key is taken as sent; this function does not compare it with any expected value.
    const std::string* key = find_header(request.headers, k_invoke_key_header);
    if (key == nullptr) {
        outcome.response = server_error("missing " + std::string(k_invoke_key_header) + " header");
        return outcome;
    }
    if (!is_visible_ascii(*key)) {
        outcome.response = server_error(header_name_text("invoke key") + " header value must be a string");
        return outcome;
    }
    record.key = *key;

    const std::string* origin = find_header(request.headers, "Origin");
    if (origin == nullptr) {
        outcome.response = server_error("missing Origin header");
        return outcome;
    }
    if (!is_visible_ascii(*origin)) {
        outcome.response = server_error("Origin header value must be a string");
        return outcome;
    }
    std::optional<base::Url> origin_url = base::parse_url(*origin);
    if (!origin_url) {
        outcome.response = server_error("Origin header is not a valid URL");
        return outcome;
    }
    record.origin = std::move(*origin_url);

    Result<std::uint32_t> callback = read_callback_header(request.headers, k_callback_header, "callback");
    if (!callback) {
        outcome.response = server_error(callback.error());
        return outcome;
    }
    record.callback = callback.value();
    Result<std::uint32_t> error = read_callback_header(request.headers, k_error_header, "error");
    if (!error) {
        outcome.response = server_error(error.error());
        return outcome;
    }
    record.error = error.value();

    // Only two media types are served. Octet-stream keeps the body bytes, and JSON is parsed, with
    // an empty body read as an empty object. Any other type, "text/plain" for instance, gets a 500
    // naming the type.
    if (content_type == "application/octet-stream") {
        record.body = Bytes(request.body.begin(), request.body.end());
    } else if (content_type == "application/json") {
        if (request.body.empty()) {
            record.body = nlohmann::json::object();
        } else {
            try {
                // A parse failure's exception message becomes the 500 body.
                record.body = base::parse_json_text(request.body);
            } catch (const nlohmann::json::exception& failure) {
                outcome.response = server_error(failure.what());
                return outcome;
            }
        }
    } else {
        outcome.response = server_error("content type " + content_type + " is not implemented");
        return outcome;
    }

    // Every request header, the key and callback ones included, travels on in the record.
    record.headers = request.headers;
    outcome.record = std::move(record);
    return outcome;
}

// Compact dump that replaces invalid UTF-8 instead of throwing, so any error value can be sent as
// a body.
std::string error_answer_text(const nlohmann::json& error) {
    return error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The status is always 200; success or failure is signalled by the answer-kind header, "ok" or
// "error", alongside a matching content type.
webview::WebResponse build_command_answer(const CommandAnswer& answer) {
    webview::WebResponse response;
    response.status = 200;
    switch (answer.kind) {
        case CommandAnswer::Kind::Json:
            response.headers.emplace_back(std::string(k_answer_kind_header), "ok");
            response.headers.emplace_back("Content-Type", "application/json");
            response.body = answer.json_text;
            break;
        case CommandAnswer::Kind::Raw:
            response.headers.emplace_back(std::string(k_answer_kind_header), "ok");
            response.headers.emplace_back("Content-Type", "application/octet-stream");
            response.body.assign(answer.bytes.begin(), answer.bytes.end());
            break;
        case CommandAnswer::Kind::Error:
            response.headers.emplace_back(std::string(k_answer_kind_header), "error");
            response.headers.emplace_back("Content-Type", "application/json");
            response.body = error_answer_text(answer.error);
            break;
    }
    add_cors_headers(response);
    return response;
}

namespace {

// Accepts only unsigned JSON integers up to 4294967295; a negative number, a float such as 1.0, or
// a numeric string is reported as a type error.
Result<std::uint32_t> u32_field(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) return Error{std::string("missing field `") + name + "`"};
    if (!found->is_number_unsigned() ||
        found->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return Error{std::string("invalid type for field `") + name + "`: expected u32"};
    return static_cast<std::uint32_t>(found->get<std::uint64_t>());
}

Result<std::string> string_field(const nlohmann::json& object, std::string_view name) {
    const auto found = object.find(name);
    if (found == object.end()) return Error{"missing field `" + std::string(name) + "`"};
    if (!found->is_string())
        return Error{"invalid type for field `" + std::string(name) + "`: expected a string"};
    return found->get<std::string>();
}

}  // namespace

// Requires "cmd", "callback", "error", "payload" and the invoke key field, and treats "options" as
// optional. The first field that is missing or has the wrong type returns an error, and no record
// comes back.
Result<InvokeRecord> read_fallback_message(std::string_view text, const base::Url& page_url) {
    nlohmann::json message;
    try {
        message = base::parse_json_text(text);
    } catch (const nlohmann::json::exception& failure) {
        return Error{failure.what()};
    }
    if (!message.is_object()) return Error{"invalid type: expected a message object"};

    InvokeRecord record;
    Result<std::string> command = string_field(message, "cmd");
    if (!command) return Error{command.error()};
    record.command = std::move(command).value();
    Result<std::uint32_t> callback = u32_field(message, "callback");
    if (!callback) return Error{callback.error()};
    record.callback = callback.value();
    Result<std::uint32_t> error = u32_field(message, "error");
    if (!error) return Error{error.error()};
    record.error = error.value();
    const auto payload = message.find("payload");
    // A payload that is present but null is accepted; only a missing payload is an error.
    if (payload == message.end()) return Error{"missing field `payload`"};
    // Moved, not copied: a copy recurses, and the payload's depth is checked
    // only later, on the route every call takes.
    record.body = std::move(*payload);
    Result<std::string> key = string_field(message, k_invoke_key_field);
    if (!key) return Error{key.error()};
    record.key = std::move(key).value();

    // A null options or headers value counts as absent. Header values must be strings, and they
    // are added in the order the JSON object iterates them.
    if (const auto options = message.find("options"); options != message.end() && !options->is_null()) {
        if (!options->is_object()) return Error{"invalid type for field `options`: expected an object"};
        if (const auto headers = options->find("headers"); headers != options->end() && !headers->is_null()) {
            if (!headers->is_object()) return Error{"invalid type for field `headers`: expected a map"};
            for (const auto& [name, value] : headers->items()) {
                if (!value.is_string())
                    return Error{"invalid type for header `" + name + "`: expected a string"};
                record.headers.emplace_back(name, value.get<std::string>());
            }
        }
        if (const auto blocked = options->find("customProtocolIpcBlocked");
            blocked != options->end() && !blocked->is_null()) {
            if (!blocked->is_boolean())
                return Error{"invalid type for field `customProtocolIpcBlocked`: expected a boolean"};
            // Set only when the field is present and not null; otherwise the record keeps its
            // default.
            record.protocol_blocked = blocked->get<bool>();
        }
    }
    // The origin is always the page URL the caller passes, never a value taken from the message.
    record.origin = page_url;
    return record;
}

// The text goes in as a JSON string literal, so quotes and line breaks stay inside the call's
// argument, and invalid UTF-8 is replaced instead of throwing.
std::string console_error_script(std::string_view text) {
    return "console.error(" +
           nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           ")";
}

// Escapes only backslash, single quote, CR, LF and the two line-separator code points; double
// quotes need no escape inside single quotes. Example: {"a":"it's"} becomes
// JSON.parse('{"a":"it\'s"}').
std::string json_parse_expression(std::string_view json_text) {
    std::string out = "JSON.parse('";
    out.reserve(json_text.size() + json_text.size() / 16 + 16);
    // run marks the first byte not yet copied, so each unescaped stretch is appended in one piece.
    std::size_t run = 0;
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        std::string_view escape;
        switch (json_text[i]) {
            case '\\':
                escape = "\\\\";
                break;
            case '\'':
                escape = "\\'";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            // Any other character whose UTF-8 encoding starts with this byte leaves escape empty
            // and is copied unchanged.
            case '\xE2':
                // U+2028 and U+2029 end a line for older script engines.
                if (i + 2 < json_text.size() && json_text[i + 1] == '\x80' &&
                    (json_text[i + 2] == '\xA8' || json_text[i + 2] == '\xA9')) {
                    escape = json_text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                }
                break;
            default:
                break;
        }
        if (escape.empty()) continue;
        out.append(json_text, run, i - run);
        out += escape;
        // The three-byte separator was replaced as a whole, so its two trailing bytes are skipped.
        if (json_text[i] == '\xE2') i += 2;
        run = i + 1;
    }
    out.append(json_text, run, std::string_view::npos);
    out += "')";
    return out;
}

// Example: id 7 with text [1] gives window.__BREVIX_INTERNALS__.runCallback(7, JSON.parse('[1]')).
std::string callback_script(std::uint32_t id, std::string_view json_text) {
    return "window." + std::string(k_bridge_object) + ".runCallback(" + std::to_string(id) + ", " +
           json_parse_expression(json_text) + ")";
}

// Writes the bytes as a JSON array of decimals; {1, 255} gives "[1,255]" and no bytes give "[]".
std::string bytes_as_json_array(const Bytes& bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out.push_back(',');
        out += std::to_string(bytes[i]);
    }
    out.push_back(']');
    return out;
}

// Passes the event and the listener ids to the page's listener function; ids {3, 4} become [3,4].
// If the function is not defined, the script does nothing.
std::string emit_script(std::string_view event, std::string_view payload_json,
                        const std::vector<std::uint32_t>& ids) {
    std::string list = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i != 0) list.push_back(',');
        list += std::to_string(ids[i]);
    }
    list.push_back(']');
    return "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && "
           "fn({event: '" +
           std::string(event) + "', payload: " + json_parse_expression(payload_json) + "}, " + list +
           ") })()";
}

// A target's "kind" must be one of the six names. When reaches_app holds for the kind, the target
// returns without a label; every other kind also needs a string "label".
Result<EventTarget> read_event_target(const nlohmann::json& value) {
    using Kind = EventTarget::Kind;
    static constexpr std::pair<std::string_view, Kind> kKinds[] = {
        {"Any", Kind::Any},       {"AnyLabel", Kind::AnyLabel}, {"App", Kind::App},
        {"Window", Kind::Window}, {"Webview", Kind::Webview},   {"WebviewWindow", Kind::WebviewWindow},
    };
    if (!value.is_object()) return Error{"invalid type: expected an event target object"};
    Result<std::string> kind_name = string_field(value, "kind");
    if (!kind_name) return Error{kind_name.error()};
    const auto* found = std::find_if(std::begin(kKinds), std::end(kKinds),
                                     [&](const auto& entry) { return entry.first == kind_name.value(); });
    // The error lists every accepted name in table order, as in "unknown variant `Foo`, expected
    // one of `Any`, `AnyLabel`, …".
    if (found == std::end(kKinds)) {
        std::string expected;
        for (const auto& [name, kind] : kKinds)
            expected += (expected.empty() ? "`" : ", `") + std::string(name) + "`";
        return Error{"unknown variant `" + kind_name.value() + "`, expected one of " + expected};
    }
    EventTarget target;
    target.kind = found->second;
    if (target.reaches_app()) return target;
    Result<std::string> label = string_field(value, "label");
    if (!label) return Error{label.error()};
    target.label = std::move(label).value();
    return target;
}

}  // namespace brevix::shell

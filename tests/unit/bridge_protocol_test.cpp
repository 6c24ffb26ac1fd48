/*
 * Tests how the web-view bridge reads calls and builds answers. read_protocol_request turns a
 * request into either a call record or a ready response (a refusal or a preflight answer).
 * read_fallback_message reads the same call from a JSON message sent through the message channel.
 * callback_script, json_parse_expression and emit_script build the scripts that carry results back
 * to the page. The helpers build a request that reads successfully, plus variants with one header
 * removed or replaced, so each case trips a single check and its exact text can be compared.
 */
#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../support/script_literal.hpp"
#include "shell/bridge_names.hpp"

namespace brevix::shell {
namespace {

// Matches names case-sensitively and returns the first match; "<absent>" lets a test tell a
// missing header from an empty one.
std::string header_value(const webview::WebResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return "<absent>";
}

// Every header a call needs in order to be read; ReadsCallsByContentType checks the key, the
// origin and the ids 12 and 34 taken from here.
webview::Headers good_headers() {
    return {{"Content-Type", "application/json"},
            {std::string(k_invoke_key_header), "key"},
            {"Origin", "https://meet.brevix.example"},
            {std::string(k_callback_header), "12"},
            {std::string(k_error_header), "34"}};
}

webview::WebRequest post(std::string url, webview::Headers headers, std::string body = "{}") {
    return webview::WebRequest{"POST", std::move(url), std::move(headers), std::move(body)};
}

// erase_if removes every header with this name, not just the first.
webview::Headers without(std::string_view name) {
    webview::Headers headers = good_headers();
    std::erase_if(headers, [&](const auto& header) { return header.first == name; });
    return headers;
}

// Removes before appending, so the replaced header appears exactly once, at the end of the list.
webview::Headers replaced(std::string_view name, std::string value) {
    webview::Headers headers = without(name);
    headers.emplace_back(std::string(name), std::move(value));
    return headers;
}

// Every refusal is plain text with allow-origin "*" and exposes the answer kind header without
// carrying it, which is how the page tells a refusal from a command's answer. Only a wrong method
// gets 405; every other refusal gets 500.
TEST(BridgeProtocol, RefusesBadRequestsWithTheirTexts) {
    const std::string url = "http://ipc.localhost/stream_start";
    struct Case {
        const char* name;
        webview::WebRequest request;
        int status;
        std::string body;
    };
    // The case with neither header names only the key, so the key is checked before the origin.
    // "Not visible" covers control bytes and also valid non-ASCII UTF-8 in the origin. Both -1 and
    // 4294967296, one past the largest 32-bit value, are refused as not numeric. A type that
    // cannot be parsed and one that parses but is unsupported get different texts, and a JSON
    // parse error is passed through word for word.
    const std::vector<Case> cases = {
        {"GET", {"GET", url, good_headers(), ""}, 405, "only POST and OPTIONS are allowed"},
        {"PUT", {"PUT", url, good_headers(), ""}, 405, "only POST and OPTIONS are allowed"},
        {"no key", post(url, without(k_invoke_key_header)), 500, "missing Brevix-Invoke-Key header"},
        {"neither key nor origin",
         post(url,
              [] {
                  webview::Headers headers = without(k_invoke_key_header);
                  std::erase_if(headers, [](const auto& header) { return header.first == "Origin"; });
                  return headers;
              }()),
         500, "missing Brevix-Invoke-Key header"},
        {"key not visible", post(url, replaced(k_invoke_key_header, "k\x01")), 500,
         "Brevix invoke key header value must be a string"},
        {"no origin", post(url, without("Origin")), 500, "missing Origin header"},
        {"origin not visible", post(url, replaced("Origin", "https://\xC3\xA9")), 500,
         "Origin header value must be a string"},
        {"origin null", post(url, replaced("Origin", "null")), 500, "Origin header is not a valid URL"},
        {"no callback", post(url, without(k_callback_header)), 500, "missing Brevix-Callback header"},
        {"callback not visible", post(url, replaced(k_callback_header, "1\x7F")), 500,
         "Brevix callback header value must be a string"},
        {"callback not a number", post(url, replaced(k_callback_header, "-1")), 500,
         "Brevix callback header value must be a numeric string"},
        {"callback too large", post(url, replaced(k_callback_header, "4294967296")), 500,
         "Brevix callback header value must be a numeric string"},
        {"no error id", post(url, without(k_error_header)), 500, "missing Brevix-Error header"},
        {"error id not visible", post(url, replaced(k_error_header, "\t2\x80")), 500,
         "Brevix error header value must be a string"},
        {"error id not a number", post(url, replaced(k_error_header, "x")), 500,
         "Brevix error header value must be a numeric string"},
        {"unknown content type", post(url, replaced("Content-Type", "not a type")), 500,
         "unknown content type"},
        {"content type not implemented", post(url, replaced("Content-Type", "text/plain")), 500,
         "content type text/plain is not implemented"},
        {"bad json", post(url, good_headers(), "{"), 500,
         "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing "
         "object key "
         "- unexpected end of input; expected string literal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused request carries a response and no record; the other tests check the opposite
        // pairing for calls that read successfully.
        const ProtocolRequest read = read_protocol_request(c.request);
        ASSERT_TRUE(read.response.has_value());
        EXPECT_FALSE(read.record.has_value());
        EXPECT_EQ(read.response->status, c.status);
        EXPECT_EQ(read.response->body, c.body);
        EXPECT_EQ(header_value(*read.response, "Content-Type"), "text/plain");
        EXPECT_EQ(header_value(*read.response, "access-control-allow-origin"), "*");
        EXPECT_EQ(header_value(*read.response, "access-control-expose-headers"), k_answer_kind_header);
        EXPECT_EQ(header_value(*read.response, std::string(k_answer_kind_header)), "<absent>");
    }
}

// A preflight is answered even with no headers at all: status 200, an empty body and exactly three
// headers, two of which are checked by name.
TEST(BridgeProtocol, AnswersPreflightWithThreeHeadersAndNoBody) {
    const ProtocolRequest read = read_protocol_request({"OPTIONS", "http://ipc.localhost/x", {}, ""});
    ASSERT_TRUE(read.response.has_value());
    EXPECT_EQ(read.response->status, 200);
    EXPECT_EQ(read.response->body, "");
    EXPECT_EQ(read.response->headers.size(), 3u);
    EXPECT_EQ(header_value(*read.response, "access-control-allow-headers"), "*");
    EXPECT_EQ(header_value(*read.response, "access-control-allow-origin"), "*");
}

TEST(BridgeProtocol, ReadsCallsByContentType) {
    {
        SCOPED_TRACE("json with an empty body is an empty object");
        // An empty body with a JSON type reads as an empty object, not as a parse error; the
        // origin comes back normalized, with a trailing slash.
        const ProtocolRequest read =
            read_protocol_request(post("http://ipc.localhost/stream_stop", good_headers(), ""));
        ASSERT_TRUE(read.record.has_value());
        EXPECT_EQ(std::get<nlohmann::json>(read.record->body), nlohmann::json::object());
        EXPECT_EQ(read.record->callback, 12u);
        EXPECT_EQ(read.record->error, 34u);
        EXPECT_EQ(read.record->key, "key");
        EXPECT_EQ(read.record->origin.href(), "https://meet.brevix.example/");
    }
    {
        SCOPED_TRACE("no content type: raw bytes as they are");
        // The length argument is needed because the body starts with a NUL byte, which would
        // otherwise end the literal.
        const ProtocolRequest read = read_protocol_request(
            post("http://ipc.localhost/x", without("Content-Type"), std::string("\0\xFF", 2)));
        ASSERT_TRUE(read.record.has_value());
        EXPECT_EQ(std::get<Bytes>(read.record->body), (Bytes{0x00, 0xFF}));
    }
    {
        // Unlike "not a type", which is refused, a type with a control byte is not parsed at all
        // and the body falls back to raw bytes.
        SCOPED_TRACE("a content type that is not visible ASCII counts as raw");
        const ProtocolRequest read =
            read_protocol_request(post("http://ipc.localhost/x", replaced("Content-Type", "\x01"), "ab"));
        ASSERT_TRUE(read.record.has_value());
        EXPECT_TRUE(std::holds_alternative<Bytes>(read.record->body));
    }
    {
        SCOPED_TRACE("parameters and case of the media type");
        // The media type is matched without regard to case and its parameters are ignored.
        const ProtocolRequest read = read_protocol_request(post(
            "http://ipc.localhost/x", replaced("Content-Type", "Application/JSON; charset=utf-8"), "[1]"));
        ASSERT_TRUE(read.record.has_value());
        EXPECT_EQ(std::get<nlohmann::json>(read.record->body), nlohmann::json::array({1}));
    }
    {
        // A leading plus is accepted, whereas a leading minus is refused in the refusal test.
        SCOPED_TRACE("a leading plus on a callback id");
        const ProtocolRequest read =
            read_protocol_request(post("http://ipc.localhost/x", replaced(k_callback_header, "+7")));
        ASSERT_TRUE(read.record.has_value());
        EXPECT_EQ(read.record->callback, 7u);
    }
}

// The path is percent-decoded and the query dropped; %FF is not valid UTF-8 and becomes the
// replacement character's three bytes, and the root path gives an empty command.
TEST(BridgeProtocol, CommandNameIsThePercentDecodedPathWithoutQuery) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://ipc.localhost/stream_start", "stream_start"},
        {"http://ipc.localhost/plugin%3Aevent%7Clisten", "plugin:event|listen"},
        {"http://ipc.localhost/stream_sources?x=1", "stream_sources"},
        {"http://ipc.localhost/bad%FFname", "bad\xEF\xBF\xBDname"},
        {"http://ipc.localhost/", ""},
    };
    for (const auto& [url, command] : cases) {
        SCOPED_TRACE(url);
        const ProtocolRequest read = read_protocol_request(post(url, good_headers()));
        ASSERT_TRUE(read.record.has_value());
        EXPECT_EQ(read.record->command, command);
    }
}

// Successful answers carry kind "ok" and compact JSON; a failure is still status 200, with kind
// "error" and the message as a JSON string.
TEST(BridgeProtocol, AnswersCarryTheirKindAndType) {
    const webview::WebResponse ok = build_command_answer(CommandAnswer::success(nlohmann::json{{"a", 1}}));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(header_value(ok, std::string(k_answer_kind_header)), "ok");
    EXPECT_EQ(header_value(ok, "Content-Type"), "application/json");
    EXPECT_EQ(ok.body, R"({"a":1})");

    // Raw answers go out as octet-stream with their bytes unchanged.
    const webview::WebResponse raw = build_command_answer(CommandAnswer::success_raw({1, 2}));
    EXPECT_EQ(header_value(raw, "Content-Type"), "application/octet-stream");
    EXPECT_EQ(raw.body, std::string("\x01\x02", 2));

    const webview::WebResponse failed = build_command_answer(CommandAnswer::failure("Already streaming."));
    EXPECT_EQ(failed.status, 200);
    EXPECT_EQ(header_value(failed, std::string(k_answer_kind_header)), "error");
    EXPECT_EQ(failed.body, "\"Already streaming.\"");
    EXPECT_EQ(header_value(failed, "access-control-expose-headers"), k_answer_kind_header);

    // A refusal that names what the page sent may carry bytes that are not
    // UTF-8; the page still gets the refusal, on either path.
    const CommandAnswer broken = CommandAnswer::failure("Not allowed to open url \xFF\xFEx");
    // Each invalid byte is replaced by U+FFFD, so the body stays valid JSON.
    EXPECT_EQ(build_command_answer(broken).body, "\"Not allowed to open url \uFFFD\uFFFDx\"");
    // The channel path's error text and the protocol path's body come out identical.
    EXPECT_EQ(error_answer_text(broken.error), build_command_answer(broken).body);
}

TEST(BridgeProtocol, FallbackMessagesAreReadOrExplained) {
    // The record's origin is checked against this page's full href, query included.
    const base::Url page = *base::parse_url("https://meet.brevix.example/room?x=1");
    const std::string key_field(k_invoke_key_field);
    {
        // Header pairs come from options.headers, and customProtocolIpcBlocked sets
        // protocol_blocked.
        const std::string text = R"({"cmd":"stream_start","callback":1,"error":2,"payload":{"config":{}},)"
                                 R"("options":{"headers":{"a":"b"},"customProtocolIpcBlocked":true},")" +
                                 key_field + R"(":"k"})";
        Result<InvokeRecord> record = read_fallback_message(text, page);
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(record.value().command, "stream_start");
        EXPECT_EQ(record.value().origin.href(), page.href());
        EXPECT_EQ(record.value().headers, (HeaderList{{"a", "b"}}));
        EXPECT_EQ(record.value().key, "k");
        EXPECT_TRUE(record.value().protocol_blocked);
    }
    {
        // A message without the mark may have its large answers pulled as
        // channel data.
        const std::string text =
            R"({"cmd":"x","callback":1,"error":2,"payload":null,"options":{},")" + key_field + R"(":"k"})";
        Result<InvokeRecord> record = read_fallback_message(text, page);
        ASSERT_TRUE(record) << record.error();
        EXPECT_FALSE(record.value().protocol_blocked);
    }
    // Only the start of each error is compared, since a parse error carries position details after
    // its prefix. A null payload is accepted, but the payload field itself and the key field must
    // be present.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"{", "[json.exception.parse_error.101]"},
        {R"({"callback":1,"error":2,"payload":null})", "missing field `cmd`"},
        {R"({"cmd":"x","callback":-1,"error":2,"payload":null})", "invalid type for field `callback`"},
        {R"({"cmd":"x","callback":1,"error":4294967296,"payload":null})", "invalid type for field `error`"},
        {R"({"cmd":"x","callback":1,"error":2})", "missing field `payload`"},
        {R"({"cmd":"x","callback":1,"error":2,"payload":null})", "missing field `" + key_field + "`"},
        {R"({"cmd":"x","callback":1,"error":2,"payload":null,"options":{"headers":{"a":1}},")" + key_field +
             R"(":"k"})",
         "invalid type for header `a`"},
    };
    for (const auto& [text, start] : failures) {
        SCOPED_TRACE(text);
        Result<InvokeRecord> record = read_fallback_message(text, page);
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error().substr(0, start.size()), start);
    }
    // Quotes are escaped but "</script>" is left as it is.
    EXPECT_EQ(console_error_script("a \"quoted\" </script>"), R"(console.error("a \"quoted\" </script>"))");
}

TEST(BridgeProtocol, ArgumentsOfAnyDepthAreReadSoThatTheirRefusalReachesThePage) {
    // Far deeper than a recursive copy or walk survives on any stack. Both
    // paths must still yield the call, since only a routed call can carry the
    // refusal to the page's error callback.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string refusal =
        "invalid args `config` for command `stream_start`: the value nests arrays and objects more than 127 "
        "levels deep";
    {
        SCOPED_TRACE("protocol path");
        const ProtocolRequest read = read_protocol_request(
            post("http://ipc.localhost/stream_start", good_headers(), "{\"config\":" + deep + "}"));
        ASSERT_TRUE(read.record.has_value());
        // The refusal names the offending argument, config, and the command, so it can go to the
        // page's error callback.
        EXPECT_EQ(argument_nesting_error(read.record->command, read.record->body), refusal);
    }
    {
        SCOPED_TRACE("fallback path");
        const std::string text = R"({"cmd":"stream_start","callback":1,"error":2,"payload":{"config":)" +
                                 deep + R"(},"options":{},")" + std::string(k_invoke_key_field) + R"(":"k"})";
        const Result<InvokeRecord> record =
            read_fallback_message(text, *base::parse_url("https://meet.brevix.example/"));
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(argument_nesting_error(record.value().command, record.value().body), refusal);
    }
}

// Each JSON text is placed in a single-quoted JavaScript literal passed to JSON.parse. The test
// reads the literal back and requires the original text exactly, with only the closing parentheses
// after it. The cases cover quotes, backslashes, prototype keys written plainly or escaped, the
// characters in line_separators, raw newlines, a truncated multibyte sequence and texts over 11000
// bytes.
TEST(BridgeProtocol, JsonReachesThePageThroughJsonParseOfAnIntactLiteral) {
    const std::string line_separators = "\"a\xE2\x80\xA8z\xE2\x80\xA9\"";
    const std::vector<std::string> texts = {
        "null",
        "7",
        R"("plain")",
        R"({"__proto__":{"x":1},"a":2})",
        R"({"\u005f_proto__":{"x":1}})",
        R"(["it's",'nope'])",
        R"({"back":"C:\\dir\\","quote":"say \"hi\"","tail":"\\"})",
        R"("');alert(1);('")",
        R"("\\');alert(1);//")",
        line_separators,
        "[1,\n2,\r\n3]",
        "\"\xE2\x80\"",
        nlohmann::json{{"text", std::string(11000, 'x') + "');alert(1);('\\"}}.dump(),
        nlohmann::json(std::string(11000, 'y')).dump(),
    };
    // The callback id given to callback_script, 9, appears as the first argument.
    const std::string prefix = "window.__BREVIX_INTERNALS__.runCallback(9, JSON.parse(";
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        const std::string script = callback_script(9, text);
        ASSERT_TRUE(script.starts_with(prefix)) << script.substr(0, 120);
        std::string rest;
        const std::optional<std::string> literal =
            test_support::read_script_literal(script.substr(prefix.size()), rest);
        ASSERT_TRUE(literal.has_value()) << "the literal does not hold: " << script.substr(0, 200);
        EXPECT_EQ(*literal, text);
        EXPECT_EQ(rest, "))");

        const std::string expression = json_parse_expression(text);
        ASSERT_TRUE(expression.starts_with("JSON.parse(")) << expression;
        const std::optional<std::string> alone =
            test_support::read_script_literal(expression.substr(11), rest);
        EXPECT_EQ(alone, text);
        EXPECT_EQ(rest, ")");
    }
    // The exact forms: JSON text goes in unchanged apart from escaping, with a single quote
    // written as \'.
    EXPECT_EQ(callback_script(5, "null"), "window.__BREVIX_INTERNALS__.runCallback(5, JSON.parse('null'))");
    EXPECT_EQ(callback_script(6, R"({"__proto__":{"it's":1}})"),
              R"(window.__BREVIX_INTERNALS__.runCallback(6, JSON.parse('{"__proto__":{"it\'s":1}}')))");
}

// Letters and digits of any Unicode category are allowed, along with '-', '/', ':' and '_'. U+0345
// passes as alphabetic while the combining accent U+0301, the middle dot, the undertie, the joiner
// and the emoji are refused. The invalid byte \xFF is refused, and an empty name is accepted.
TEST(BridgeProtocol, EventNames) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"stream-status", true},
        {"deep-link://new-url", true},
        {"a_b:c/d-1", true},
        {"\xC3\xA9v\xC3\xA9nement", true},
        {"\xE4\xBA\x8B\xE4\xBB\xB6", true},
        {"half\xC2\xBD", true},              // U+00BD VULGAR FRACTION ONE HALF: No
        {"square\xC2\xB2", true},            // U+00B2 SUPERSCRIPT TWO: No
        {"\xE2\x85\xA0\xE2\x85\xA1", true},  // U+2160, U+2161 ROMAN NUMERALS: Nl
        {"\xD9\xA0\xD9\xA9", true},          // U+0660, U+0669 ARABIC-INDIC DIGITS: Nd
        {"\xCD\x85", true},                  // U+0345 COMBINING GREEK YPOGEGRAMMENI: Alphabetic
        {"\xF0\x9D\x90\x80", true},          // U+1D400 MATHEMATICAL BOLD CAPITAL A
        {"mid\xC2\xB7"
         "dot",
         false},                          // U+00B7 MIDDLE DOT
        {"under\xE2\x80\xBFtie", false},  // U+203F UNDERTIE
        {"e\xCC\x81", false},             // U+0301 COMBINING ACUTE ACCENT
        {"\xE2\x80\x8D", false},          // U+200D ZERO WIDTH JOINER
        {"\xF0\x9F\x98\x80", false},      // U+1F600 emoji
        {"a$b", false},
        {"bad name", false},
        {"a.b", false},
        {"a'b", false},
        {"a\\b", false},
        {"\xFF", false},
        {"", true},
    };
    for (const auto& [name, valid] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(is_valid_event_name(name), valid);
    }
    EXPECT_EQ(invalid_event_name_message("bad name"),
              "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name");
    // The payload goes through the same JSON.parse literal as callbacks, the listener ids are
    // written as an array, and "fn &&" makes the script do nothing when no listener function is
    // defined.
    EXPECT_EQ(emit_script("stream-status", R"({"type":"ended"})", {3, 4}),
              "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && "
              "fn({event: 'stream-status', payload: JSON.parse('{\"type\":\"ended\"}')}, [3,4]) })()");
}

// Kind names must match exactly, including case. Any and App drop any label and are the only kinds
// that reach the app. Labeled kinds need a string label, though an empty one is allowed. Any value
// that is not an object gets a single type error.
TEST(BridgeProtocol, EventTargets) {
    using Kind = EventTarget::Kind;
    struct Case {
        nlohmann::json value;
        std::optional<EventTarget> target;
        bool reaches_app = false;
        std::string error;
    };
    const std::string kinds =
        "expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`";
    const std::vector<Case> cases = {
        {{{"kind", "Any"}}, EventTarget{Kind::Any, ""}, true, ""},
        {{{"kind", "Any"}, {"label", "main"}}, EventTarget{Kind::Any, ""}, true, ""},
        {{{"kind", "App"}}, EventTarget{Kind::App, ""}, true, ""},
        {{{"kind", "AnyLabel"}, {"label", "main"}}, EventTarget{Kind::AnyLabel, "main"}, false, ""},
        {{{"kind", "Window"}, {"label", "main"}}, EventTarget{Kind::Window, "main"}, false, ""},
        {{{"kind", "Webview"}, {"label", "w"}}, EventTarget{Kind::Webview, "w"}, false, ""},
        {{{"kind", "WebviewWindow"}, {"label", ""}}, EventTarget{Kind::WebviewWindow, ""}, false, ""},
        {{{"kind", "Nope"}}, std::nullopt, false, "unknown variant `Nope`, " + kinds},
        {{{"kind", "any"}}, std::nullopt, false, "unknown variant `any`, " + kinds},
        {nlohmann::json::object(), std::nullopt, false, "missing field `kind`"},
        {{{"label", "main"}}, std::nullopt, false, "missing field `kind`"},
        {{{"kind", 1}}, std::nullopt, false, "invalid type for field `kind`: expected a string"},
        {{{"kind", "Window"}}, std::nullopt, false, "missing field `label`"},
        {{{"kind", "AnyLabel"}, {"label", nullptr}},
         std::nullopt,
         false,
         "invalid type for field `label`: expected a string"},
        {"main", std::nullopt, false, "invalid type: expected an event target object"},
        {nullptr, std::nullopt, false, "invalid type: expected an event target object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        const Result<EventTarget> read = read_event_target(c.value);
        // A case without a target expects a refusal with exactly this text.
        if (!c.target) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.error);
            continue;
        }
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read.value().kind, c.target->kind);
        EXPECT_EQ(read.value().label, c.target->label);
        EXPECT_EQ(read.value().reaches_app(), c.reaches_app);
    }
}

}  // namespace
}  // namespace brevix::shell

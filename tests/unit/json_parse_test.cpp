/*
 * Checks that JSON text holding a NUL byte after a complete value is refused at the NUL, the same
 * way as any other bytes after the value. The parse_json_text cases compare the exact library
 * error and byte offset, with and without exceptions. A callback still sees the whole value before
 * the trailing NUL is refused. Each outside reader is given a one-line text it accepts, then that
 * text with NUL tails, and must answer as it does for any other malformed input. The small
 * adapters turn each reader's result into nullopt for accepted, the refusal's text, or an empty
 * string when the reader gives no reason.
 */
#include "base/json_parse.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge_names.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/facilities/updater_manifest.hpp"
#include "shell/facilities/window_state_file.hpp"
#include "shell/room_link.hpp"
#include "stream/json_text.hpp"
#include "webview/cdp_connection.hpp"

namespace brevix {
namespace {

using namespace std::string_literals;
using nlohmann::json;

// The library's own words for a stray byte after the value, at a column of
// the first line.
std::string stray_nul_error(std::size_t column) {
    // The column is 1-based and counts bytes on the first line. A value of 7 bytes followed by a
    // NUL puts the NUL at index 7, so callers pass 8. The library reports that same 8 as the
    // error's byte.
    return "[json.exception.parse_error.101] parse error at line 1, column " + std::to_string(column) +
           ": syntax error while parsing value - invalid literal; last read: '<U+0000>'; "
           "expected end of input";
}

// The parse error of `text`, or "parsed" when it parses, and the same text
// without exceptions, which must agree.
std::string outcome(std::string_view text) {
    // The three-argument form takes a null callback and exceptions turned off, so malformed text
    // comes back as a discarded value instead of a throw. Its verdict is checked against the
    // throwing form below.
    const bool discarded = base::parse_json_text(text, nullptr, false).is_discarded();
    try {
        (void)base::parse_json_text(text);
        // Reached only when the throwing form accepted the text. If the quiet form discarded it
        // anyway, the two forms disagree, and the mismatch text makes a "parsed" expectation fail.
        return discarded ? "discarded without exceptions" : "parsed";
    } catch (const json::parse_error& error) {
        // A throw is expected to match a discarded quiet result. If the quiet form kept the value,
        // a marker is prefixed. The library's message is followed by "@" and error.byte, which is
        // one past the index of the offending byte.
        return (discarded ? "" : "not discarded without exceptions: ") + std::string(error.what()) + " @" +
               std::to_string(error.byte);
    }
}

TEST(JsonParseText, ANulByteAfterTheValueIsRefusedWhereItStands) {
    struct Case {
        std::string name;
        std::string text;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"NUL then more text", "{\"a\":1}\0anything"s, stray_nul_error(8) + " @8"},
        {"NUL at the end", "[1] \0"s, stray_nul_error(5) + " @5"},
        {"NUL then a deeper text", "{\"config\":{}}\0\0\0\0\x14o[[[["s, stray_nul_error(14) + " @14"},
        {"on a later line", "{\n \"a\": 1\n}\r\n\t\0"s,
         "[json.exception.parse_error.101] parse error at line 4, column 2: syntax error while parsing "
         "value - invalid literal; last read: '<U+0000>'; expected end of input @15"},
        // What the library already refuses keeps its own error.
        {"NUL where a value is due", "[1,\0]"s,
         "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while parsing "
         "value - unexpected end of input; expected '[', '{', or a literal @4"},
        {"NUL inside a string", "\"a\0\""s,
         "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing "
         "value - invalid string: control character U+0000 (NUL) must be escaped to \\u0000; last read: "
         "'\"a<U+0000>' @3"},
        {"other bytes after the value", "{\"a\":1}x",
         "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error while parsing "
         "value - invalid literal; last read: '1}x'; expected end of input @8"},
        {"an escaped NUL is text", R"({"a":"\u0000"})", "parsed"},
    };
    // SCOPED_TRACE names the failing case, since all cases share one expectation.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.text), c.outcome);
    }

    EXPECT_EQ(base::parse_json_text(R"({"a":"\u0000"})")["a"], "\0"s);
}

TEST(JsonParseText, TheCallbackSeesTheValueAndARefusalStillFollows) {
    std::vector<json::parse_event_t> events;
    // Records every event and returns true, so no part of the value is dropped by the callback.
    const json::parser_callback_t record = [&](int, json::parse_event_t event, json&) {
        events.push_back(event);
        return true;
    };
    // For "[1]", the events are array_start, one value, then array_end. The callback has seen the
    // whole value before the end-of-input check runs.
    EXPECT_EQ(base::parse_json_text("[1]", record), json::array({1}));
    EXPECT_EQ(events, (std::vector{json::parse_event_t::array_start, json::parse_event_t::value,
                                   json::parse_event_t::array_end}));
    // The same callback does not stop the trailing NUL from being refused, whether exceptions are
    // on or off.
    EXPECT_THROW((void)base::parse_json_text("[1]\0[2]"s, record), json::parse_error);
    EXPECT_TRUE(base::parse_json_text("[1]\0[2]"s, record, false).is_discarded());
}

// Every reader of JSON text from outside the program takes a NUL byte and
// what follows as it takes any other malformed text: the reason when it
// gives one, or an empty one when it drops the text.
std::optional<std::string> bridge_request_body(std::string_view text) {
    // A complete set of headers, so that a well-formed body is accepted, as the reader test's
    // first expectation requires, and the body alone decides the outcome.
    const webview::Headers headers = {{"Content-Type", "application/json"},
                                      {std::string(shell::k_invoke_key_header), "key"},
                                      {"Origin", "https://meet.brevix.example"},
                                      {std::string(shell::k_callback_header), "1"},
                                      {std::string(shell::k_error_header), "2"}};
    const shell::ProtocolRequest read = shell::read_protocol_request(
        webview::WebRequest{"POST", "http://ipc.localhost/stream_start", headers, std::string(text)});
    // A record means the request was taken. Otherwise the refusal is the response status and body,
    // for example "500 " followed by the parse error.
    if (read.record) return std::nullopt;
    return std::to_string(read.response->status) + " " + read.response->body;
}

std::optional<std::string> channel_message(std::string_view text) {
    // The message is read against a page origin; a failed Result carries the reason text.
    const shell::Result<shell::InvokeRecord> record =
        shell::read_fallback_message(text, *base::parse_url("https://meet.brevix.example/"));
    if (record) return std::nullopt;
    return record.error();
}

std::optional<std::string> status_line(std::string_view text) {
    // The status-line reader gives no reason, so any refusal is the empty string.
    if (stream::parse_json_line(text)) return std::nullopt;
    return "";
}

std::optional<std::string> update_manifest(std::string_view text) {
    // A failed manifest read carries its reason, which becomes the refusal text.
    const shell::Result<shell::facilities::ManifestJson> manifest =
        shell::facilities::parse_manifest_json(text);
    if (manifest) return std::nullopt;
    return manifest.error();
}

std::optional<std::string> window_state_file(std::string_view text) {
    // Like the status line, a refused window-state text yields only an empty string.
    if (shell::facilities::parse_window_state(text)) return std::nullopt;
    return "";
}

std::optional<std::string> room_link_payload(std::string_view text) {
    // A refused payload yields only an empty string.
    if (shell::links_of_payload(text)) return std::nullopt;
    return "";
}

std::optional<std::string> devtools_message(std::string_view text) {
    // The sender always reports success. A message counts as taken only if it reaches the event
    // handler, so a dropped message leaves handed_on false.
    webview::detail::CdpConnection cdp([](std::string) { return true; });
    bool handed_on = false;
    cdp.set_event_handler([&](const webview::detail::CdpEvent&) { handed_on = true; });
    // Delivery, if any, happens inside receive, so handed_on is settled by the next line.
    cdp.receive(text);
    if (handed_on) return std::nullopt;
    return "";
}

TEST(JsonParseText, EveryReaderRefusesANulByteAndWhatFollows) {
    struct Reader {
        std::string name;
        std::function<std::optional<std::string>(std::string_view)> read;
        std::string text;    // one line that the reader takes
        std::string prefix;  // of the refusal's text, before the parse error
        bool with_reason;    // false: the text is dropped without one
    };
    // Each text is one that its reader takes. The message-channel text splices in the invoke-key
    // field name, so the message carries its key.
    const std::vector<Reader> readers = {
        {"bridge request body", bridge_request_body, R"({"config":{}})", "500 ", true},
        {"message-channel message", channel_message,
         R"({"cmd":"x","callback":1,"error":2,"payload":null,")" + std::string(shell::k_invoke_key_field) +
             R"(":"k"})",
         "", true},
        {"status line", status_line, R"({"type":"started"})", "", false},
        {"update manifest", update_manifest,
         R"({"version":"0.2.3","url":"https://u.example/","signature":"s"})", "", true},
        {"window-state file", window_state_file,
         R"({"main":{"width":1280,"height":800,"x":320,"y":140,"prev_x":300,"prev_y":120,)"
         R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false}})",
         "", false},
        {"room-link payload", room_link_payload, R"(["varizidavi://join?room=abc"])", "", false},
        {"DevTools message", devtools_message, R"({"method":"Page.loadEventFired","params":{}})", "", false},
    };
    // Every tail begins with a NUL, so the refusal always points at the byte just after the
    // accepted text.
    const std::vector<std::string> tails = {"\0"s, "\0anything"s, "\0\0\0\0\x14o[[[["s};
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        // The bare text must be accepted first. Otherwise a refusal below could come from the text
        // itself, not from the tail.
        EXPECT_EQ(reader.read(reader.text), std::nullopt);
        for (const std::string& tail : tails) {
            SCOPED_TRACE(testing::PrintToString(tail));
            // The NUL sits at index text.size(), so its column is text.size() + 1. The 13-byte
            // bridge body {"config":{}} gives "500 " plus the error at column 14. Readers without
            // a reason expect "".
            const std::string refusal =
                reader.with_reason ? reader.prefix + stray_nul_error(reader.text.size() + 1) : "";
            EXPECT_EQ(reader.read(reader.text + tail), refusal);
        }
    }
}

}  // namespace
}  // namespace brevix

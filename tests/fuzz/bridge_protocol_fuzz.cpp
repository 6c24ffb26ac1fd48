// Reads arbitrary bytes as a request of the page to the bridge's protocol
// address, written the way HTTP writes one: "<method> <path>", then one
// "Name: value" line per header up to an empty line, then the body. The
// reading either answers at once or yields a call, and a call then goes
// through the access decision that every call meets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_string.hpp"
#include "base/utf8.hpp"
#include "context/access_authority.hpp"
#include "fuzz_support.hpp"
#include "shell/bridge_protocol.hpp"

namespace {

using namespace brevix;

webview::WebRequest request_of(std::string_view input) {
    webview::WebRequest request;
    const auto next_line = [&input] {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        return line;
    };
    const std::string_view first = next_line();
    const std::size_t space = first.find(' ');
    request.method = std::string(first.substr(0, space));
    request.url = "http://ipc.localhost/" +
                  std::string(space == std::string_view::npos ? std::string_view{} : first.substr(space + 1));
    while (!input.empty()) {
        const std::string_view line = next_line();
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        std::string_view value =
            colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
        if (value.starts_with(' ')) value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    request.body = std::string(input);
    return request;
}

bool has_cors_headers(const webview::WebResponse& response) {
    for (const auto& [name, value] : response.headers)
        if (name == "access-control-allow-origin" && value == "*") return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const webview::WebRequest request = request_of(input);
    const shell::ProtocolRequest read = shell::read_protocol_request(request);

    if (read.response.has_value() == read.record.has_value()) fuzz::fail("not exactly one outcome", input);
    if (read.response) {
        const int status = read.response->status;
        const int expected = request.method == "OPTIONS" ? 200 : request.method == "POST" ? 500 : 405;
        if (status != expected) fuzz::fail("wrong status", input, std::to_string(status));
        // Without these the page cannot read the answer, so it would wait forever.
        if (!has_cors_headers(*read.response)) fuzz::fail("answer without CORS headers", input);
        return 0;
    }

    const shell::InvokeRecord& record = *read.record;
    if (request.method != "POST") fuzz::fail("a call from a request that is not POST", input);
    if (!base::is_valid_utf8(record.command)) fuzz::fail("command is not UTF-8", input, record.command);
    if (record.headers != request.headers) fuzz::fail("headers not kept as sent", input);
    if (!shell::is_visible_ascii(record.key)) fuzz::fail("key with invisible bytes", input, record.key);
    if (const auto* bytes = std::get_if<shell::Bytes>(&record.body);
        bytes != nullptr && std::string(bytes->begin(), bytes->end()) != request.body) {
        fuzz::fail("raw body changed", input);
    }
    // Every call meets the nesting check before anything writes its
    // arguments; only what passes it may be written, and writing recurses.
    const std::optional<std::string> too_deep = shell::argument_nesting_error(record.command, record.body);
    if (const auto* json = std::get_if<nlohmann::json>(&record.body)) {
        // The arguments object is a level of its own above its arguments.
        const std::size_t allowed = shell::kMaxArgumentNesting + (json->is_object() ? 1 : 0);
        if (too_deep.has_value() != (base::json_text_nesting(request.body) > allowed))
            fuzz::fail("nesting check disagrees with the text", input, too_deep.value_or("passed"));
        if (too_deep) {
            if (!too_deep->starts_with("invalid args `") || !base::is_valid_utf8(*too_deep))
                fuzz::fail("nesting refusal is malformed", input, *too_deep);
        } else {
            (void)json->dump();
        }
    } else if (too_deep) {
        fuzz::fail("raw bytes refused for their nesting", input, *too_deep);
    }

    static const context::AccessAuthority authority{context::build_access_control_tables()};
    const context::AccessDecision decision = authority.decide(record.command, "main", "main", record.origin);
    if (decision.refusal && !base::is_valid_utf8(*decision.refusal))
        fuzz::fail("refusal is not UTF-8", input, *decision.refusal);
    const std::string line = context::invoke_key_mismatch_line("key", record.key);
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
        fuzz::fail("key mismatch report is not one line", input, line);
    return 0;
}

// Reads arbitrary bytes as a message of the page's fallback channel. A
// message that does not read is answered with a console.error script, which
// must stay one valid script whatever the message held; one that reads goes
// through the access decision, and its answer script must be writable.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "context/access_authority.hpp"
#include "fuzz_support.hpp"
#include "shell/bridge_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brevix;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const base::Url page = *base::parse_url("https://meet.brevix.example/room/1");
    const shell::Result<shell::InvokeRecord> record = shell::read_fallback_message(input, page);

    if (!record) {
        const std::string script = shell::console_error_script(record.error());
        constexpr std::string_view kPrefix = "console.error(";
        if (!script.starts_with(kPrefix) || !script.ends_with(")") || !base::is_valid_utf8(script))
            fuzz::fail("error script is malformed", input, script);
        // The argument must be exactly one JSON string literal, so the
        // message's text cannot end it and add script of its own.
        const std::string_view argument =
            std::string_view(script).substr(kPrefix.size(), script.size() - kPrefix.size() - 1);
        const nlohmann::json parsed = nlohmann::json::parse(argument, nullptr, false);
        if (!parsed.is_string()) fuzz::fail("error script argument is not one string", input, script);
        return 0;
    }

    const shell::InvokeRecord& call = record.value();
    if (call.origin != page) fuzz::fail("origin is not the page's", input, call.origin.href());
    if (!base::is_valid_utf8(call.command) || !base::is_valid_utf8(call.key))
        fuzz::fail("command or key is not UTF-8", input);
    const auto* body = std::get_if<nlohmann::json>(&call.body);
    if (body == nullptr) fuzz::fail("a fallback message gave raw bytes", input);
    // Only a payload that passes the nesting check every call meets may be
    // written: writing recurses.
    if (const std::optional<std::string> too_deep = shell::argument_nesting_error(call.command, call.body)) {
        if (!too_deep->starts_with("invalid args `") || !base::is_valid_utf8(*too_deep))
            fuzz::fail("nesting refusal is malformed", input, *too_deep);
        (void)shell::callback_script(call.error, shell::error_answer_text(*too_deep));
    } else {
        (void)shell::callback_script(call.callback, body->dump());
    }

    static const context::AccessAuthority authority{context::build_access_control_tables()};
    const context::AccessDecision decision = authority.decide(call.command, "main", "main", call.origin);
    if (decision.refusal && !base::is_valid_utf8(*decision.refusal))
        fuzz::fail("refusal is not UTF-8", input, *decision.refusal);
    const std::string line = context::invoke_key_mismatch_line("key", call.key);
    if (line.back() != '\n' || line.find('\n') != line.size() - 1)
        fuzz::fail("key mismatch report is not one line", input, line);
    return 0;
}

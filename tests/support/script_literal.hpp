// How the page's script engine reads the values the native side writes into
// a script as JSON.parse of a single-quoted literal, for tests that look at
// the scripts themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevix::test_support {

// Reads the single-quoted script literal at the start of `script` as the
// page's script engine would, with the escapes a literal may hold. The rest
// of the script after the closing quote goes to `rest`; nothing when the
// literal never ends or breaks a line inside.
inline std::optional<std::string> read_script_literal(std::string_view script, std::string& rest) {
    if (script.empty() || script.front() != '\'') return std::nullopt;
    std::string text;
    for (std::size_t i = 1; i < script.size(); ++i) {
        const char c = script[i];
        if (c == '\'') {
            rest = std::string(script.substr(i + 1));
            return text;
        }
        if (c == '\n' || c == '\r') return std::nullopt;
        if (script.substr(i, 3) == "\xE2\x80\xA8" || script.substr(i, 3) == "\xE2\x80\xA9")
            return std::nullopt;
        if (c != '\\') {
            text.push_back(c);
            continue;
        }
        if (++i == script.size()) return std::nullopt;
        switch (script[i]) {
            case 'n':
                text.push_back('\n');
                break;
            case 'r':
                text.push_back('\r');
                break;
            case 'u': {
                const std::string_view hex = script.substr(i + 1, 4);
                if (hex == "2028")
                    text += "\xE2\x80\xA8";
                else if (hex == "2029")
                    text += "\xE2\x80\xA9";
                else
                    return std::nullopt;
                i += 4;
                break;
            }
            case '\\':
            case '\'':
            case '"':
                text.push_back(script[i]);
                break;
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// The JSON text of a value expression: the literal of "JSON.parse('...')",
// or the expression itself when it is written bare.
inline std::string json_text_of(std::string_view expression) {
    constexpr std::string_view kParse = "JSON.parse(";
    if (!expression.starts_with(kParse)) return std::string(expression);
    std::string rest;
    const std::optional<std::string> literal = read_script_literal(expression.substr(kParse.size()), rest);
    return literal && rest == ")" ? *literal : std::string(expression);
}

}  // namespace brevix::test_support

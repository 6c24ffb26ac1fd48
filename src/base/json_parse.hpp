// Parsing JSON text that comes from outside the program: a page, the
// streamer, an update server, a file on disk, the browser.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace brevix::base {

// nlohmann::json::parse, except for a NUL byte. The library's lexer takes a
// NUL byte outside a string for the end of its input, as if the text were a
// C string, so alone it reads `{"a":1}\0anything` as {"a":1} and never looks
// at the rest. No JSON text holds a NUL byte: here such a text fails as any
// other malformed text does, with the library's parse error at the NUL byte
// ("... syntax error while parsing value - invalid literal; last read:
// '<U+0000>'; expected end of input"), or the discarded value when
// `allow_exceptions` is false. A text the library already refuses keeps its
// own error.
[[nodiscard]] nlohmann::json parse_json_text(std::string_view text,
                                             const nlohmann::json::parser_callback_t& callback = nullptr,
                                             bool allow_exceptions = true);

}  // namespace brevix::base

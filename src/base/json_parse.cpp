#include "base/json_parse.hpp"

#include <algorithm>
#include <cstddef>

namespace brevix::base {

nlohmann::json parse_json_text(std::string_view text, const nlohmann::json::parser_callback_t& callback,
                               bool allow_exceptions) {
    nlohmann::json value = nlohmann::json::parse(text, callback, allow_exceptions);
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos || value.is_discarded()) return value;

    // A NUL byte inside a string, or where a value is still due, fails the
    // parse on its own; one that went through took the first NUL byte, right
    // after the value, for the end of its input. The error lies there, placed
    // as the lexer places one: lines counted by line feeds, columns from 1.
    if (!allow_exceptions) return nlohmann::json(nlohmann::json::value_t::discarded);
    const std::string_view before = text.substr(0, nul);
    const std::size_t last_line_feed = before.rfind('\n');
    const std::size_t line_start = last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
    const nlohmann::detail::position_t position{
        .chars_read_total = nul + 1,
        .chars_read_current_line = nul - line_start + 1,
        .lines_read = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')),
    };
    throw nlohmann::json::parse_error::create(
        101, position,
        "syntax error while parsing value - invalid literal; last read: '<U+0000>'; expected end of input",
        nullptr);
}

}  // namespace brevix::base

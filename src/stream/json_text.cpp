#include "stream/json_text.hpp"

#include "base/json_parse.hpp"
#include "base/json_string.hpp"

namespace brevix::stream {

std::string compact_json(const nlohmann::json& value) {
    // nlohmann's compact form matches base::append_json_string when ASCII is not
    // forced; its objects are ordered by std::less on the keys, which compares
    // bytes as unsigned.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<nlohmann::json> parse_json_line(std::string_view line) {
    // The parser would skip a byte-order mark at the start of its input; a
    // line holds none.
    if (line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    if (base::json_text_nesting(line) > base::kMaxJsonNesting) return std::nullopt;
    nlohmann::json value = base::parse_json_text(line, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace brevix::stream

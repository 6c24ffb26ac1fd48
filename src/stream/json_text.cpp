#include "stream/json_text.hpp"

namespace brevix::stream {

namespace {

// The deepest nesting of brackets outside strings, over at most `limit` + 1
// levels. Exact for valid JSON; on other text the parse fails anyway.
bool nesting_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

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
    if (!nesting_within(line, kMaxJsonNesting)) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace brevix::stream

// JSON text as the streamer and the page exchange it: compact, with only the
// escapes JSON requires, and at most 127 levels of nesting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brevix::stream {

// Compact JSON text of a value: no white space outside strings, object
// members in ascending byte order of their keys, strings escaped as
// `base::append_json_string` does. Writing cannot fail: bytes that are not
// UTF-8 (which no parsed value holds) become U+FFFD.
[[nodiscard]] std::string compact_json(const nlohmann::json& value);

// Parses one line of the streamer's output: optional JSON white space, one
// value, optional white space, nothing else. Nothing when the line holds no
// value, more than one, anything that is not JSON, a leading byte-order mark
// or nesting deeper than `base::kMaxJsonNesting`.
[[nodiscard]] std::optional<nlohmann::json> parse_json_line(std::string_view line);

}  // namespace brevix::stream

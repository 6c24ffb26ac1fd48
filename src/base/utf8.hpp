// UTF-8 reading as the Encoding Standard's decoder does it: overlong forms,
// surrogates and values past U+10FFFF are invalid, and each maximal invalid
// subpart becomes one U+FFFD when read leniently.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brevix::base {

// The length of the valid sequence at `in[i]`, or 0 when none starts there.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view in, std::size_t i);
[[nodiscard]] bool is_valid_utf8(std::string_view in);
void append_utf8_lossy(std::string& out, std::string_view in);
[[nodiscard]] std::string utf8_lossy(std::string_view in);

// The code point at `in[i]`, advancing `i`; std::nullopt (and `i` past the
// bad subpart) for an invalid sequence.
[[nodiscard]] std::optional<char32_t> next_code_point(std::string_view in, std::size_t& i);

}  // namespace brevix::base

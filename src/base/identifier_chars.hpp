// The code points that may start or continue an ECMAScript identifier
// (ID_Start / ID_Continue plus "$", "_", ZWNJ and ZWJ), which URL pattern
// group names and regular expression group names are made of.
#pragma once

namespace brevix::base::detail {

[[nodiscard]] bool is_identifier_start(char32_t c);
[[nodiscard]] bool is_identifier_part(char32_t c);

}  // namespace brevix::base::detail

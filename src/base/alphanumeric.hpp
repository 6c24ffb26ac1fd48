// Letters and digits in the Unicode sense, in every script: a letter is a
// code point with the property Alphabetic, a digit one of the number
// categories Nd, Nl and No.
#pragma once

namespace brevix::base {

[[nodiscard]] bool is_alphanumeric(char32_t c);

}  // namespace brevix::base

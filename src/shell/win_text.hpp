// UTF-8 and UTF-16 conversions for calls of the Windows API (Windows builds
// only). Invalid input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace brevix::shell {

[[nodiscard]] std::wstring widen(std::string_view text);
[[nodiscard]] std::string narrow(std::wstring_view text);

}  // namespace brevix::shell

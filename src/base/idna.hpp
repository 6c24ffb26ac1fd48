// Internationalized domain names through the platform's IDN library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevix::base {

// UTS #46 ToASCII of a UTF-8 domain label (non-transitional processing, no
// STD3 rules, no DNS length check) by the platform: IdnToAscii on Windows,
// libidn2 elsewhere. std::nullopt when the platform rejects the input. The
// platform libraries follow IDNA2008 more strictly than UTS #46 in places
// (hyphen positions, symbols), so such labels fail rather than convert.
[[nodiscard]] std::optional<std::string> domain_to_ascii_platform(std::string_view utf8);

}  // namespace brevix::base

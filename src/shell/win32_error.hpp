// The system's text for a Windows error code (Windows builds only).
#pragma once

#include <string>

namespace brevix::shell {

// The system message without its trailing line break and blanks; "unknown
// error" when the system has none for the code.
[[nodiscard]] std::string win32_system_message(unsigned long code);

// The system message, then " (os error N)".
[[nodiscard]] std::string win32_error_text(unsigned long code);

}  // namespace brevix::shell

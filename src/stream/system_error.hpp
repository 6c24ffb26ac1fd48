// The text of a system error code, as the page reads it after "Could not
// start the streamer: ".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "stream/text.hpp"

namespace brevix::stream {

// The system's message for `code` followed by " (os error <code>)", trailing
// white space of the message removed. When the system has no message (the
// formatting failed with `format_error`) or the message is not valid UTF-16,
// a text that says so.
[[nodiscard]] std::string describe_os_error(std::uint32_t code, const std::optional<WideString>& message,
                                            std::uint32_t format_error);

// `describe_os_error` with the system's own message table.
[[nodiscard]] std::string os_error_text(std::uint32_t code);

}  // namespace brevix::stream

// The rule every event name must pass, for the pages' events and the
// shell's own listeners alike.
#pragma once

#include <string>
#include <string_view>

namespace brevix::shell {

// Every character a letter or a digit, in any script, or one of '-', '/',
// ':' and '_'; the text must be UTF-8.
[[nodiscard]] bool is_valid_event_name(std::string_view name);
// "only alphanumeric, '-', '/', ':', '_' permitted for event names: <name>"
[[nodiscard]] std::string invalid_event_name_message(std::string_view name);

}  // namespace brevix::shell

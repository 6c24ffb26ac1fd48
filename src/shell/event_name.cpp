/*
 * Checks event names one UTF-8 code point at a time and builds the error text shown when a name
 * fails that check.
 */
#include "shell/event_name.hpp"

#include <optional>

#include "base/alphanumeric.hpp"
#include "base/utf8.hpp"

namespace brevix::shell {

bool is_valid_event_name(std::string_view name) {
    // The loop has no step of its own, so next_code_point must move i past each character; an
    // empty name skips the loop and counts as valid.
    for (std::size_t i = 0; i < name.size();) {
        const std::optional<char32_t> c = base::next_code_point(name, i);
        if (!c) return false;
        if (*c == U'-' || *c == U'/' || *c == U':' || *c == U'_') continue;
        if (!base::is_alphanumeric(*c)) return false;
    }
    return true;
}

std::string invalid_event_name_message(std::string_view name) {
    return "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(name);
}

}  // namespace brevix::shell

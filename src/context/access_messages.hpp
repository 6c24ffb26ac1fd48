// The texts with which the bridge and the link opener refuse a page's command.
// They reach the page word for word as the command's error answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevix::context {

// `command` is the full name as the page sent it, prefix included.
[[nodiscard]] inline std::string not_allowed_by_acl_message(std::string_view command) {
    return "Command " + std::string{command} + " not allowed by ACL";
}

// For a facility command `command` is the bare command name; for one of the
// program's own commands it is the full name.
[[nodiscard]] inline std::string command_not_found_message(std::string_view command) {
    return "Command " + std::string{command} + " not found";
}

[[nodiscard]] inline std::string plugin_not_found_message(std::string_view facility) {
    return "plugin " + std::string{facility} + " not found";
}

[[nodiscard]] inline std::string open_url_refused_message(std::string_view url,
                                                          std::optional<std::string_view> with_app) {
    std::string message = "Not allowed to open url " + std::string{url};
    if (with_app) message += " with " + std::string{*with_app};
    return message;
}

}  // namespace brevix::context

// The process's environment variables as the system keeps them, which is
// what child processes (the web view's browser among them) inherit. On
// Windows that is the system's block, not the C runtime's copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace brevix::shell {

// The value, or nothing when the variable is not set.
[[nodiscard]] std::optional<std::string> environment_variable(std::string_view name);

// Sets the variable, or removes it when `value` is nothing.
[[nodiscard]] Result<void> set_environment_variable(std::string_view name,
                                                    const std::optional<std::string>& value);

}  // namespace brevix::shell

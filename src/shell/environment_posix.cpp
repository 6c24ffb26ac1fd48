/*
 * Reads and writes the environment through the C library's setenv, unsetenv and getenv.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shell/environment.hpp"

namespace brevix::shell {

std::optional<std::string> environment_variable(std::string_view name) {
    // The name is copied to get a terminating null; the value is copied out before another call
    // can change it.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Result<void> set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
    const std::string key(name);
    // The flag 1 makes setenv replace an existing value.
    const int failed = value ? ::setenv(key.c_str(), value->c_str(), 1) : ::unsetenv(key.c_str());
    if (failed != 0) return Error{std::string("cannot set ") + key + ": " + std::strerror(errno)};
    return {};
}

}  // namespace brevix::shell

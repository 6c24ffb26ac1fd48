#include <windows.h>

#include "shell/environment.hpp"
#include "shell/win32_error.hpp"
#include "shell/win_text.hpp"

namespace brevix::shell {

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wide_name = widen(name);
    // The size with the terminating null, so an empty value needs 1.
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
    return narrow(value);
}

Result<void> set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
    const std::wstring wide_value = value ? widen(*value) : std::wstring();
    if (!::SetEnvironmentVariableW(widen(name).c_str(), value ? wide_value.c_str() : nullptr)) {
        const DWORD error = ::GetLastError();
        // Removing a variable that is not there is no failure.
        if (!value && error == ERROR_ENVVAR_NOT_FOUND) return {};
        return Error{"cannot set " + std::string(name) + ": " + win32_error_text(error)};
    }
    return {};
}

}  // namespace brevix::shell

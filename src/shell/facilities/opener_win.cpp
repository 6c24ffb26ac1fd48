/*
 * Passes an address unchanged to the shell's default handler for it, turning a failed launch into
 * an error that carries the system's own text.
 */
#include <windows.h>
// shellapi.h needs the types windows.h declares.
#include <shellapi.h>

#include "shell/facilities/opener.hpp"
#include "shell/win32_error.hpp"
#include "shell/win_text.hpp"

namespace brevix::shell::facilities {

Result<void> open_with_default_handler(const std::string& url) {
    const std::wstring file = widen(url);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // No mask flags: no process handle is asked for, so nothing is left to close.
    info.fMask = 0;
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return Error{win32_error_text(::GetLastError())};
    return {};
}

}  // namespace brevix::shell::facilities

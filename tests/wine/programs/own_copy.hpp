// A copy of the running program started on its own standard handles, as a
// program does that hands its output on to a child of its own.
#pragma once

#include <windows.h>

#include <string>

// The copy's process id, or 0 when it did not start. `arguments` follow the
// program's quoted path on the copy's command line.
inline DWORD start_copy_on_own_handles(const std::wstring& arguments, DWORD flags = 0) {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring command_line = L"\"" + std::wstring(path, length) + L"\"";
    if (!arguments.empty()) command_line += L" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION created = {};
    if (!::CreateProcessW(path, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                          &startup, &created)) {
        return 0;
    }
    ::CloseHandle(created.hThread);
    ::CloseHandle(created.hProcess);
    return created.dwProcessId;
}

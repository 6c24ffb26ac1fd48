// Stands in for an NSIS installer in the updater's tests: appends its own
// path and its command line, one per line, to the file that
// BREVIX_FAKE_INSTALLER_LOG names, and ends with exit code 0.
#include <windows.h>

#include <string>

#include "shell/win_text.hpp"

int main() {
    wchar_t log[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"BREVIX_FAKE_INSTALLER_LOG", log, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 2;
    wchar_t self[MAX_PATH];
    const DWORD self_length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::string text = brevix::shell::narrow(std::wstring_view(self, self_length)) + "\n" +
                             brevix::shell::narrow(::GetCommandLineW()) + "\n";
    const HANDLE file = ::CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
    return 0;
}

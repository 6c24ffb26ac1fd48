// A process that only waits for the end of its standard input. Tests copy it
// under the names of known programs. With the argument "child" it first
// starts a second copy of itself on the same standard input and writes that
// copy's process id as {"child":N}.
#include <windows.h>

#include <shellapi.h>

#include <string>

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argc > 1 && std::wstring(argv[1]) == L"child") {
        wchar_t path[MAX_PATH];
        ::GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring command_line = L"\"" + std::wstring(path) + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION created = {};
        std::string line = "{\"child\":0}\n";
        if (::CreateProcessW(path, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &created)) {
            line = "{\"child\":" + std::to_string(created.dwProcessId) + "}\n";
            ::CloseHandle(created.hThread);
            ::CloseHandle(created.hProcess);
        }
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
                    nullptr);
    }
    char buffer[64];
    DWORD count = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) &&
           count != 0) {
    }
    return 0;
}

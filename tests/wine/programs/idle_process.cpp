// A process that only waits for the end of its standard input. Tests copy it
// under the names of known programs. With the argument "child" it first
// starts a second copy of itself on the same standard input and writes that
// copy's process id as {"child":N}.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "own_copy.hpp"

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argc > 1 && std::wstring(argv[1]) == L"child") {
        const std::string line = "{\"child\":" + std::to_string(start_copy_on_own_handles(L"")) + "}\n";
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

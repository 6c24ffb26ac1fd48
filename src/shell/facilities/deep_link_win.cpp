/*
 * Gives this process's command-line arguments as UTF-8 on Windows: the wide command line is split
 * by the shell's rules, and each argument is converted strictly.
 */
#include <windows.h>
//
#include <shellapi.h>

#include "shell/facilities/deep_link.hpp"

namespace brevix::shell::facilities::detail {

namespace {

// Strict: an unpaired surrogate gives empty text.
std::string strict_utf8(const wchar_t* text) {
    const int length =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    // Passing -1 makes the length count the terminating NUL, so 1 means an empty argument and 0 a
    // failed conversion; both give empty text.
    if (length <= 1) return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), length, nullptr,
                              nullptr) != length)
        return {};
    // Drops the NUL that the -1 length included.
    out.pop_back();
    return out;
}

}  // namespace

std::vector<std::string> start_arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    if (LPWSTR* split = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments.push_back(strict_utf8(split[i]));
        ::LocalFree(split);
    }
    return arguments;
}

}  // namespace brevix::shell::facilities::detail

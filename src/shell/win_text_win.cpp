/*
 * Converts between UTF-8 and UTF-16 with the Windows conversion calls in two passes: the first
 * measures the output, and the second fills a string of exactly that length.
 */
#include <windows.h>

#include "shell/win_text.hpp"

namespace brevix::shell {

std::wstring widen(std::string_view text) {
    // Empty input returns at once, since the conversion call fails on a zero-length source.
    if (text.empty()) return {};
    // Passing the explicit size rather than -1 keeps a terminating zero out of the result.
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                             0, nullptr, nullptr);
    std::string narrow_text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow_text.data(), length,
                          nullptr, nullptr);
    return narrow_text;
}

}  // namespace brevix::shell

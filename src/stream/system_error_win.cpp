/*
 * Asks the system for an error code's text in a fixed 2048-unit buffer and hands the text, or the
 * formatting failure, to describe_os_error.
 */
#include <windows.h>

#include "stream/system_error.hpp"

namespace brevix::stream {

std::string os_error_text(std::uint32_t code) {
    constexpr DWORD kCapacity = 2048;
    wchar_t buffer[kCapacity];
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          code, 0, buffer, kCapacity, nullptr);
    // A zero length means the formatting failed, and its own last error is passed on.
    if (length == 0) return describe_os_error(code, std::nullopt, ::GetLastError());
    return describe_os_error(code, WideString(buffer, length), 0);
}

}  // namespace brevix::stream

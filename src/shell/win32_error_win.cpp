/*
 * Turns a Windows error code into UTF-8 text. The system's UTF-16 message goes into a buffer the
 * system allocates; it is then converted, trimmed and freed, and win32_error_text appends the
 * code's number.
 */
#include <windows.h>

#include "shell/win32_error.hpp"

namespace brevix::shell {

std::string win32_system_message(unsigned long code) {
    std::string message;
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // `text`, so the address of the pointer is passed. The returned length leaves out the
    // terminating zero.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length > 0 && text != nullptr) {
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        message.resize(static_cast<std::size_t>(size));
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), size, nullptr,
                              nullptr);
        while (!message.empty() &&
               (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
            message.pop_back();
        }
    }
    // The buffer from FormatMessageW is freed with LocalFree whether or not the conversion
    // produced text.
    if (text != nullptr) ::LocalFree(text);
    if (message.empty()) message = "unknown error";
    return message;
}

std::string win32_error_text(unsigned long code) {
    // Example: code 5 gives the system's message followed by " (os error 5)".
    return win32_system_message(code) + " (os error " + std::to_string(static_cast<long>(code)) + ")";
}

}  // namespace brevix::shell

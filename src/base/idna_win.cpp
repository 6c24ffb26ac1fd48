/*
 * Windows form of the ToASCII conversion: widens the UTF-8 label to UTF-16, runs IdnToAscii first
 * to learn the size and then to convert, and narrows the result to one byte per code unit.
 */
#include <windows.h>

#include <climits>

#include "base/idna.hpp"

namespace brevix::base {

std::optional<std::string> domain_to_ascii_platform(std::string_view utf8) {
    // An empty label converts to an empty string without a platform call.
    if (utf8.empty()) {
        return std::string();
    }
    // The Windows calls take int lengths, so a larger input is refused.
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    const int utf8_size = static_cast<int>(utf8.size());
    const int wide_size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), utf8_size, nullptr, 0);
    if (wide_size <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), utf8_size, wide.data(), wide_size) !=
        wide_size) {
        return std::nullopt;
    }
    // Flags 0: no unassigned code points, no STD3 restrictions.
    const int ascii_size = IdnToAscii(0, wide.data(), wide_size, nullptr, 0);
    if (ascii_size <= 0) {
        return std::nullopt;
    }
    std::wstring ascii(static_cast<std::size_t>(ascii_size), L'\0');
    const int written = IdnToAscii(0, wide.data(), wide_size, ascii.data(), ascii_size);
    if (written <= 0) {
        return std::nullopt;
    }
    std::string result;
    result.reserve(static_cast<std::size_t>(written));
    for (int i = 0; i < written; ++i) {
        const wchar_t ch = ascii[static_cast<std::size_t>(i)];
        // A code unit above 0x7F in the output counts as a failure and is not truncated.
        if (ch > 0x7F) {
            return std::nullopt;
        }
        result += static_cast<char>(ch);
    }
    return result;
}

}  // namespace brevix::base

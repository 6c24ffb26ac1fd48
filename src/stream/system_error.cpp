/*
 * Turns an error code and the system's message for it into one line of UTF-8. The message is first
 * checked for valid UTF-16, then stripped of trailing Unicode white space and converted; when a
 * check fails, a report of the failure stands in for the message.
 */
#include "stream/system_error.hpp"

namespace brevix::stream {

namespace {

// The characters with the Unicode White_Space property, all in the BMP.
bool is_white_space(WideChar c) {
    const auto unit = static_cast<std::uint16_t>(c);
    return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0x85 || unit == 0xA0 || unit == 0x1680 ||
           (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 || unit == 0x2029 || unit == 0x202F ||
           unit == 0x205F || unit == 0x3000;
}

}  // namespace

std::string describe_os_error(std::uint32_t code, const std::optional<WideString>& message,
                              std::uint32_t format_error) {
    const std::string number = std::to_string(code);
    if (!message)
        return "OS Error " + number + " (FormatMessageW() returned error " + std::to_string(format_error) +
               ")";
    if (!is_valid_utf16(*message))
        return "OS Error " + number + " (FormatMessageW() returned invalid UTF-16)";
    WideStringView text = *message;
    // Only the end is trimmed. For example, "Access denied.\r\n" with code 5 gives "Access denied.
    // (os error 5)".
    while (!text.empty() && is_white_space(text.back()))
        text.remove_suffix(1);
    return utf16_to_utf8_lossy(text) + " (os error " + number + ")";
}

}  // namespace brevix::stream

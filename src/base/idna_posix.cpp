#include <idn2.h>

#include <memory>

#include "base/idna.hpp"

namespace brevix::base {

std::optional<std::string> domain_to_ascii_platform(std::string_view utf8) {
    // libidn2 takes NUL-terminated text; an embedded NUL would silently cut
    // the label short.
    if (utf8.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string input(utf8);
    char* raw = nullptr;
    const int rc = idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    const std::unique_ptr<char, decltype(&idn2_free)> output(raw, &idn2_free);
    if (rc != IDN2_OK || output == nullptr) {
        return std::nullopt;
    }
    return std::string(output.get());
}

}  // namespace brevix::base

#include "shell/invoke_key.hpp"

#include "base/fatal.hpp"
#include "base/z85.hpp"

namespace brevix::shell {

std::string invoke_key_from_bytes(const std::array<std::uint8_t, kInvokeKeyBytes>& bytes) {
    std::optional<std::string> key = base::z85_encode(bytes);
    // Sixteen bytes are four whole groups; the encoding cannot refuse them.
    if (!key || key->size() != kInvokeKeyLength) {
        base::failed_step_stop("the invoke key could not be encoded", {__FILE__, __LINE__, 0});
    }
    return std::move(*key);
}

std::string draw_invoke_key() {
    std::array<std::uint8_t, kInvokeKeyBytes> bytes{};
    detail::fill_system_random(bytes);
    return invoke_key_from_bytes(bytes);
}

}  // namespace brevix::shell

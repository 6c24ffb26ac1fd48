/*
 * Builds without Windows cannot open addresses, so every call fails with an error.
 */
#include "shell/facilities/opener.hpp"

namespace brevix::shell::facilities {

Result<void> open_with_default_handler(const std::string&) {
    return Error{"opening addresses needs Windows"};
}

}  // namespace brevix::shell::facilities

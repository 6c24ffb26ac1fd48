#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/fatal.hpp"

namespace brevix::base {

void write_standard_error(std::string_view text) noexcept {
    std::fflush(stderr);
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void fail_fast() noexcept {
    std::abort();
}

}  // namespace brevix::base

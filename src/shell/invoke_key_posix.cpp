/*
 * Fills a buffer from the kernel's random source with getrandom, repeating until every byte is
 * written; any failure other than an interrupted call is a fatal stop.
 */
#include <sys/random.h>

#include <cerrno>

#include "base/fatal.hpp"
#include "shell/invoke_key.hpp"

namespace brevix::shell::detail {

void fill_system_random(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // A call may return fewer bytes than asked, so the loop continues from where the last call
        // stopped.
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            // A call interrupted by a signal returns -1 with EINTR and is simply repeated.
            if (errno == EINTR) continue;
            base::fatal_stop("the system's random source failed", {__FILE__, __LINE__, 0});
        }
        filled += static_cast<std::size_t>(got);
    }
}

}  // namespace brevix::shell::detail

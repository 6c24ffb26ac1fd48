#include <pthread.h>
#include <unistd.h>

#include "base/thread_name.hpp"

namespace brevix::base {

namespace detail {

void set_os_thread_name(std::string_view name) {
    // Linux keeps at most 15 bytes; cut before a UTF-8 continuation byte so
    // the kernel's copy stays valid text.
    std::size_t length = name.size() < 15 ? name.size() : 15;
    while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
        --length;
    }
    const std::string short_name(name.substr(0, length));
    pthread_setname_np(pthread_self(), short_name.c_str());
}

// Linux gives an unnamed thread the process's name, which would mislead a
// report, so only names set through this module count.
std::optional<std::string> os_thread_name() {
    return std::nullopt;
}

}  // namespace detail

std::uint64_t current_thread_os_id() {
    return static_cast<std::uint64_t>(gettid());
}

}  // namespace brevix::base

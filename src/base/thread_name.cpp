/*
 * Keeps the name set on each thread in a thread-local and returns it before asking the operating
 * system.
 */
#include "base/thread_name.hpp"

namespace brevix::base {

namespace {
thread_local std::optional<std::string> t_name;
}  // namespace

void set_current_thread_name(std::string_view name) {
    t_name.emplace(name);
    detail::set_os_thread_name(name);
}

std::optional<std::string> current_thread_name() {
    if (t_name) return t_name;
    return detail::os_thread_name();
}

}  // namespace brevix::base

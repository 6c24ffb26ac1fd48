/*
 * Prepares the initial thread in a fixed order and then runs the body under base::run_guarded.
 */
#include "shell/main_thread.hpp"

#include "base/fatal.hpp"
#include "base/thread_name.hpp"

namespace brevix::shell {

int run_main_thread(const std::function<void()>& body) {
    base::set_current_thread_name(kMainThreadName);
    (void)base::set_alloc_error_stop(true);
    detail::install_stack_overflow_report();
    return base::run_guarded(body);
}

}  // namespace brevix::shell

#include "shell/facilities/toast.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "base/thread_name.hpp"

namespace brevix::shell::facilities {

void show_toast_in_background(Toast toast) {
    try {
        std::thread([toast = std::move(toast)] {
            try {
                base::set_current_thread_name("toast");
                (void)show_toast_and_wait(toast);
            } catch (...) {
                // Nobody waits for this toast, so nobody hears of its failure.
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the toast is not shown, and nobody was to hear of it.
    }
}

}  // namespace brevix::shell::facilities

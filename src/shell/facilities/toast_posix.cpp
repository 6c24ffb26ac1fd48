#include "shell/facilities/toast.hpp"

namespace brevix::shell::facilities {

// The native build has no notification area: nothing is shown, so nothing
// is ever answered.
std::optional<ToastActivation> show_toast_and_wait(const Toast& toast) {
    (void)toast;
    return std::nullopt;
}

}  // namespace brevix::shell::facilities

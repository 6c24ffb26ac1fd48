// Native builds have no platform windows to restore or capture.
#include "shell/facilities/window_state.hpp"

namespace brevix::shell::facilities {

std::unique_ptr<StateWindow> make_state_window(const WindowHandle& window) {
    (void)window;
    return nullptr;
}

}  // namespace brevix::shell::facilities

#include "context/global_scripts.hpp"

#include <array>

#include "js/embedded.hpp"

namespace brevix::context {

GlobalScripts program_global_scripts() {
    // Order matters: each facility script attaches to the object the core
    // script made.
    static const std::array<std::string_view, 7> scripts{
        js::core, js::deep_link, js::notification, js::opener, js::process, js::updater, js::window_state};
    return GlobalScripts{scripts.data(), scripts.size()};
}

}  // namespace brevix::context

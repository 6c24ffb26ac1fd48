#include "context/default_icon.hpp"

namespace brevix::context {

// Natively there is no icon resource to read.
std::optional<RgbaImage> load_default_window_icon() {
    return std::nullopt;
}

}  // namespace brevix::context

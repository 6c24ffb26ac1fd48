// The default window icon, read from the program's own icon resource.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace brevix::context {

struct RgbaImage {
    std::vector<std::uint8_t> rgba;  // rows top to bottom, R G B A per pixel
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// Icon group 32512 of the running executable at the system's large-icon
// size, as straight-alpha RGBA; when present, width and height are at least
// 1 and `rgba` holds exactly width x height x 4 bytes. std::nullopt when the
// resource is missing, monochrome or cannot be read, and always natively.
// Holds no system handle once it returns.
[[nodiscard]] std::optional<RgbaImage> load_default_window_icon();

}  // namespace brevix::context

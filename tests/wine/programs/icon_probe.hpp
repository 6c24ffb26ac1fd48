// The body of the icon probe programs: each is the same program with a
// different icon resource (or none). Writes the default window icon to
// standard output as "WIDTH HEIGHT RGBA-IN-HEX", or "none".
#pragma once

#include <cstdio>

#include "context/default_icon.hpp"

inline int print_default_window_icon() {
    const auto icon = brevix::context::load_default_window_icon();
    if (!icon) {
        std::fputs("none", stdout);
        return 0;
    }
    std::printf("%u %u ", static_cast<unsigned>(icon->width), static_cast<unsigned>(icon->height));
    for (const auto byte : icon->rgba)
        std::printf("%02x", static_cast<unsigned>(byte));
    return 0;
}

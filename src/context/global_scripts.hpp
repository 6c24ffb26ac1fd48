// The seven scripts injected into every document to give pages their
// interface to the shell: the core interface first, then the facilities'
// objects in alphabetical order of the facility name.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace brevix::context {

struct GlobalScripts {
    const std::string_view* scripts = nullptr;
    std::size_t count = 0;

    [[nodiscard]] std::span<const std::string_view> texts() const { return {scripts, count}; }
};

// The program's own list, static data of the program image.
[[nodiscard]] GlobalScripts program_global_scripts();

}  // namespace brevix::context

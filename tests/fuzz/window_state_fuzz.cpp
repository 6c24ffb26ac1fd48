// Reads arbitrary bytes as a window-state file: whatever it accepts must be
// written back as text that reads to the same records, and what is written
// must read back byte for byte the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/facilities/window_state_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brevix::shell::facilities;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto cache = parse_window_state(input);
    if (!cache) return 0;
    const std::string text = write_window_state(*cache);
    const auto again = parse_window_state(text);
    if (!again || *again != *cache || write_window_state(*again) != text) {
        std::fprintf(stderr, "the written file does not read back\ninput: %.*s\nwritten: %s\n",
                     static_cast<int>(input.size()), input.data(), text.c_str());
        std::abort();
    }
    return 0;
}

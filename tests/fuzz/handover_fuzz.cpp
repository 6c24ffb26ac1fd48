// Reads arbitrary bytes as a hand-over message from another process, and
// checks that joining the pieces again gives the text before the first NUL,
// read leniently as UTF-8: nothing lost, nothing added, nothing read past
// the data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "shell/facilities/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brevix;
    // A copy of exactly the given size, so a read past its end is caught.
    const auto bytes = std::make_unique<char[]>(size);
    if (size != 0) std::memcpy(bytes.get(), data, size);
    const shell::facilities::HandOver hand_over = shell::facilities::parse_hand_over(bytes.get(), size);

    std::string_view before_nul(bytes.get(), size);
    before_nul = before_nul.substr(0, before_nul.find('\0'));
    const std::string expected = base::utf8_lossy(before_nul);
    const std::string joined =
        shell::facilities::hand_over_text(hand_over.working_folder, hand_over.arguments);
    if (joined != expected) {
        std::fprintf(stderr, "pieces do not join to the text\nexpected: %s\njoined: %s\n", expected.c_str(),
                     joined.c_str());
        std::abort();
    }
    if (!base::is_valid_utf8(joined)) {
        std::fprintf(stderr, "pieces are not valid UTF-8\n");
        std::abort();
    }
    if (hand_over.working_folder.find('|') != std::string::npos) std::abort();
    for (const std::string& argument : hand_over.arguments) {
        if (argument.find('|') != std::string::npos || argument.find('\0') != std::string::npos) std::abort();
    }
    return 0;
}

#include "shell/facilities/deep_link.hpp"
#include "shell/startup_snapshot.hpp"

namespace brevix::shell::facilities::detail {

// POSIX arguments are bytes; text that is not UTF-8 parses as no URL of the
// scheme anyway.
std::vector<std::string> start_arguments() {
    return startup_snapshot().arguments;
}

}  // namespace brevix::shell::facilities::detail

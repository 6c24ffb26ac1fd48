#include "shell/facilities/process.hpp"

namespace brevix::shell::facilities {

bool ProcessFacility::handle(std::string_view command, CommandRequest& request) {
    // "exit" is never reached: the access tables refuse it to every page.
    if (command != "restart") return false;
    request.app().request_restart();
    request.resolve(nullptr);
    return true;
}

}  // namespace brevix::shell::facilities

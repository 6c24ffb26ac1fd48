// Native builds show no windows; tests give the shell a window factory of
// their own.
#include "shell/window.hpp"

namespace brevix::shell {

Result<std::shared_ptr<Window>> create_platform_window(const WindowSpec&, WindowCallbacks) {
    return Error{"this build has no windows"};
}

}  // namespace brevix::shell

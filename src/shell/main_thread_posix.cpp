/*
 * Native builds install no handler here.
 */
#include "shell/main_thread.hpp"

namespace brevix::shell::detail {

void install_stack_overflow_report() {}

}  // namespace brevix::shell::detail

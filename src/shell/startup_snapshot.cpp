#include "shell/startup_snapshot.hpp"

namespace brevix::shell {

namespace {

// A namespace-scope object, so it is taken before the entry function runs,
// on the process's initial thread.
const StartupSnapshot g_snapshot = detail::take_startup_snapshot();

}  // namespace

const StartupSnapshot& startup_snapshot() {
    return g_snapshot;
}

}  // namespace brevix::shell

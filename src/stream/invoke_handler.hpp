// The program's command handler, installed into the shell at start-up.
#pragma once

#include "shell/app_handle.hpp"
#include "shell/command.hpp"
#include "stream/host.hpp"

namespace brevix::stream {

// The streaming code's view of the application: events go out through the
// handle's emit (failures ignored), the `Streamer` is its managed state, the
// local-data folder comes from its path resolver and the program folder is
// the running executable's.
[[nodiscard]] StreamHost make_stream_host(const shell::AppHandle& app);

// Answers `stream_sources`, `stream_start` and `stream_stop` and returns
// true; returns false, leaving the call unanswered, for any other name. The
// name is compared byte for byte. A fatal stop inside a command leaves as
// `base::FatalStop` with the call unanswered, and the shell's loop then ends
// the program.
bool invoke_handler(shell::CommandRequest& request);

}  // namespace brevix::stream

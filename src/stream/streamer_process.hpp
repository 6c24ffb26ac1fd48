// The streamer's process: its start, its output-reader thread and its stop
// timer. Built by the platform layer; the callers hold the `Streamer` lock.
#pragma once

#include <optional>
#include <string>

#include "stream/host.hpp"
#include "stream/launch.hpp"
#include "stream/streamer.hpp"

namespace brevix::stream {

// The stop line, the only data the program writes to the streamer.
inline constexpr std::string_view kStopLine = "stop\n";

// How long a stopped streamer has to exit before it is ended.
inline constexpr int kStopTimeoutSeconds = 5;

// The exit code of a streamer that the stop timer ended.
inline constexpr unsigned kForcedExitCode = 1;

// Creates the streamer process, stores it in the empty `slot` and starts its
// output-reader thread, which takes `host` over. On failure nothing is
// stored and the result is the error's text, to follow "Could not start the
// streamer: ".
[[nodiscard]] std::optional<std::string> start_streamer(StreamerSlot& slot, const StreamerLaunch& launch,
                                                        StreamHost host);

// Writes the stop line to the stored streamer, ignoring a failure, and
// starts a stop timer for it, which takes `host` over.
void request_stop(StreamerProcess& stored, StreamHost host);

}  // namespace brevix::stream

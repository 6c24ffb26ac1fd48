// What the streaming code needs from the application around it. The shell
// adapter fills it from its application handle; tests fill it directly.
//
// A host is copied into every thread that the streaming code starts, so each
// function must be safe to call from any thread and must keep working for as
// long as a copy lives.
#pragma once

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "stream/text.hpp"

namespace brevix::stream {

class Streamer;

struct StreamHost {
    // Emits the event "stream-status" with the payload to every page that
    // listens for it. A failure to deliver is the shell's and is ignored.
    std::function<void(const nlohmann::json& payload)> emit_status;

    // The `Streamer` registered with the shell. None registered is a fatal
    // stop of the calling thread.
    std::function<Streamer&()> streamer;

    // The application's per-user local-data folder; nothing when the shell
    // cannot resolve it.
    std::function<std::optional<WideString>()> local_data_dir;

    // The folder of the running program, where the streamer and a private
    // GStreamer copy lie; nothing when it cannot be had.
    std::function<std::optional<WideString>()> program_dir;
};

}  // namespace brevix::stream

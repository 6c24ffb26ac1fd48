// The bodies of the page's three streaming commands. Each runs to its end on
// the calling thread; `stream_start` and `stream_stop` hold the `Streamer`
// lock throughout and release it before they return, so the answer always
// goes out after the lock is free.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "stream/host.hpp"

namespace brevix::stream {

class Streamer;

// The answer of `stream_sources`: the `CaptureSources` document.
[[nodiscard]] std::string stream_sources(const StreamHost& host);

// Starts the streamer with `config` as its argument. Nothing when it was
// started; otherwise the message for the page.
[[nodiscard]] std::optional<std::string> stream_start(StreamHost host, Streamer& state,
                                                      const nlohmann::json& config);

// Asks a stored streamer to stop and starts its stop timer; nothing happens
// when none is stored.
void stream_stop(StreamHost host, Streamer& state);

}  // namespace brevix::stream

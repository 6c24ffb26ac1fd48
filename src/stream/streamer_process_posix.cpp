#include "stream/streamer_process.hpp"

namespace brevix::stream {

// The portable build starts no streamer, so no slot is ever filled.
struct StreamerProcess {};

void StreamerProcessDeleter::operator()(StreamerProcess* process) const noexcept {
    delete process;
}

std::optional<std::string> start_streamer(StreamerSlot&, const StreamerLaunch&, StreamHost) {
    return std::string("this build cannot start programs");
}

void request_stop(StreamerProcess&, StreamHost) {}

}  // namespace brevix::stream

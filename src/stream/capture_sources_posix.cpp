#include <unistd.h>

#include "stream/capture_sources.hpp"

namespace brevix::stream {

// The portable build has no desktop to capture.
std::vector<CaptureWindow> enumerate_windows() {
    return {};
}
std::vector<CaptureMonitor> enumerate_monitors() {
    return {};
}
ProcessTable snapshot_processes() {
    return {};
}
std::uint32_t current_process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

}  // namespace brevix::stream

#include "stream/paths.hpp"

namespace brevix::stream {

// The portable build has neither GStreamer nor the streamer: nothing is
// found and nothing is created.
std::optional<WideString> exe_dir() {
    return std::nullopt;
}
std::optional<WideString> read_env(WideStringView) {
    return std::nullopt;
}
bool path_exists(WideStringView) {
    return false;
}
void create_directories(WideStringView) {}

}  // namespace brevix::stream

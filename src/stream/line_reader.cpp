/*
 * Cuts a byte stream from a blocking read callback into lines. One heap buffer is refilled only
 * once every byte in it has been consumed, memchr finds each line feed, and a line that spans
 * reads is gathered in a string. finish_line then checks the line, trims its ending and hands it
 * on.
 */
#include "stream/line_reader.hpp"

#include <cstring>
#include <memory>
#include <string>

#include "base/utf8.hpp"

namespace brevix::stream {

namespace {

// Hands over one complete line; false when it ends the output.
bool finish_line(std::string_view line, const std::function<void(std::string_view)>& on_line) {
    // The check runs before trimming, so the line feed and carriage return count toward validity.
    if (!base::is_valid_utf8(line)) return false;
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    on_line(line);
    return true;
}

}  // namespace

void read_lines(const ReadSome& read, const std::function<void(std::string_view)>& on_line) {
    const auto buffer = std::make_unique<char[]>(kReadBufferSize);
    std::size_t filled = 0;
    std::size_t consumed = 0;
    for (;;) {
        std::string line;
        for (;;) {
            if (consumed == filled) {
                const ReadOutcome outcome = read(std::span<char>(buffer.get(), kReadBufferSize));
                if (outcome.kind == ReadOutcome::Kind::error) return;
                // A zero count also counts as the end, so an empty read cannot spin forever.
                if (outcome.kind == ReadOutcome::Kind::end || outcome.count == 0) {
                    if (!line.empty()) finish_line(line, on_line);
                    return;
                }
                filled = outcome.count;
                consumed = 0;
            }
            const char* start = buffer.get() + consumed;
            const std::size_t available = filled - consumed;
            const void* feed = std::memchr(start, '\n', available);
            if (feed != nullptr) {
                // With ab, a line feed and cd available, the feed sits at offset 2, so length 3
                // appends the first three bytes and leaves cd for the next line.
                const std::size_t length = static_cast<const char*>(feed) - start + 1;
                line.append(start, length);
                consumed += length;
                break;
            }
            line.append(start, available);
            consumed = filled;
        }
        if (!finish_line(line, on_line)) return;
    }
}

}  // namespace brevix::stream

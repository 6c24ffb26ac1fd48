// Cutting the streamer's output into lines.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

namespace brevix::stream {

// The size of one read from the output.
inline constexpr std::size_t kReadBufferSize = 8192;

struct ReadOutcome {
    enum class Kind {
        data,   // `count` bytes arrived
        end,    // the writing end was closed
        error,  // any other failure
    };
    Kind kind = Kind::end;
    std::size_t count = 0;
};

// One blocking read into the buffer. Never repeated after an error.
using ReadSome = std::function<ReadOutcome(std::span<char> buffer)>;

// Reads until the output is finished and hands each line to `on_line`
// without its line feed and a carriage return directly before it. The output
// is finished at its end (a last line without a line feed is still handed
// over), at a read error (the bytes gathered for the line are dropped) and at
// the first line, line feed included, that is not valid UTF-8 (that line is
// dropped and nothing after it is read).
void read_lines(const ReadSome& read, const std::function<void(std::string_view line)>& on_line);

}  // namespace brevix::stream

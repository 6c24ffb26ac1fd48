// The pipes between the program and the streamer, for the process code and
// its tests.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/win32/handle.hpp"

namespace brevix::stream::detail {

struct Pipe {
    win32::UniqueHandle read;
    win32::UniqueHandle write;
};

// The streamer's standard input: the read end is inheritable, and writes on
// the write end take what fits and never wait for room. Nothing when the
// system refuses, with its error set.
[[nodiscard]] std::optional<Pipe> make_input_pipe();

// The streamer's standard output: the write end is inheritable and
// synchronous, the read end is a named pipe's only instance, opened for
// overlapped reads.
[[nodiscard]] std::optional<Pipe> make_output_pipe();

// Writes all of the stop line; false when a write failed or took nothing, as
// it does at once when the pipe is full.
[[nodiscard]] bool send_stop(HANDLE input);

}  // namespace brevix::stream::detail

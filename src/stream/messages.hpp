// The texts of the streaming commands' own answers and fatal stops; tests
// compare them word for word. The argument and state errors are the shell's.
#pragma once

#include <string_view>

namespace brevix::stream {

inline constexpr std::string_view kStreamSources = "stream_sources";
inline constexpr std::string_view kStreamStart = "stream_start";
inline constexpr std::string_view kStreamStop = "stream_stop";

inline constexpr std::string_view kAlreadyStreaming = "Already streaming.";
inline constexpr std::string_view kGStreamerNotInstalled = "GStreamer is not installed.";
inline constexpr std::string_view kStreamerMissing = "brevix-streamer.exe is missing.";
inline constexpr std::string_view kCouldNotStart = "Could not start the streamer: ";
inline constexpr std::string_view kNulDeviceFailure = "failed to open NUL device for child stderr: ";

// Fatal stops.
inline constexpr std::string_view kPoisonedLock = "called `Result::unwrap()` on an `Err` value";
inline constexpr std::string_view kFailedToSpawnThread = "failed to spawn thread";
inline constexpr std::string_view kPipedStdout = "piped stdout";
inline constexpr std::string_view kPipedStdin = "piped stdin";

}  // namespace brevix::stream

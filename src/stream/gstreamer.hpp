// Where GStreamer lies. The program never loads it: it only finds the folder
// with GStreamer's DLLs for the streamer's PATH and, for a private copy
// beside the program, that copy's root. Nothing is cached: an installation
// made while the program runs is found by the next call.
#pragma once

#include <functional>
#include <optional>

#include "stream/text.hpp"

namespace brevix::stream {

// The folder "gstreamer" in the program folder, when its "bin" folder holds
// "gstreamer-1.0-0.dll".
[[nodiscard]] std::optional<WideString> private_gstreamer_root(const std::optional<WideString>& program_dir);

// The bin folder of the GStreamer installation to use, first match wins: the
// private copy; the root named by GSTREAMER_1_0_ROOT_MSVC_X86_64; the
// per-user installation under LOCALAPPDATA; the machine-wide one on C:.
[[nodiscard]] std::optional<WideString> find_gstreamer_bin(const std::optional<WideString>& program_dir);

namespace detail {

using EnvReader = std::function<std::optional<WideString>(WideStringView name)>;
using ExistenceTest = std::function<bool(WideStringView path)>;

[[nodiscard]] std::optional<WideString> private_gstreamer_root(const std::optional<WideString>& program_dir,
                                                               const ExistenceTest& exists);
[[nodiscard]] std::optional<WideString> find_gstreamer_bin(const std::optional<WideString>& program_dir,
                                                           const EnvReader& read_env,
                                                           const ExistenceTest& exists);

}  // namespace detail

}  // namespace brevix::stream

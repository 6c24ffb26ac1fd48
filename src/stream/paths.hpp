// Windows paths as wide text, never canonicalised, and the few file-system
// and environment reads the streaming code makes.
#pragma once

#include <optional>

#include "stream/text.hpp"

namespace brevix::stream {

// Appends `tail` (a relative path) to `base` with one backslash between
// them, unless `base` is empty, already ends in a backslash or a forward
// slash, or is a bare drive ("C:").
[[nodiscard]] WideString join_path(WideStringView base, WideStringView tail);

// The folder that holds the last component of `path`, without a trailing
// separator except for a drive's root ("C:\"); nothing when the path has no
// separator.
[[nodiscard]] std::optional<WideString> parent_path(WideStringView path);

// The folder of the running program's executable; nothing when the system
// does not tell it or it has no parent.
[[nodiscard]] std::optional<WideString> exe_dir();

// A variable of the process environment, asked anew at every call. Nothing
// when it is not set or cannot be read; an empty value is a value.
[[nodiscard]] std::optional<WideString> read_env(WideStringView name);

// True when the entry's file-system attributes can be read, symbolic links
// followed. A file or a folder passes; every failure is absence.
[[nodiscard]] bool path_exists(WideStringView path);

// Creates the folder and every missing folder above it; a failure is
// ignored.
void create_directories(WideStringView path);

}  // namespace brevix::stream

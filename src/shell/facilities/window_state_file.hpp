// The window-state file: one record per window label, read tolerantly and
// written in a fixed layout that people may read and edit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brevix::shell::facilities {

// Sizes and positions are physical pixels; the position is the outer one
// (frame included), the size the inner one (client area).
struct SavedWindowRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    // The position before the last move: where a maximized window sat
    // before it was maximized.
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    friend bool operator==(const SavedWindowRecord&, const SavedWindowRecord&) = default;
};

using SavedWindowCache = std::map<std::string, SavedWindowRecord, std::less<>>;

// The records of the file text, or nothing when any part of the text is not
// a well-formed file: a half-trusted file never yields half its records.
[[nodiscard]] std::optional<SavedWindowCache> parse_window_state(std::string_view text);

// The file text of the records; "{}" for none.
[[nodiscard]] std::string write_window_state(const SavedWindowCache& cache);

}  // namespace brevix::shell::facilities

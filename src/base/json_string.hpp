// JSON strings written by hand where a document's layout is our own (the
// window-state file, the capture-source lists): the same escapes as the JSON
// library's compact text, so the two kinds of output agree byte for byte.
// And the nesting of a JSON text, measured before anything reads it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brevix::base {

// Appends `text` (UTF-8) as a JSON string, quotation marks included: the
// quotation mark and the backslash are escaped with a backslash, U+0008,
// U+0009, U+000A, U+000C and U+000D take their short forms, every other
// character below U+0020 becomes \u00xx with lower-case digits, and every
// other character stays as it is.
void append_json_string(std::string& out, std::string_view text);

// The deepest nesting of arrays and objects in a JSON text, counted on the
// text: brackets outside strings. Exact for valid JSON, so a text can be
// judged before a recursive reader or writer ever sees its value.
[[nodiscard]] std::size_t json_text_nesting(std::string_view text);

// The deepest nesting of arrays and objects that a JSON value from outside
// the program may hold: a status line, a page argument, an update manifest.
// Copying, writing and comparing a value recurse once per level, and a few
// hundred levels are far within any thread's stack; one bound for all, since
// a page argument passes to the streamer as JSON text and comes back in its
// status lines.
inline constexpr std::size_t kMaxJsonNesting = 127;

}  // namespace brevix::base

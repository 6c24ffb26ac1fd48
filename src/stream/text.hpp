// Text as Windows hands it over (UTF-16 code units) and as the page and the
// streamer see it (UTF-8).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevix::stream {

// Windows paths and environment text, held as the system's wide characters.
// The portable build stands in with char16_t, so that the same code handles
// the same units on both.
#if defined(_WIN32)
using WideChar = wchar_t;
#else
using WideChar = char16_t;
#endif
using WideString = std::basic_string<WideChar>;
// A wide string literal in the build's wide character type.
#if defined(_WIN32)
#define BREVIX_WIDE(text) L##text
#else
#define BREVIX_WIDE(text) u##text
#endif
using WideStringView = std::basic_string_view<WideChar>;

// Converts UTF-16 code units to UTF-8. A well-formed surrogate pair becomes
// one character and an unpaired surrogate becomes U+FFFD; nothing else is
// changed, and the conversion never fails.
[[nodiscard]] std::string utf16_to_utf8_lossy(WideStringView units);

// The same conversion from UTF-16 to UTF-16: unpaired surrogates become
// U+FFFD.
[[nodiscard]] WideString utf16_lossy(WideStringView units);

// True when the units hold no unpaired surrogate.
[[nodiscard]] bool is_valid_utf16(WideStringView units);

// Converts well-formed UTF-8 to UTF-16; nothing when the bytes are not
// well-formed.
[[nodiscard]] std::optional<WideString> utf8_to_utf16(std::string_view bytes);

}  // namespace brevix::stream

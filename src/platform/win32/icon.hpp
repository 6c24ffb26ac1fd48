// Icons to pixels and back: reading an icon resource into an RGBA image, and
// making a window icon from one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "context/default_icon.hpp"
#include "platform/win32/handle.hpp"

namespace brevix::win32 {

inline constexpr char kMonochromeIconText[] = "monochrome icons are not supported";

struct IconFailure {
    std::string message;
};

template <typename T>
class [[nodiscard]] IconResult {
public:
    IconResult(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    IconResult(IconFailure failure) : m_value(std::in_place_index<1>, std::move(failure)) {}

    [[nodiscard]] bool ok() const { return m_value.index() == 0; }
    [[nodiscard]] const T& value() const& { return std::get<0>(m_value); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(m_value)); }
    [[nodiscard]] const std::string& error() const { return std::get<1>(m_value).message; }

private:
    std::variant<T, IconFailure> m_value;
};

// The bitmap's pixels as width x height rows of 4 bytes, top row first, in
// the bitmap's own order blue, green, red, fourth byte. Fails unless every
// scan line was copied.
IconResult<std::vector<std::uint8_t>> bitmap_pixels(HBITMAP bitmap, std::uint32_t width,
                                                    std::uint32_t height);

// The pixels of a width x height icon as RGBA. An icon whose colour pixels
// all have alpha 0 takes its transparency from the mask: opaque where the
// mask is black. Releases the bitmaps it fetches; `icon` stays the
// caller's.
IconResult<context::RgbaImage> icon_image(HICON icon, std::uint32_t width, std::uint32_t height);

// Icon group `resource_id` of `module`, loaded at width x height (the system
// scales the best-fitting image of the group) and read back as RGBA.
IconResult<context::RgbaImage> load_icon_image(HMODULE module, WORD resource_id, std::uint32_t width,
                                               std::uint32_t height);

// A native 32-bit icon from an RGBA image, with transparency from its alpha
// bytes. Invalid when a side is zero, when the byte count is not
// width x height x 4, or when the system refuses.
[[nodiscard]] UniqueIcon icon_from_image(const context::RgbaImage& image);

}  // namespace brevix::win32

/*
 * Converts between Windows icons and RGBA byte images. Reading goes load_icon_image, then
 * icon_image, then bitmap_pixels: the icon is loaded at a requested size, and its colour and mask
 * bitmaps are copied through a memory device context into top-down 32-bit buffers. Alpha is then
 * filled from the mask when the colour pixels carry none, and blue and red are swapped. Writing
 * goes the other way in icon_from_image: a DIB section gets the pixels as BGRA, a 1-bit mask is
 * built from the alpha bytes, and both are combined into a new icon. Every handle sits in a
 * Unique* owner, so each early return releases it.
 */
#include "platform/win32/icon.hpp"

#include <algorithm>
#include <cstring>

namespace brevix::win32 {
namespace {

// GetDIBits may write colour masks after the header for some formats; the
// spare room takes them.
struct DibInfo {
    BITMAPINFOHEADER header;
    RGBQUAD spare[3];
};

// The negative height asks for rows top row first. With BI_RGB and 32 bits, each pixel is four
// bytes in the order blue, green, red, fourth byte.
DibInfo top_down_32bpp(std::uint32_t width, std::uint32_t height) {
    DibInfo info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = static_cast<LONG>(width);
    info.header.biHeight = -static_cast<LONG>(height);
    info.header.biPlanes = 1;
    info.header.biBitCount = 32;
    info.header.biCompression = BI_RGB;
    return info;
}

// The message names the failing call and gives the system error as a decimal number.
IconFailure system_failure(const char* call, DWORD error) {
    return IconFailure{std::string(call) + " failed with system error " + std::to_string(error)};
}

// Looks only at bytes 3, 7, 11 and so on, the fourth byte of each pixel, and stops at the first
// nonzero one. An empty buffer yields false.
bool has_alpha(const std::vector<std::uint8_t>& bgra) {
    for (std::size_t i = 3; i < bgra.size(); i += 4) {
        if (bgra[i] != 0) return true;
    }
    return false;
}

}  // namespace

IconResult<std::vector<std::uint8_t>> bitmap_pixels(HBITMAP bitmap, std::uint32_t width,
                                                    std::uint32_t height) {
    // Computed in 64 bits so width x height x 4 cannot wrap before the cast. For example, 256 x
    // 256 gives 262144 bytes.
    const std::uint64_t size = std::uint64_t{width} * height * 4;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size));
    DibInfo info = top_down_32bpp(width, height);
    const UniqueDc dc(::CreateCompatibleDC(nullptr));
    if (!dc) return system_failure("CreateCompatibleDC", ::GetLastError());

    // Cleared so that an error seen afterwards belongs to this call.
    ::SetLastError(ERROR_SUCCESS);
    // GetDIBits returns the number of scan lines it copied into `pixels`, converted to the 32-bit
    // layout that `info` describes.
    const int copied = ::GetDIBits(dc.get(), bitmap, 0, height, pixels.data(),
                                   reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    if (copied >= 0 && static_cast<std::uint32_t>(copied) == height) return pixels;
    // A short copy with no system error is still a failure. For example, 10 of 16 lines yields
    // "GetDIBits copied 10 of 16 scan lines".
    if (const DWORD error = ::GetLastError(); error != ERROR_SUCCESS)
        return system_failure("GetDIBits", error);
    return IconFailure{"GetDIBits copied " + std::to_string(copied) + " of " + std::to_string(height) +
                       " scan lines"};
}

// GetIconInfo hands back bitmaps that the caller must delete, so both go straight into owners
// before any return.
IconResult<context::RgbaImage> icon_image(HICON icon, std::uint32_t width, std::uint32_t height) {
    ICONINFO info{};
    if (!::GetIconInfo(icon, &info)) return system_failure("GetIconInfo", ::GetLastError());
    // Declared in this order so that the colour bitmap goes first.
    const UniqueBitmap mask(info.hbmMask);
    const UniqueBitmap color(info.hbmColor);
    // An icon without a colour bitmap is refused. Its mask is still released by its owner on the
    // way out.
    if (!color) return IconFailure{kMonochromeIconText};

    IconResult<std::vector<std::uint8_t>> read = bitmap_pixels(color.get(), width, height);
    if (!read.ok()) return IconFailure{read.error()};
    std::vector<std::uint8_t> pixels = std::move(read).value();

    // Icons without an alpha channel read back with every fourth byte 0;
    // their transparency lives in the mask, black meaning opaque.
    if (!has_alpha(pixels)) {
        // The mask's 1-bit pixels come back as black (0,0,0) or white bytes, so only their first
        // byte is tested. A white pixel gives alpha 0.
        IconResult<std::vector<std::uint8_t>> mask_read = bitmap_pixels(mask.get(), width, height);
        if (!mask_read.ok()) return IconFailure{mask_read.error()};
        const std::vector<std::uint8_t>& mask_pixels = mask_read.value();
        // Both buffers are width x height x 4 here, so count is the pixel count; for example, 32 x
        // 32 gives 1024.
        const std::size_t count = std::min(pixels.size(), mask_pixels.size()) / 4;
        for (std::size_t i = 0; i < count; ++i)
            pixels[4 * i + 3] = mask_pixels[4 * i] == 0 ? 255 : 0;
    }

    // Swaps bytes 0 and 2 of each pixel, turning BGRA into RGBA; alpha stays in place.
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
        std::swap(pixels[i], pixels[i + 2]);
    return context::RgbaImage{std::move(pixels), width, height};
}

// The icon from LoadImageW is owned by this call and destroyed once its pixels have been read.
IconResult<context::RgbaImage> load_icon_image(HMODULE module, WORD resource_id, std::uint32_t width,
                                               std::uint32_t height) {
    const UniqueIcon icon(
        static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(resource_id), IMAGE_ICON,
                                        static_cast<int>(width), static_cast<int>(height), LR_DEFAULTCOLOR)));
    if (!icon) return system_failure("LoadImageW", ::GetLastError());
    return icon_image(icon.get(), width, height);
}

// The size check runs in 64 bits. For example, a 16 x 16 image needs exactly 1024 bytes; 1023 or
// 1025 bytes yields an invalid icon.
UniqueIcon icon_from_image(const context::RgbaImage& image) {
    const std::uint32_t width = image.width;
    const std::uint32_t height = image.height;
    if (width == 0 || height == 0 || image.rgba.size() != std::uint64_t{width} * height * 4)
        return UniqueIcon{};

    DibInfo info = top_down_32bpp(width, height);
    void* bits = nullptr;
    // CreateDIBSection returns a pointer to the bitmap's own memory in `bits`, so writing there
    // paints the colour bitmap directly.
    const UniqueBitmap color(
        ::CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!color || bits == nullptr) return UniqueIcon{};
    auto* bgra = static_cast<std::uint8_t*>(bits);
    // The RGBA bytes are copied as they are, then bytes 0 and 2 of each pixel are swapped into the
    // DIB's BGRA order.
    std::memcpy(bgra, image.rgba.data(), image.rgba.size());
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
        std::swap(bgra[i], bgra[i + 2]);

    // The mask matters only where the system draws without alpha: there it
    // keeps fully transparent pixels transparent. Rows are whole words.
    const std::size_t stride = (width + 15) / 16 * 2;
    // The row size is rounded up to whole 16-bit words. For example, width 20 gives (20+15)/16*2 =
    // 4 bytes per row; width 16 gives 2.
    std::vector<std::uint8_t> mask_bits(stride * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (image.rgba[(std::size_t{y} * width + x) * 4 + 3] == 0) {
                // A set bit marks a transparent pixel, and the leftmost pixel is the high bit. For
                // example, x = 9 sets 0x40 in byte 1 of its row.
                mask_bits[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    const UniqueBitmap mask(
        ::CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 1, mask_bits.data()));
    if (!mask) return UniqueIcon{};

    // The system copies both bitmaps into the icon; ours go when we return.
    ICONINFO icon_info{};
    // TRUE makes an icon rather than a cursor, so the hotspot fields are not used.
    icon_info.fIcon = TRUE;
    icon_info.hbmMask = mask.get();
    icon_info.hbmColor = color.get();
    // CreateIconIndirect returns null on failure, which leaves the returned owner invalid.
    return UniqueIcon(::CreateIconIndirect(&icon_info));
}

}  // namespace brevix::win32

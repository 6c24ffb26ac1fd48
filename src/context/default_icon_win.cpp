#include <windows.h>

#include "context/default_icon.hpp"
#include "platform/win32/icon.hpp"

namespace brevix::context {
namespace {

// The program's icon group, compiled in from config/brevix.rc.
constexpr WORD kIconGroupId = 32512;

std::uint32_t large_icon_side(int metric) {
    return metric > 0 ? static_cast<std::uint32_t>(metric) : 32;
}

}  // namespace

std::optional<RgbaImage> load_default_window_icon() {
    const std::uint32_t width = large_icon_side(::GetSystemMetrics(SM_CXICON));
    const std::uint32_t height = large_icon_side(::GetSystemMetrics(SM_CYICON));
    const HMODULE module = ::GetModuleHandleW(nullptr);
    if (module == nullptr) return std::nullopt;
    // A missing or unreadable icon leaves windows without one; nothing
    // reads the reason.
    win32::IconResult<RgbaImage> image = win32::load_icon_image(module, kIconGroupId, width, height);
    if (!image.ok()) return std::nullopt;
    return std::move(image).value();
}

}  // namespace brevix::context

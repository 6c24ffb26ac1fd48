#include "shell/facilities/updater_bundle.hpp"

#include <array>

// The slot is written only by the packaging step, after the build, so it is
// neither constant nor internal: the compiler must read it at run time.
extern "C" {
[[gnu::used]] char brevix_bundle_kind_slot[brevix::shell::facilities::kBundleMarkerSize] = {
    '_', '_', 'B', 'R', 'E', 'V', 'I', 'X', '_', 'B', 'U', 'N', 'D', 'L',
    'E', '_', 'N', 'S', 'I', 'S', '_', '_', '_', '_', '_', '_', '_'};
}

namespace brevix::shell::facilities {

namespace {

constexpr std::array<BundleKind, 5> kKinds{BundleKind::Deb, BundleKind::Rpm, BundleKind::AppImage,
                                           BundleKind::Msi, BundleKind::Nsis};

}  // namespace

std::string bundle_marker(BundleKind kind) {
    if (kind == BundleKind::Unknown) return {};
    std::string marker = "__BREVIX_BUNDLE_";
    for (const char c : bundle_kind_name(kind))
        marker += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    marker.resize(kBundleMarkerSize, '_');
    return marker;
}

BundleKind bundle_kind_of_slot(std::string_view slot) {
    for (const BundleKind kind : kKinds) {
        if (slot == bundle_marker(kind)) return kind;
    }
    return BundleKind::Unknown;
}

BundleKind bundle_kind() {
    const volatile char* slot = brevix_bundle_kind_slot;
    std::string copy(kBundleMarkerSize, '\0');
    for (std::size_t i = 0; i < copy.size(); ++i)
        copy[i] = slot[i];
    return bundle_kind_of_slot(copy);
}

}  // namespace brevix::shell::facilities

// The kind of package this program was installed from. The packaging step
// writes one of the kind markers into a fixed slot of the program's data; the
// build leaves the NSIS marker there, which is what the releases ship.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/facilities/updater_manifest.hpp"

namespace brevix::shell::facilities {

inline constexpr std::size_t kBundleMarkerSize = 27;

// "__BREVIX_BUNDLE_" and the kind in capitals, padded with "_" to the slot's
// size. Unknown has no marker.
[[nodiscard]] std::string bundle_marker(BundleKind kind);

// The kind whose marker fills the slot exactly; Unknown for anything else.
[[nodiscard]] BundleKind bundle_kind_of_slot(std::string_view slot);

// This program's kind, read from its slot.
[[nodiscard]] BundleKind bundle_kind();

}  // namespace brevix::shell::facilities

// The application context: everything the program tells the shell about
// itself, built once per process on the context thread and handed over whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/fatal.hpp"
#include "context/access_control.hpp"
#include "context/application_config.hpp"
#include "context/default_icon.hpp"
#include "context/embedded_assets.hpp"
#include "context/global_scripts.hpp"

namespace brevix::context {

struct ApplicationContext {
    ApplicationConfig configuration;
    PackageInformation package_information;
    std::optional<std::vector<std::uint8_t>> icon_bytes;  // always absent
    std::optional<RgbaImage> default_window_icon;
    AccessControlTables authority;
    std::unique_ptr<const AssetProvider> assets = make_asset_provider(EmbeddedAssets{});
    std::optional<GlobalScripts> global_scripts;
};

// Where the start-up routine has the context generated. Every failure while
// the context is built is reported here, whatever step failed.
inline constexpr base::SourceLocation kContextGenerationLocation{"src\\lib", 71, 14};

// Builds the context from the compiled-in data. A step failing on that data
// is a fatal stop (base::fatal_stop); it never returns an error.
[[nodiscard]] ApplicationContext application_context(EmbeddedAssets assets);

namespace detail {

// The inputs of the construction that tests put broken data into.
struct ContextInputs {
    std::string_view development_location = k_development_location;
    std::string_view front_end_location = k_front_end_location;
    std::string_view version_text = kVersionText;
    std::function<std::optional<RgbaImage>()> load_icon;   // load_default_window_icon when empty
    std::function<AccessControlTables()> build_authority;  // build_access_control_tables when empty
};

// Pieces are built in a fixed order and, when a step stops, released in the
// reverse order; see release_trace.hpp for their names.
[[nodiscard]] ApplicationContext application_context(EmbeddedAssets assets, const ContextInputs& inputs);

}  // namespace detail

}  // namespace brevix::context

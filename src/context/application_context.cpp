/*
 * Builds the ApplicationContext from compiled-in constants and the ContextInputs that tests can
 * replace, holding each piece in a named Tracked wrapper from the moment it is made. The
 * configuration's parts come first and are taken into the configuration. The asset provider, icon,
 * package information and access tables follow, and the finished pieces are taken into the
 * returned context. A location or version text that fails to parse stops the process through
 * base::failed_step_stop at kContextGenerationLocation, so no error value ever reaches the caller.
 */
#include "context/application_context.hpp"

#include <string>

#include "context/release_trace.hpp"

namespace brevix::context {

namespace {

using detail::Tracked;

// Stops with the offending text in quotes, as in "not a url" is not a valid URL, reported at the
// generation location rather than at this function.
base::Url parse_location(std::string_view text) {
    auto url = base::parse_url(text);
    if (!url)
        base::failed_step_stop("\"" + std::string(text) + "\" is not a valid URL",
                               kContextGenerationLocation);
    return std::move(*url);
}

// The parser's own error text becomes the stop message.
base::Version parse_package_version(std::string_view text) {
    auto version = base::parse_version(text);
    if (!version) base::failed_step_stop(version.error(), kContextGenerationLocation);
    return std::move(version.value());
}

}  // namespace

// Default inputs: the compiled-in locations and version, the native icon loader and the built
// access tables.
ApplicationContext application_context(EmbeddedAssets assets) {
    return detail::application_context(std::move(assets), detail::ContextInputs{});
}

namespace detail {

// The declaration order of the pieces below is their building order, and so
// the reverse of their release order when a step stops: keep it.
ApplicationContext application_context(EmbeddedAssets handed_in, const ContextInputs& inputs) {
    // Lives for the whole construction and is released last, also on success.
    Tracked<std::vector<std::string>> path_scope("path scope", std::vector<std::string>{});
    // Made only when the package information is built, but released after
    // everything but the path scope.
    Tracked<std::string> version_copy("version text copy");

    Tracked<std::string> display_name("product name", std::string(kProductName));
    Tracked<std::string> version_text("version text", std::string(inputs.version_text));
    Tracked<std::string> identifier("application identifier", std::string(kApplicationIdentifier));

    ApplicationSection application_values;
    application_values.window_definitions.push_back(main_window_definition());
    // Copies the path scope, still empty here, into the asset protocol's allowed paths; the
    // tracked original stays alive for the whole construction.
    application_values.security_settings.asset_protocol.scope = *path_scope;
    application_values.global_interface = true;
    Tracked<ApplicationSection> application("application section", std::move(application_values));

    // The development location is parsed before the front end, so a broken development text stops
    // first.
    Tracked<base::Url> development("development location", parse_location(inputs.development_location));
    Tracked<base::Url> front_end("front-end location", parse_location(inputs.front_end_location));
    Tracked<PackagingSection> packaging("packaging section", PackagingSection{bundle_icons(), {}});
    Tracked<FacilitySettings> facilities("facility settings", build_facility_settings());

    Tracked<ApplicationConfig> configuration(
        "configuration", ApplicationConfig{
                             .display_name = display_name.take(),
                             .version_text = version_text.take(),
                             .identifier = identifier.take(),
                             .application = application.take(),
                             .build = BuildSection{.development_location = development.take(),
                                                   .front_end_location = front_end.take()},
                             .packaging = packaging.take(),
                             .facilities = facilities.take(),
                         });

    Tracked<std::unique_ptr<const AssetProvider>> assets("assets", make_asset_provider(handed_in));

    // A test's load_icon replaces the native loader; either may give no icon, which reaches the
    // context as an absent default_window_icon.
    Tracked<RgbaImage> icon("default window icon",
                            inputs.load_icon ? inputs.load_icon() : load_default_window_icon());

    Tracked<std::string> app_name("package product name", std::string(kProductName));
    // The version text is copied into version_copy, declared at the top, so the copy outlives
    // every piece but the path scope, and the version is parsed from that copy.
    const std::string& version_source = version_copy.emplace(inputs.version_text);
    base::Version app_version = parse_package_version(version_source);
    Tracked<PackageInformation> package_information("package information",
                                                    PackageInformation{
                                                        .app_name = app_name.take(),
                                                        .app_version = std::move(app_version),
                                                        .authors = "",
                                                        .package_description = kPackageDescription,
                                                        .package_name = kPackageName,
                                                    });

    Tracked<AccessControlTables> authority(
        "authority", inputs.build_authority ? inputs.build_authority() : build_access_control_tables());

    std::optional<GlobalScripts> global_scripts = program_global_scripts();

    return ApplicationContext{
        .configuration = configuration.take(),
        .package_information = package_information.take(),
        .icon_bytes = std::nullopt,
        .default_window_icon = icon.take_if_any(),
        .authority = authority.take(),
        .assets = assets.take(),
        .global_scripts = global_scripts,
    };
}

}  // namespace detail

}  // namespace brevix::context

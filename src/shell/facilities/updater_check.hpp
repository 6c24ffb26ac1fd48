// The update check and the download: asking the endpoints for a manifest,
// the offer the page holds by resource id, and fetching its package with
// progress reports before the signature is verified.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "context/facility_settings.hpp"
#include "shell/command.hpp"
#include "shell/facilities/http_client.hpp"
#include "shell/facilities/updater_manifest.hpp"
#include "shell/resources.hpp"
#include "shell/result.hpp"

namespace brevix::shell::facilities {

// What every command of the updater starts from; registered once at set-up.
struct UpdaterDefaults {
    context::UpdaterSettings settings;
    std::optional<std::string> target;
    HeaderList headers;
    std::optional<VersionRule> version_rule;

    [[nodiscard]] context::InstallMode install_mode() const;
    [[nodiscard]] std::vector<std::string> installer_args() const;
};

// The page's arguments of "check".
struct CheckArguments {
    std::optional<HeaderList> headers;  // [name, value] pairs as given
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::string> proxy;
    std::optional<std::string> target;
};

// What the check needs of the program and the platform.
struct CheckEnvironment {
    std::string current_version;
    std::string product_name;
    Result<std::filesystem::path> program_path = Error{"unknown"};
    std::vector<std::string> program_arguments;  // program path first
    BundleKind bundle_kind = BundleKind::Unknown;
    HttpClientFactory make_client;
};

// The offer of a check, kept in the calling web view's resource table.
struct UpdateRecord : Resource {
    std::string current_version;
    std::string version;  // normal form, no leading "v"
    std::optional<DateTime> date;
    std::optional<std::string> body;
    base::Url download_url;
    std::string signature;
    nlohmann::json raw_json;
    HeaderList headers;  // as the page gave them, without the added Accept
    std::optional<base::Url> proxy;
    std::optional<std::uint64_t> timeout_ms;
    bool restart = true;
    std::string product_name;
    context::InstallMode install_mode = context::InstallMode::Passive;
    std::vector<std::string> installer_args;
    std::vector<std::string> program_arguments;  // program path first

    UpdateRecord() = default;
    UpdateRecord(const UpdateRecord&) = default;
    UpdateRecord& operator=(const UpdateRecord&) = default;
};

inline constexpr std::string_view kNoValidReleaseMessage =
    "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kNoExtractPathMessage = "Failed to determine updater package extract path.";
inline constexpr std::string_view kFormatDateMessage = "Failed to format date";

// The offer, or nothing when no update is offered.
[[nodiscard]] Result<std::optional<UpdateRecord>> check_for_update(const UpdaterDefaults& defaults,
                                                                   const CheckArguments& arguments,
                                                                   const CheckEnvironment& environment);

// The answer of "check" for a stored offer: rid, currentVersion, version,
// date, body, rawJson, in that order, as JSON text.
[[nodiscard]] Result<std::string> update_check_result(ResourceId rid, const UpdateRecord& record);

// The verified bytes of one download, kept in the resource table.
struct DownloadedPackage : Resource {
    Bytes bytes;
};

struct DownloadArguments {
    std::optional<HeaderList> headers;  // replace the record's, all pairs kept
    std::optional<std::uint64_t> timeout_ms;
};

// One progress message for the page as compact JSON text, its keys in the
// order the page expects: Started, Progress, Finished.
using DownloadEventSink = std::function<void(const std::string& event)>;

// Fetches the record's package, reporting progress, then verifies it against
// the configured key. Nothing is written anywhere.
[[nodiscard]] Result<Bytes> download_update(const UpdateRecord& record, const DownloadArguments& arguments,
                                            const UpdaterDefaults& defaults,
                                            const HttpClientFactory& make_client,
                                            const DownloadEventSink& on_event);

}  // namespace brevix::shell::facilities

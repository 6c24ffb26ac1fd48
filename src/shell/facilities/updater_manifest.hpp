// What an update server answers and how the updater reads it: the manifest
// with its publication time, the version rules that decide whether an offer
// is made, the platform entry that names the package, and the placeholders of
// an endpoint address.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/semver.hpp"
#include "base/url.hpp"
#include "shell/command.hpp"
#include "shell/result.hpp"

namespace brevix::shell::facilities {

// --- RFC 3339 date-times ---

struct DateTime {
    int year = 0;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;  // 60 for a leap second
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0;  // east of UTC

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

[[nodiscard]] Result<DateTime> parse_rfc3339(std::string_view text);
// YYYY-MM-DDTHH:MM:SS, a fraction only when it is not zero and without
// trailing zeros, then "Z" for a zero offset or ±HH:MM. Nothing when the
// value has no such form.
[[nodiscard]] std::optional<std::string> format_rfc3339(const DateTime& value);

// --- The manifest ---

struct PlatformEntry {
    base::Url url;
    std::string signature;
};

struct UpdateManifest {
    base::Version version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // With "platforms" the map alone counts; without it the top-level pair
    // serves every platform key.
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<PlatformEntry> everywhere;
};

// A manifest body parsed as JSON. A key repeated where the manifest reader
// takes it is a reading failure, not a parse failure, so it is noted here and
// reported by read_update_manifest.
struct ManifestJson {
    nlohmann::json value;
    std::optional<std::string> repeated_key;
};

// Fails with the JSON parser's text when the body is not JSON, and with
// "the manifest nests arrays and objects more than 127 levels deep" when its
// text nests deeper than `base::kMaxJsonNesting`.
[[nodiscard]] Result<ManifestJson> parse_manifest_json(std::string_view body);

// Reads the object form or the array form (the six values in the order
// version, notes, pub_date, platforms, url, signature).
[[nodiscard]] Result<UpdateManifest> read_update_manifest(const ManifestJson& json);

inline constexpr std::string_view kMissingUrlMessage = "the `url` field was not set on the updater response";
inline constexpr std::string_view kMissingSignatureMessage =
    "the `signature` field was not set on the updater response";
inline constexpr std::string_view kPubDatePrefix = "invalid value for `pub_date`: ";

// The URL parser's text for an address that does not parse.
[[nodiscard]] std::string invalid_url_message(std::string_view text);

// Removes every leading lower-case "v".
[[nodiscard]] std::string_view strip_version_prefix(std::string_view text);

// --- Version rules ---

enum class VersionRule {
    NewerVersion,   // offered when it ranks above the running version
    AnyDifference,  // offered when it differs in any part ("allowDowngrades")
};

// The newer-version rule ranks by `base::compare_total`.
[[nodiscard]] bool is_update_offered(VersionRule rule, const base::Version& offered,
                                     const base::Version& running);

// --- Platform keys ---

// What the packaging step recorded in the program.
enum class BundleKind { Deb, Rpm, AppImage, Msi, Nsis, Unknown };
[[nodiscard]] std::string_view bundle_kind_name(BundleKind kind);

// The keys tried for a check: the page's target alone, or
// "windows-x86_64-<kind>" (not for Unknown) then "windows-x86_64".
[[nodiscard]] std::vector<std::string> platform_keys(const std::optional<std::string>& target,
                                                     BundleKind kind);

// The entry of the first key found.
[[nodiscard]] Result<PlatformEntry> choose_platform(const UpdateManifest& manifest,
                                                    const std::optional<std::string>& target,
                                                    BundleKind kind);

// --- Endpoint placeholders ---

struct PlaceholderValues {
    std::string current_version;
    std::string target;
    std::string arch;
    std::string bundle_type;
};

// The running version as it goes into an address: control characters, "+",
// DEL and every non-ASCII byte percent-encoded.
[[nodiscard]] std::string encode_version_placeholder(std::string_view version);

// Replaces the percent-encoded forms first, then the plain ones.
[[nodiscard]] std::string fill_placeholders(std::string text, const PlaceholderValues& values);

// --- Request headers ---

inline constexpr std::string_view kInvalidHeaderNameMessage = "invalid HTTP header name";
inline constexpr std::string_view kInvalidHeaderValueMessage = "failed to parse header value";

// The header as it is sent: its name in lower case. Fails with one of the two
// texts above.
[[nodiscard]] Result<std::pair<std::string, std::string>> parse_header(std::string_view name,
                                                                       std::string_view value);

// The page's [name, value] pairs. With `replace_same_name` a later pair
// replaces an earlier one of the same name; otherwise all are kept.
[[nodiscard]] Result<HeaderList> read_header_pairs(const HeaderList& pairs, bool replace_same_name);

[[nodiscard]] bool has_header(const HeaderList& headers, std::string_view name);

}  // namespace brevix::shell::facilities

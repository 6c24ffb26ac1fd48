/*
 * Builds the two facility settings entries this program ships and reads the deep-link and updater
 * sections back into typed settings. The `Reader` helper records the text of the first failure in
 * `error` and returns false, so each check can be chained with `||` or `if`, and the caller moves
 * that text into a `ReadError`. Several fields accept a camelCase key or a kebab-case alias, and
 * an object holding both is refused. Reading stops at the first bad field, and only the updater
 * adds a check across fields once every field is read.
 */
#include "context/facility_settings.hpp"

#include "context/updater_key.hpp"

namespace brevix::context {

namespace {

using Json = nlohmann::json;

// Each check returns true on success. On failure it stores one message and returns false, and a
// later failure would overwrite it, so callers return as soon as a check fails.
struct Reader {
    std::string error;

    bool fail(std::string message) {
        error = std::move(message);
        return false;
    }
    // The message names the JSON type that was found, such as "found number". `value_error` below
    // instead dumps the value itself, so a bad role "Admin" reads `found "Admin"`.
    bool type_error(std::string_view key, std::string_view expected, const Json& found) {
        return fail("invalid type for field `" + std::string(key) + "`: expected " + std::string(expected) +
                    ", found " + found.type_name());
    }
    bool value_error(std::string_view key, std::string_view expected, const Json& found) {
        return fail("invalid value for field `" + std::string(key) + "`: expected " + std::string(expected) +
                    ", found " + found.dump());
    }

    // The value under `key` or its alias; both at once is a duplicate.
    bool find(const Json& object, std::string_view key, std::string_view alias, const Json*& out) {
        // Reset first so that a null `out` after a true return means the field is absent. An empty
        // alias is never looked up, so plain keys cannot collide with anything.
        out = nullptr;
        const auto it = object.find(key);
        const auto alias_it = alias.empty() ? object.end() : object.find(alias);
        if (it != object.end() && alias_it != object.end()) {
            return fail("duplicate field `" + std::string(key) + "`");
        }
        if (it != object.end()) out = &*it;
        if (alias_it != object.end()) out = &*alias_it;
        return true;
    }

    // An absent field leaves `out` unchanged, so the struct's default holds. JSON null is not a
    // boolean here and fails as a type error, unlike `optional_strings`, which treats null as
    // absent.
    bool boolean(const Json& object, std::string_view key, std::string_view alias, bool& out) {
        const Json* value = nullptr;
        if (!find(object, key, alias, value)) return false;
        if (value == nullptr) return true;
        if (!value->is_boolean()) return type_error(key, "a boolean", *value);
        out = value->get<bool>();
        return true;
    }

    // Appends item by item. If a later item is not a string, the items before it stay in `out`,
    // and the error names the key but reports the type of the offending item.
    bool strings(std::string_view key, const Json& value, std::vector<std::string>& out) {
        if (!value.is_array()) return type_error(key, "a list of strings", value);
        for (const Json& item : value) {
            if (!item.is_string()) return type_error(key, "a list of strings", item);
            out.push_back(item.get<std::string>());
        }
        return true;
    }

    // An absent or null field leaves `out` empty. Only an array of strings is read.
    bool optional_strings(const Json& object, std::string_view key, std::string_view alias,
                          std::vector<std::string>& out) {
        const Json* value = nullptr;
        if (!find(object, key, alias, value)) return false;
        return value == nullptr || value->is_null() || strings(key, *value, out);
    }

    // Unknown members are ignored. "name" and "role" have no alias, and a null value counts as
    // absent.
    bool protocol(const Json& value, DesktopProtocol& out) {
        if (!value.is_object()) return type_error("desktop", "a protocol object", value);
        if (!optional_strings(value, "schemes", "", out.schemes)) return false;
        if (!optional_strings(value, "domains", "", out.domains)) return false;
        if (const auto it = value.find("name"); it != value.end() && !it->is_null()) {
            if (!it->is_string()) return type_error("name", "a string", *it);
            out.name = it->get<std::string>();
        }
        if (const auto it = value.find("role"); it != value.end() && !it->is_null()) {
            static constexpr std::pair<std::string_view, DeepLinkRole> kRoles[] = {
                {"Editor", DeepLinkRole::Editor}, {"Viewer", DeepLinkRole::Viewer},
                {"Shell", DeepLinkRole::Shell},   {"QLGenerator", DeepLinkRole::QLGenerator},
                {"None", DeepLinkRole::None},
            };
            constexpr std::string_view expected =
                "one of \"Editor\", \"Viewer\", \"Shell\", \"QLGenerator\", \"None\"";
            if (!it->is_string()) return type_error("role", expected, *it);
            // Matching is exact and case-sensitive, so "editor" leaves `out.role` empty. The check
            // below turns that into a value error.
            for (const auto& [name, role] : kRoles) {
                if (it->get_ref<const std::string&>() == name) out.role = role;
            }
            if (!out.role) return value_error("role", expected, *it);
        }
        return true;
    }

    // Without "installMode", the struct default Passive stays. An explicit null is still found and
    // fails as a type error.
    bool windows(const Json& value, UpdaterWindowsSettings& out) {
        if (!value.is_object()) return type_error("windows", "an object", value);
        const Json* mode = nullptr;
        if (!find(value, "installMode", "install-mode", mode)) return false;
        if (mode != nullptr) {
            constexpr std::string_view expected = "one of \"basicUi\", \"quiet\", \"passive\"";
            if (!mode->is_string()) return type_error("installMode", expected, *mode);
            const std::string& text = mode->get_ref<const std::string&>();
            if (text == "basicUi") {
                out.install_mode = InstallMode::BasicUi;
            } else if (text == "quiet") {
                out.install_mode = InstallMode::Quiet;
            } else if (text == "passive") {
                out.install_mode = InstallMode::Passive;
            } else {
                return value_error("installMode", expected, *mode);
            }
        }
        return optional_strings(value, "installerArgs", "installer-args", out.installer_args);
    }
};

}  // namespace

FacilitySettings build_facility_settings() {
    // Built in a fixed order; each insertion goes into a fresh object.
    FacilitySettings facilities;
    // The entry comes out as {"desktop": {"schemes": [<room-link scheme>]}}: one protocol object
    // rather than a list, a form that `read_deep_link_settings` accepts.
    Json deep_link_protocol = Json::object();
    deep_link_protocol["schemes"] = Json::array({std::string(kRoomLinkScheme)});
    Json deep_link = Json::object();
    deep_link["desktop"] = std::move(deep_link_protocol);
    facilities.emplace("deep-link", std::move(deep_link));

    // The endpoint text begins with the https front-end location, as the header's static_assert
    // checks. The entry therefore satisfies the https rule that `read_updater_settings` applies.
    Json updater = Json::object();
    updater["endpoints"] = Json::array({std::string(kUpdateEndpointText)});
    updater["pubkey"] = std::string(kUpdaterPublicKey);
    updater["windows"] = Json{{"installMode", "passive"}};
    facilities.emplace("updater", std::move(updater));
    return facilities;
}

// The message wraps the facility as plugins.<facility> and ends with the reader's reason. For
// example, "updater" with "missing field `pubkey`".
std::string facility_settings_error(std::string_view facility, std::string_view reason) {
    return "Error deserializing 'plugins." + std::string(facility) +
           "' within the Brevix configuration: " + std::string(reason);
}

ReadResult<DeepLinkSettings> read_deep_link_settings(const Json& section) {
    DeepLinkSettings settings;
    // A null section is accepted before the object check and yields no protocols. Any other
    // non-object value is an error.
    if (section.is_null()) return settings;
    Reader reader;
    if (!section.is_object()) {
        return ReadError{std::string("invalid type: expected the deep-link settings object, found ") +
                         section.type_name()};
    }
    if (const auto it = section.find("desktop"); it != section.end() && !it->is_null()) {
        // A list gives one protocol per item, and the first bad item fails the whole read. Any
        // other value is read as a single protocol.
        if (it->is_array()) {
            for (const Json& item : *it) {
                DesktopProtocol protocol;
                if (!reader.protocol(item, protocol)) return ReadError{std::move(reader.error)};
                settings.desktop.push_back(std::move(protocol));
            }
        } else {
            DesktopProtocol protocol;
            if (!reader.protocol(*it, protocol)) return ReadError{std::move(reader.error)};
            settings.desktop.push_back(std::move(protocol));
        }
    }
    if (const auto it = section.find("mobile"); it != section.end() && !it->is_null()) {
        if (!it->is_array()) {
            reader.type_error("mobile", "a list of app-link entries", *it);
            return ReadError{std::move(reader.error)};
        }
        // The mobile entries are kept as raw JSON. Only the outer value is checked to be an array,
        // and its items are not checked.
        settings.mobile = *it;
    }
    return settings;
}

ReadResult<UpdaterSettings> read_updater_settings(const Json& section) {
    // Unlike the deep-link reader, a null section fails here with "found null".
    if (!section.is_object()) {
        return ReadError{std::string("invalid type: expected the updater settings object, found ") +
                         section.type_name()};
    }
    Reader reader;
    UpdaterSettings settings;
    // Moves the recorded message out, so call it only after a `Reader` check has failed and only
    // once on that path.
    const auto fail = [&reader] { return ReadError{std::move(reader.error)}; };

    // Absent, null or empty endpoints read successfully as an empty list.
    // `updater_endpoints_error` is what refuses that case.
    if (const auto it = section.find("endpoints"); it != section.end() && !it->is_null()) {
        if (!it->is_array()) {
            reader.type_error("endpoints", "a list of URLs", *it);
            return fail();
        }
        for (const Json& item : *it) {
            if (!item.is_string()) {
                reader.type_error("endpoints", "a list of URLs", item);
                return fail();
            }
            // Each endpoint must parse as a URL. A failure reports the offending item dumped in
            // full.
            auto url = base::parse_url(item.get_ref<const std::string&>());
            if (!url) {
                reader.value_error("endpoints", "a URL", item);
                return fail();
            }
            settings.endpoints.push_back(std::move(*url));
        }
    }
    const auto pubkey = section.find("pubkey");
    // `pubkey` is required and has no alias. This message is built directly rather than through
    // the reader, and a null value fails as a type error.
    if (pubkey == section.end()) return ReadError{"missing field `pubkey`"};
    if (!pubkey->is_string()) {
        reader.type_error("pubkey", "a string", *pubkey);
        return fail();
    }
    settings.pubkey = pubkey->get<std::string>();

    // Checked in this order with short-circuiting, so only the first bad flag is reported. Absent
    // flags stay false.
    if (!reader.boolean(section, "dangerousInsecureTransportProtocol",
                        "dangerous-insecure-transport-protocol",
                        settings.dangerous_insecure_transport_protocol) ||
        !reader.boolean(section, "dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
                        settings.dangerous_accept_invalid_certs) ||
        !reader.boolean(section, "dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
                        settings.dangerous_accept_invalid_hostnames) ||
        !reader.boolean(section, "requireSignedVersion", "require-signed-version",
                        settings.require_signed_version) ||
        !reader.boolean(section, "allowDowngrades", "allow-downgrades", settings.allow_downgrades)) {
        return fail();
    }
    if (const auto it = section.find("windows"); it != section.end() && !it->is_null()) {
        UpdaterWindowsSettings windows;
        if (!reader.windows(*it, windows)) return fail();
        settings.windows = std::move(windows);
    }

    // The parser lower-cases schemes, so "HTTPS:" passes and "http" does not.
    if (!settings.dangerous_insecure_transport_protocol) {
        for (const base::Url& endpoint : settings.endpoints) {
            if (endpoint.scheme != "https") return ReadError{std::string(kInsecureUpdaterEndpointMessage)};
        }
    }
    return settings;
}

std::optional<std::string> updater_endpoints_error(const UpdaterSettings& settings) {
    // Returns the message only for an empty list. One endpoint is enough to return nothing.
    if (settings.endpoints.empty()) return std::string(kNoUpdaterEndpointsMessage);
    return std::nullopt;
}

}  // namespace brevix::context

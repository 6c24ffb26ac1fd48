/*
 * Checks the application context built from an empty EmbeddedAssets. Each Row pairs a field name
 * with a lambda that renders one value as text through the show overloads, and one test walks
 * every row under SCOPED_TRACE, so a failure names the field and shows both texts. Further tests
 * check the two copies of the product name, the equality of two builds and numeric version order.
 * The rest cover which packaging kind names a runtime folder and that the updater key decodes to a
 * key file equal to config/release.pub.
 */
#include "context/application_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "context/application_context.hpp"
#include "context/updater_key.hpp"

namespace brevix::context {
namespace {

// The show overloads give each compared value a readable text: strings in quotes, URLs as their
// href in angle brackets, an empty optional as "unset" and JSON as its compact dump.
std::string show(bool value) {
    return value ? "true" : "false";
}
std::string show(const std::string& value) {
    return "\"" + value + "\"";
}
std::string show(std::string_view value) {
    return show(std::string(value));
}
std::string show(const base::Url& url) {
    return "<" + url.href() + ">";
}
std::string show(const std::vector<std::string>& list) {
    std::string out = "[";
    // A separator goes before every item but the first, since out holds only "[" until then, so
    // {"a", "b"} becomes ["a", "b"] with each item quoted.
    for (const auto& item : list)
        out += (out.size() > 1 ? ", " : "") + show(item);
    return out + "]";
}
template <typename T>
std::string show(const std::optional<T>& value) {
    return value ? show(*value) : "unset";
}
std::string show(const std::optional<std::map<std::string, std::string>>& headers) {
    return headers ? "headers" : "unset";
}
std::string show(const nlohmann::json& value) {
    return value.dump();
}

const ApplicationContext& built() {
    static const ApplicationContext context = application_context(EmbeddedAssets{});
    return context;
}

struct Row {
    std::string_view field;
    std::function<std::string(const ApplicationContext&)> get;
    std::string expected;
};

// Pastes the expression after "c." in a lambda without captures, so GET(configuration.identifier)
// renders c.configuration.identifier through show.
#define GET(expression) [](const ApplicationContext& c) { return show(c.expression); }

// The expected dump of the updater facility, with the public key spliced in. Its keys appear in
// sorted order because nlohmann::json objects keep their keys sorted.
const std::string kUpdater =
    R"({"endpoints":["https://meet.brevix.example/download/latest.json"],"pubkey":")" +
    std::string(kUpdaterPublicKey) + R"(","windows":{"installMode":"passive"}})";

// Every value the configuration and the package information carry.
const Row kRows[] = {
    {"displayName", GET(configuration.display_name), "\"Brevix\""},
    {"versionText", GET(configuration.version_text), "\"0.2.2\""},
    {"identifier", GET(configuration.identifier), "\"example.brevix.meet\""},
    {"identifier length", [](auto& c) { return std::to_string(c.configuration.identifier.size()); }, "19"},
    {"windowDefinitions",
     [](auto& c) {
         const auto& windows = c.configuration.application.window_definitions;
         // Renders the count, the first label and whether the first definition equals
         // main_window_definition(), so one row covers both size and content.
         return std::to_string(windows.size()) + " " + windows.front().label +
                (windows.front() == main_window_definition() ? " as defined" : " differs");
     },
     "1 main as defined"},
    {"security: page policy", GET(configuration.application.security_settings.content_security_policy),
     "unset"},
    {"security: development policy",
     GET(configuration.application.security_settings.development_content_security_policy), "unset"},
    {"security: response headers", GET(configuration.application.security_settings.response_headers),
     "unset"},
    {"security: capabilities", GET(configuration.application.security_settings.capabilities), "[]"},
    {"security: keep served policy",
     GET(configuration.application.security_settings.dangerous_disable_asset_csp_modification), "false"},
    {"security: asset protocol", GET(configuration.application.security_settings.asset_protocol.enabled),
     "false"},
    {"security: asset protocol scope", GET(configuration.application.security_settings.asset_protocol.scope),
     "[]"},
    {"security: bridge pattern",
     [](auto& c) {
         return std::string(bridge_pattern_name(c.configuration.application.security_settings.pattern));
     },
     "brownfield"},
    {"security: freeze prototype", GET(configuration.application.security_settings.freeze_prototype),
     "false"},
    {"trayIconSettings",
     [](auto& c) { return c.configuration.application.tray_icon_settings ? "set" : "unset"; }, "unset"},
    {"globalInterface", GET(configuration.application.global_interface), "true"},
    {"developmentLocation", GET(configuration.build.development_location), "<http://localhost:3010/>"},
    {"frontEndLocation", GET(configuration.build.front_end_location), "<https://meet.brevix.example/>"},
    {"frontEndLocation text length",
     [](auto& c) { return std::to_string(c.configuration.build.front_end_location.href().size()); }, "28"},
    {"icons", GET(configuration.packaging.icons),
     R"(["icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"])"},
    {"WebView2 installation",
     [](auto& c) {
         // Every kind other than FixedRuntime renders as "installer", so this row does not tell
         // those kinds apart.
         const auto& mode = c.configuration.packaging.webview_install_mode;
         return std::string(mode.kind == WebviewInstallKind::FixedRuntime ? "fixed runtime" : "installer") +
                ", runtime folder " + show(fixed_webview_runtime_folder(c.configuration.packaging));
     },
     "installer, runtime folder unset"},
    {"facilities", [](auto& c) { return std::to_string(c.configuration.facilities.size()); }, "2"},
    {"facilities: deep-link", GET(configuration.facilities.at("deep-link")),
     R"({"desktop":{"schemes":["varizidavi"]}})"},
    {"facilities: updater", GET(configuration.facilities.at("updater")), kUpdater},
    {"facilities: updater keys",
     [](auto& c) {
         std::string keys;
         // Lists the updater's keys and those under windows, each followed by ";", so a key added
         // or dropped at either level changes the text.
         for (const auto& [key, value] : c.configuration.facilities.at("updater").items())
             keys += key + ";";
         for (const auto& [key, value] : c.configuration.facilities.at("updater")["windows"].items()) {
             keys += "windows/" + key + ";";
         }
         return keys;
     },
     "endpoints;pubkey;windows;windows/installMode;"},
    {"facilities: update endpoint length",
     [](auto& c) {
         return std::to_string(
             c.configuration.facilities.at("updater")["endpoints"][0].template get<std::string>().size());
     },
     "48"},
    {"facilities: pubkey length",
     [](auto& c) {
         return std::to_string(
             c.configuration.facilities.at("updater")["pubkey"].template get<std::string>().size());
     },
     "152"},
    {"facilities without an entry",
     [](auto& c) {
         std::string found;
         // Any facility from this list that has an entry adds its name, so a non-empty result
         // names the ones found.
         for (const char* name : {"single-instance", "window-state", "process", "opener", "notification"}) {
             if (c.configuration.facilities.contains(name)) found += name;
         }
         return found;
     },
     ""},
    {"appName", GET(package_information.app_name), "\"Brevix\""},
    {"appVersion",
     [](auto& c) {
         // Joins the version parts with "|" and shows the pre-release and build parts as lists,
         // which must both be empty.
         const auto& v = c.package_information.app_version;
         return std::to_string(v.major) + "|" + std::to_string(v.minor) + "|" + std::to_string(v.patch) +
                "|" + show(v.pre_release) + "|" + show(v.build);
     },
     "0|2|2|[]|[]"},
    {"authors", GET(package_information.authors), "\"\""},
    {"packageDescription", GET(package_information.package_description), "\"Brevix desktop app\""},
    {"packageName", GET(package_information.package_name), "\"brevix-app\""},
    {"iconBytes", [](auto& c) { return c.icon_bytes ? "present" : "absent"; }, "absent"},
    {"globalScripts",
     [](auto& c) { return c.global_scripts ? std::to_string(c.global_scripts->count) + " texts" : "absent"; },
     "7 texts"},
};

TEST(ApplicationConfigTable, HoldsEveryConfiguredValue) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.field);
        EXPECT_EQ(row.get(built()), row.expected);
    }
}

TEST(ApplicationConfig, ProductNameIsHeldTwiceAsSeparateCopies) {
    const ApplicationContext& context = built();
    // display_name is optional, so its presence is asserted first. Comparing the data() pointers
    // then checks that the equal texts live in different buffers.
    ASSERT_TRUE(context.configuration.display_name);
    EXPECT_EQ(*context.configuration.display_name, context.package_information.app_name);
    EXPECT_NE(context.configuration.display_name->data(), context.package_information.app_name.data());
}

TEST(ApplicationConfig, TwoBuildsAreEqual) {
    // Builds a second context and compares it with the shared one through the equality operators,
    // so two builds from the same input must produce equal values.
    const ApplicationContext again = application_context(EmbeddedAssets{});
    EXPECT_EQ(again.configuration, built().configuration);
    EXPECT_EQ(again.package_information, built().package_information);
}

TEST(ApplicationConfig, VersionOrdersAsAVersionNotAsText) {
    // As text, "0.2.10" sorts before "0.2.2" because '1' comes before '2'. compare_precedence must
    // still rank it newer and return a positive result.
    const auto newer = base::parse_version("0.2.10");
    ASSERT_TRUE(newer.ok());
    EXPECT_TRUE(base::compare_precedence(newer.value(), built().package_information.app_version) > 0);
}

TEST(ApplicationConfig, OnlyAFixedRuntimeNamesAWebViewFolder) {
    PackagingSection packaging;
    // Only FixedRuntime names the folder. Switching to any other kind below leaves the path field
    // set, yet must give nullopt.
    packaging.webview_install_mode = {WebviewInstallKind::FixedRuntime, false, "C:\\WebView2"};
    EXPECT_EQ(fixed_webview_runtime_folder(packaging), "C:\\WebView2");
    for (auto kind : {WebviewInstallKind::DownloadBootstrapper, WebviewInstallKind::EmbedBootstrapper,
                      WebviewInstallKind::OfflineInstaller}) {
        packaging.webview_install_mode.kind = kind;
        EXPECT_EQ(fixed_webview_runtime_folder(packaging), std::nullopt);
    }
}

// Decodes base64: each character adds 6 bits to buffer, and each time 8 or more bits are held, the
// top byte is emitted. For "QQ==", Q is index 16, so after two characters buffer holds 1040 in 12
// bits; 4 bits stay and 1040 >> 4 = 65, 'A', is emitted, then "=" ends the loop. Any character
// outside the alphabet returns a marker text that no comparison accepts.
std::string base64_decode(std::string_view text) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char ch : text) {
        if (ch == '=') break;
        const auto index = alphabet.find(ch);
        if (index == std::string_view::npos) return "<not base64>";
        buffer = (buffer << 6) | static_cast<std::uint32_t>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

TEST(UpdaterKey, IsTheBase64OfTheReleasePublicKeyFile) {
    const std::string text = base64_decode(kUpdaterPublicKey);
    // "untrusted comment: minisign public key <ID>\n<base64 of Ed, ID, key>\n"
    const std::string comment = "untrusted comment: minisign public key ";
    ASSERT_TRUE(text.starts_with(comment)) << text;
    const auto newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos);
    // The key id is the text between the comment prefix and the first newline, and it must be 16
    // characters long.
    const std::string key_id = text.substr(comment.size(), newline - comment.size());
    ASSERT_EQ(key_id.size(), 16u);
    ASSERT_TRUE(text.ends_with("\n"));
    // The body lies between the first newline and the final one, so its length is size - newline -
    // 2. The decoded key has 42 bytes: "Ed" in bytes 0 and 1, the id in bytes 2 to 9, and 32 bytes
    // after them.
    const std::string key = base64_decode(text.substr(newline + 1, text.size() - newline - 2));
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
    // The key id is stored little-endian and shown big-endian in the comment.
    std::string shown;
    // Reading bytes 9 down to 2 reverses the stored id. %02X writes uppercase hex, so the id in
    // the comment must be uppercase too.
    for (int i = 9; i >= 2; --i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(key[static_cast<std::size_t>(i)]));
        shown += hex;
    }
    EXPECT_EQ(shown, key_id);

    // The path climbs two levels from BREVIX_TEST_DATA. Binary mode keeps line ends as stored, so
    // the file must match the decoded text byte for byte.
    std::ifstream file(std::string(BREVIX_TEST_DATA) + "/../../config/release.pub", std::ios::binary);
    ASSERT_TRUE(file) << "config/release.pub";
    std::stringstream contents;
    contents << file.rdbuf();
    EXPECT_EQ(contents.str(), text);
}

}  // namespace
}  // namespace brevix::context

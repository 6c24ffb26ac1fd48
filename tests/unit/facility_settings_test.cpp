/*
 * Tests building and reading facility settings. build_facility_settings produces JSON entries
 * keyed by facility name. read_deep_link_settings and read_updater_settings turn such JSON into
 * typed settings or return an error string. The tests check the exact serialised text, that the
 * program's own entries read back, that every updater key accepts both camelCase and kebab-case,
 * that endpoints must use https unless insecure transport is allowed, and the exact wording of
 * each read error. updater_endpoints_error is a separate check made after a successful read.
 */
#include "context/facility_settings.hpp"

#include <gtest/gtest.h>

#include "context/updater_key.hpp"

namespace brevix::context {
namespace {

using Json = nlohmann::json;

// nlohmann::json objects keep their keys sorted and dump() writes no spaces, so these literals fix
// both the content and the key order. The public key is spliced in from kUpdaterPublicKey so the
// expectation follows that constant.
TEST(FacilitySettings, EntriesSerialiseExactly) {
    const FacilitySettings facilities = build_facility_settings();
    EXPECT_EQ(facilities.at("deep-link").dump(), R"({"desktop":{"schemes":["varizidavi"]}})");
    EXPECT_EQ(facilities.at("updater").dump(),
              R"({"endpoints":["https://meet.brevix.example/download/latest.json"],"pubkey":")" +
                  std::string(kUpdaterPublicKey) + R"(","windows":{"installMode":"passive"}})");
}

// Round trip: the built entries must read back without error. Deep-link gives one desktop protocol
// and no mobile section. Updater gives its one endpoint, the key, Passive mode with no installer
// args, all five flags false, and no endpoint error.
TEST(FacilitySettings, ThisProgramsEntriesReadBack) {
    const FacilitySettings facilities = build_facility_settings();

    const auto deep_link = read_deep_link_settings(facilities.at("deep-link"));
    ASSERT_TRUE(deep_link.ok()) << deep_link.error();
    ASSERT_EQ(deep_link.value().desktop.size(), 1u);
    EXPECT_EQ(deep_link.value().desktop[0].schemes, std::vector<std::string>{"varizidavi"});
    EXPECT_FALSE(deep_link.value().mobile);

    const auto updater = read_updater_settings(facilities.at("updater"));
    ASSERT_TRUE(updater.ok()) << updater.error();
    const UpdaterSettings& settings = updater.value();
    ASSERT_EQ(settings.endpoints.size(), 1u);
    EXPECT_EQ(settings.endpoints[0].href(), "https://meet.brevix.example/download/latest.json");
    EXPECT_EQ(settings.pubkey, kUpdaterPublicKey);
    ASSERT_TRUE(settings.windows);
    EXPECT_EQ(settings.windows->install_mode, InstallMode::Passive);
    EXPECT_TRUE(settings.windows->installer_args.empty());
    EXPECT_FALSE(settings.dangerous_insecure_transport_protocol || settings.dangerous_accept_invalid_certs ||
                 settings.dangerous_accept_invalid_hostnames || settings.require_signed_version ||
                 settings.allow_downgrades);
    EXPECT_EQ(updater_endpoints_error(settings), std::nullopt);
}

// Each case sets one flag to true under one spelling. The inner loop checks all five flags through
// member pointers, so a key that set the wrong flag, or more than one, fails. windows stays absent
// when it is not given.
TEST(UpdaterSettings, ReadsEveryKeyInBothSpellings) {
    const struct {
        const char* json;
        bool UpdaterSettings::*flag;
    } cases[] = {
        {R"({"pubkey": "k", "dangerousInsecureTransportProtocol": true})",
         &UpdaterSettings::dangerous_insecure_transport_protocol},
        {R"({"pubkey": "k", "dangerous-insecure-transport-protocol": true})",
         &UpdaterSettings::dangerous_insecure_transport_protocol},
        {R"({"pubkey": "k", "dangerousAcceptInvalidCerts": true})",
         &UpdaterSettings::dangerous_accept_invalid_certs},
        {R"({"pubkey": "k", "dangerous-accept-invalid-certs": true})",
         &UpdaterSettings::dangerous_accept_invalid_certs},
        {R"({"pubkey": "k", "dangerousAcceptInvalidHostnames": true})",
         &UpdaterSettings::dangerous_accept_invalid_hostnames},
        {R"({"pubkey": "k", "dangerous-accept-invalid-hostnames": true})",
         &UpdaterSettings::dangerous_accept_invalid_hostnames},
        {R"({"pubkey": "k", "requireSignedVersion": true})", &UpdaterSettings::require_signed_version},
        {R"({"pubkey": "k", "require-signed-version": true})", &UpdaterSettings::require_signed_version},
        {R"({"pubkey": "k", "allowDowngrades": true})", &UpdaterSettings::allow_downgrades},
        {R"({"pubkey": "k", "allow-downgrades": true})", &UpdaterSettings::allow_downgrades},
    };
    bool UpdaterSettings::*const flags[] = {&UpdaterSettings::dangerous_insecure_transport_protocol,
                                            &UpdaterSettings::dangerous_accept_invalid_certs,
                                            &UpdaterSettings::dangerous_accept_invalid_hostnames,
                                            &UpdaterSettings::require_signed_version,
                                            &UpdaterSettings::allow_downgrades};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto result = read_updater_settings(Json::parse(c.json));
        ASSERT_TRUE(result.ok()) << result.error();
        for (auto flag : flags)
            EXPECT_EQ(result.value().*flag, flag == c.flag);
        EXPECT_FALSE(result.value().windows);
    }

    // The windows section accepts both spellings for installMode and installerArgs, and a missing
    // installMode defaults to Passive.
    const std::pair<const char*, InstallMode> modes[] = {
        {R"({"pubkey": "k", "windows": {"installMode": "basicUi", "installerArgs": ["/a"]}})",
         InstallMode::BasicUi},
        {R"({"pubkey": "k", "windows": {"install-mode": "quiet", "installer-args": ["/a"]}})",
         InstallMode::Quiet},
        {R"({"pubkey": "k", "windows": {"installerArgs": ["/a"]}})", InstallMode::Passive},
    };
    for (const auto& [json, mode] : modes) {
        SCOPED_TRACE(json);
        const auto result = read_updater_settings(Json::parse(json));
        ASSERT_TRUE(result.ok()) << result.error();
        ASSERT_TRUE(result.value().windows);
        EXPECT_EQ(result.value().windows->install_mode, mode);
        EXPECT_EQ(result.value().windows->installer_args, std::vector<std::string>{"/a"});
    }
}

// The scheme check runs at read time over every endpoint. Upper-case HTTPS passes. A single http
// endpoint among https ones fails the whole section. ftp fails too. An explicit false flag counts
// as not allowed, and either spelling of the flag set to true lets http through. An empty or
// absent list reads.
TEST(UpdaterSettings, EndpointsMustBeHttpsUnlessInsecureTransportIsAllowed) {
    const struct {
        const char* json;
        const char* error;  // nullptr: reads
    } cases[] = {
        {R"({"pubkey": "k", "endpoints": ["https://a.example/x", "HTTPS://b.example/y"]})", nullptr},
        {R"({"pubkey": "k", "endpoints": ["https://a.example/x", "http://b.example/y"]})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"pubkey": "k", "endpoints": ["http://a.example/x"], "dangerousInsecureTransportProtocol": false})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"pubkey": "k", "endpoints": ["ftp://a.example/x"]})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"pubkey": "k", "endpoints": ["http://a.example/x"], "dangerousInsecureTransportProtocol": true})",
         nullptr},
        {R"({"pubkey": "k", "endpoints": ["http://a.example/x"], "dangerous-insecure-transport-protocol": true})",
         nullptr},
        {R"({"pubkey": "k", "endpoints": []})", nullptr},
        {R"({"pubkey": "k"})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto result = read_updater_settings(Json::parse(c.json));
        if (c.error == nullptr) {
            EXPECT_TRUE(result.ok()) << result.error();
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), c.error);
            // facility_settings_error puts the config path plugins.<name> in front of the reader's
            // message. The expected literal is split into pieces but forms one sentence.
            EXPECT_EQ(facility_settings_error("updater", result.error()),
                      "Error deserializing 'plugins.updater' within the Brevix configuration: The configured "
                      "updater "
                      "endpoint must use a secure protocol like `https`.");
        }
    }
}

// Reading does not need endpoints. Their absence is reported only by updater_endpoints_error, so
// it must be called before the settings are used.
TEST(UpdaterSettings, AnEmptyEndpointListReadsButCannotBeUsed) {
    const auto result = read_updater_settings(Json::parse(R"({"pubkey": "k"})"));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(updater_endpoints_error(result.value()), "Updater does not have any endpoints set.");
}

// Errors name the field in camelCase even when the kebab-case spelling was given. Giving both
// spellings of one key is a duplicate error, not an override. Input that is not an object, such as
// null, is a type error on the whole section.
TEST(UpdaterSettings, RefusesSectionsThatDoNotRead) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"endpoints": ["https://a.example/"]})", "missing field `pubkey`"},
        {R"(null)", "invalid type: expected the updater settings object, found null"},
        {R"({"pubkey": 5})", "invalid type for field `pubkey`: expected a string, found number"},
        {R"({"pubkey": "k", "endpoints": "https://a.example/"})",
         "invalid type for field `endpoints`: expected a list of URLs, found string"},
        {R"({"pubkey": "k", "endpoints": ["not a url"]})",
         "invalid value for field `endpoints`: expected a URL, found \"not a url\""},
        {R"({"pubkey": "k", "allowDowngrades": "yes"})",
         "invalid type for field `allowDowngrades`: expected a boolean, found string"},
        {R"({"pubkey": "k", "allowDowngrades": true, "allow-downgrades": true})",
         "duplicate field `allowDowngrades`"},
        {R"({"pubkey": "k", "windows": {"installMode": "silent"}})",
         "invalid value for field `installMode`: expected one of \"basicUi\", \"quiet\", \"passive\", found "
         "\"silent\""},
        {R"({"pubkey": "k", "windows": {"installMode": "quiet", "install-mode": "quiet"}})",
         "duplicate field `installMode`"},
        {R"({"pubkey": "k", "windows": {"installerArgs": [1]}})",
         "invalid type for field `installerArgs`: expected a list of strings, found number"},
    };
    for (const auto& [json, message] : cases) {
        SCOPED_TRACE(json);
        const auto result = read_updater_settings(Json::parse(json));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), message);
    }
}

// A null JSON (Json() default) stands for an absent section and reads as no desktop protocols.
// desktop may be one protocol object or a list of them, and mobile is present when given. A role
// outside the listed names, a desktop that is neither object nor list, or a top-level array fails
// with the exact message shown.
TEST(DeepLinkSettings, ReadsOneProtocolOrAList) {
    const auto absent = read_deep_link_settings(Json());
    ASSERT_TRUE(absent.ok());
    EXPECT_TRUE(absent.value().desktop.empty());

    const auto list = read_deep_link_settings(Json::parse(R"({
        "desktop": [{"schemes": ["a", "b"], "name": "A", "role": "Viewer"}, {"domains": ["d.example"]}],
        "mobile": [{"host": "m.example"}]
    })"));
    ASSERT_TRUE(list.ok()) << list.error();
    ASSERT_EQ(list.value().desktop.size(), 2u);
    EXPECT_EQ(list.value().desktop[0].schemes, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list.value().desktop[0].name, "A");
    EXPECT_EQ(list.value().desktop[0].role, DeepLinkRole::Viewer);
    EXPECT_EQ(list.value().desktop[1].domains, std::vector<std::string>{"d.example"});
    EXPECT_TRUE(list.value().mobile);

    const std::pair<const char*, const char*> errors[] = {
        {R"({"desktop": {"schemes": "a"}})",
         "invalid type for field `schemes`: expected a list of strings, found string"},
        {R"({"desktop": {"role": "Owner"}})",
         "invalid value for field `role`: expected one of \"Editor\", \"Viewer\", \"Shell\", "
         "\"QLGenerator\", "
         "\"None\", found \"Owner\""},
        {R"({"desktop": 1})", "invalid type for field `desktop`: expected a protocol object, found number"},
        {R"([])", "invalid type: expected the deep-link settings object, found array"},
    };
    for (const auto& [json, message] : errors) {
        SCOPED_TRACE(json);
        const auto result = read_deep_link_settings(Json::parse(json));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), message);
    }
}

}  // namespace
}  // namespace brevix::context

/*
 * Tests how the updater reads update manifests and the helpers around that reading. Manifest text
 * goes first through parse_manifest_json, which judges syntax and nesting depth. The parsed value
 * then goes to read_update_manifest, which checks the fields and reports only the first fault. A
 * manifest that reads is passed to choose_platform to pick a platform entry. The date,
 * version-rule, placeholder, header and bundle-marker helpers are tested on their own inputs,
 * mostly as tables of cases run in a loop under SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/facilities/updater_bundle.hpp"
#include "shell/facilities/updater_manifest.hpp"

namespace brevix::shell::facilities {
namespace {

// Runs both stages in order. A syntax failure gets the "not JSON: " prefix, so it cannot pass for
// a field error, and none of the cases below expect that prefix.
Result<UpdateManifest> read(std::string_view text) {
    Result<ManifestJson> json = parse_manifest_json(text);
    if (!json) return Error{"not JSON: " + json.error()};
    return read_update_manifest(json.value());
}

// One valid platform entry, spliced into manifests by the tests that need a good entry.
constexpr std::string_view kEntry = R"({"url":"https://u.example/p.exe","signature":"sig"})";

// The expected texts pin which fault wins when several apply. A bad pub_date is reported even
// though the empty entry "k" also lacks url and signature. A version given both as "version" and
// as "name" is reported as a duplicate, not read as an alias.
TEST(UpdaterManifest, ReadsEveryFormAndReportsTheFirstFault) {
    struct Case {
        std::string name;
        std::string text;
        std::string error;  // empty: reads
    };
    const std::string entry(kEntry);
    // The array form is positional, with version, notes, pub_date, platforms, url and signature as
    // its six values. In the accepted case platforms is null, so the url and signature at
    // positions five and six supply the download.
    const std::vector<Case> cases = {
        {"platforms", R"({"version":"0.2.3","platforms":{"windows-x86_64":)" + entry + "}}", ""},
        {"top-level pair", R"({"version":"0.2.3","url":"https://u.example/a","signature":"s"})", ""},
        {"alias name", R"({"name":"0.2.3","url":"https://u.example/a","signature":"s"})", ""},
        {"array form", R"(["0.2.3","notes","2024-05-01T10:00:00Z",null,"https://u.example/a","s"])", ""},
        {"unknown keys ignored", R"({"version":"0.2.3","x":[1],"url":"https://u.example/a","signature":"s"})",
         ""},
        {"missing version", R"({"url":"https://u.example/a","signature":"s"})", "missing field `version`"},
        {"version and its alias",
         R"({"version":"0.2.3","name":"0.2.3","url":"https://u.example/a","signature":"s"})",
         "duplicate field `version`"},
        {"repeated key",
         R"({"version":"0.2.3","notes":"a","notes":"b","url":"https://u.example/a","signature":"s"})",
         "duplicate field `notes`"},
        {"repeated entry key",
         R"({"version":"0.2.3","platforms":{"k":{"url":"https://a/","url":"https://b/","signature":"s"}}})",
         "duplicate field `url`"},
        {"version of wrong type", R"({"version":3,"url":"https://u.example/a","signature":"s"})",
         "invalid type: integer `3`, expected a string"},
        {"upper-case V", R"({"version":"V0.2.3","url":"https://u.example/a","signature":"s"})",
         "unexpected character 'V', expected the major version"},
        {"no url", R"({"version":"0.2.3","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {"no signature", R"({"version":"0.2.3","url":"https://u.example/a"})",
         "the `signature` field was not set on the updater response"},
        {"bad date",
         R"({"version":"0.2.3","pub_date":"2024-13-01T00:00:00Z","url":"https://u.example/a","signature":"s"})",
         "invalid value for `pub_date`: the month is out of range"},
        {"date before entries", R"({"version":"0.2.3","pub_date":"yesterday","platforms":{"k":{}}})",
         "invalid value for `pub_date`: expected 4 digits for the year at offset 0"},
        {"entry without signature", R"({"version":"0.2.3","platforms":{"k":{"url":"https://a/"}}})",
         "missing field `signature`"},
        {"entry with a bad url", R"({"version":"0.2.3","platforms":{"k":{"url":"no url","signature":"s"}}})",
         "invalid URL `no url`"},
        {"short array", R"(["0.2.3"])", "invalid length 1, expected an update manifest of 6 values"},
        {"not an object", R"("0.2.3")", "invalid type: string \"0.2.3\", expected an update manifest"},
    };
    // Every error text must match exactly, so changing any message in the reader breaks these
    // cases. On success only the version is checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<UpdateManifest> manifest = read(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(manifest) << manifest.error();
            EXPECT_EQ(base::to_string(manifest.value().version), "0.2.3");
        } else {
            ASSERT_FALSE(manifest);
            EXPECT_EQ(manifest.error(), c.error);
        }
    }
}

// The object form and the array form carry the same platform entries, so a
// field repeated inside an entry is refused alike; repeats elsewhere are not
// an entry's and leave the reading to its other rules.
TEST(UpdaterManifest, AFieldRepeatedInsideAPlatformEntryIsRefusedInEitherForm) {
    // Both builders embed the same platforms text. In the array form it is the fourth of six
    // values, and url and signature are null, so the entries alone must supply them.
    const auto object_form = [](const std::string& platforms) {
        return R"({"version":"0.2.3","platforms":)" + platforms + "}";
    };
    const auto array_form = [](const std::string& platforms) {
        return R"(["0.2.3","notes","2024-05-01T10:00:00Z",)" + platforms + ",null,null]";
    };
    struct Case {
        std::string name;
        std::string platforms;  // the value of "platforms"
        std::string error;      // empty: reads
    };
    const std::vector<Case> cases = {
        {"url twice", R"({"k":{"url":"https://a/","url":"https://b/","signature":"s"}})",
         "duplicate field `url`"},
        {"signature twice", R"({"k":{"url":"https://a/","signature":"s","signature":"t"}})",
         "duplicate field `signature`"},
        {"in the second entry",
         R"({"a":{"url":"https://a/","signature":"s"},"b":{"signature":"s","url":"https://a/","url":"x"}})",
         "duplicate field `url`"},
        {"other keys repeated", R"({"k":{"url":"https://a/","x":1,"x":2,"signature":"s"}})", ""},
        {"nested below an entry", R"({"k":{"url":"https://a/","signature":"s","x":{"url":1,"url":2}}})", ""},
        {"once each", R"({"k":{"url":"https://a/","signature":"s"}})", ""},
    };
    for (const Case& c : cases) {
        // Each case runs in both forms and must give the same result in each.
        for (const bool array : {false, true}) {
            SCOPED_TRACE(c.name + (array ? " (array form)" : " (object form)"));
            Result<UpdateManifest> manifest =
                read(array ? array_form(c.platforms) : object_form(c.platforms));
            if (c.error.empty()) {
                EXPECT_TRUE(manifest) << manifest.error();
            } else {
                ASSERT_FALSE(manifest);
                EXPECT_EQ(manifest.error(), c.error);
            }
        }
    }

    // The same repeat in another of the six values is no entry's: that value
    // has the wrong type instead.
    const std::string repeat = R"({"k":{"url":"https://a/","url":"https://b/","signature":"s"}})";
    Result<UpdateManifest> notes = read(R"(["0.2.3",)" + repeat + R"(,null,{},null,null])");
    ASSERT_FALSE(notes);
    EXPECT_EQ(notes.error(), "invalid type: map, expected a string");
}

TEST(UpdaterManifest, LeadingLowerCaseVsAreRemovedAndPlatformsOutweighTheTopLevelPair) {
    Result<UpdateManifest> manifest =
        read(R"({"version":"vv0.2.3-beta.1+7","notes":"n","url":"https://top.example/","signature":"top",)"
             R"("platforms":{"windows-x86_64":{"url":"https://entry.example/x","signature":"entry"}}})");
    ASSERT_TRUE(manifest) << manifest.error();
    // Both leading lower-case v's are stripped, while the pre-release and build parts stay.
    EXPECT_EQ(base::to_string(manifest.value().version), "0.2.3-beta.1+7");
    EXPECT_EQ(manifest.value().notes, "n");
    // With no target and the NSIS kind, the keys tried are "windows-x86_64-nsis" then
    // "windows-x86_64". The second one is present, and its entry wins over the top-level url and
    // signature.
    Result<PlatformEntry> entry = choose_platform(manifest.value(), std::nullopt, BundleKind::Nsis);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry.value().url.href(), "https://entry.example/x");
    EXPECT_EQ(entry.value().signature, "entry");
}

// Only syntax is judged here, so "[]" parses although it is no manifest. The reader refuses it
// later, as the short-array case shows.
TEST(UpdaterManifest, BodyThatIsNotJsonIsAParseFailure) {
    EXPECT_FALSE(parse_manifest_json("<html>"));
    EXPECT_TRUE(parse_manifest_json("[]"));
}

// What reads a manifest after its parse recurses over its value, so its depth
// is judged on the text: the manifest itself is the first level, and
// brackets inside strings are text.
TEST(UpdaterManifest, NestingPast127LevelsIsRefusedWithTheLimit) {
    // arrays(3) is "[[[]]]" and objects(2) is {"k":{"k":0}}. Each level sits below the manifest's
    // own object, which is level one.
    const auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const auto objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += R"({"k":)";
        return text + "0" + std::string(depth, '}');
    };
    const auto manifest_with = [](const std::string& extra) {
        return R"({"version":"0.2.3","url":"https://u.example/a","signature":"s","extra":)" + extra + "}";
    };
    struct Case {
        std::string name;
        std::string text;
        bool refused;
    };
    // Counting the outer object as level one, 126 extra levels make 127 and are read, while 127
    // extra levels make 128 and are refused. arrays(99'999) likewise makes 100000 levels.
    const std::vector<Case> cases = {
        {"arrays at the limit", manifest_with(arrays(126)), false},
        {"arrays past it", manifest_with(arrays(127)), true},
        {"objects at the limit", manifest_with(objects(126)), false},
        {"objects past it", manifest_with(objects(127)), true},
        {"brackets inside a string", manifest_with("\"" + std::string(300, '[') + "\""), false},
        {"100000 levels", manifest_with(arrays(99'999)), true},
        {"100000 levels never closed", std::string(100'000, '['), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is enforced by the parse. The never-closed case shows that text running out is
        // still reported with the depth message rather than as a syntax error.
        const Result<ManifestJson> json = parse_manifest_json(c.text);
        if (c.refused) {
            ASSERT_FALSE(json);
            EXPECT_EQ(json.error(), "the manifest nests arrays and objects more than 127 levels deep");
        } else {
            ASSERT_TRUE(json) << json.error();
            // Texts at the limit also go through the reader, so a depth that the parse allows must
            // not fail there.
            EXPECT_TRUE(read_update_manifest(json.value())) << c.name;
        }
    }
}

TEST(UpdaterDates, ParseAndWriteAgain) {
    struct Case {
        std::string_view text;
        std::string_view written;  // empty: refused
    };
    // The written form is normalised. Lower-case t and z become upper case, +00:00 becomes Z and
    // trailing fraction zeros are dropped. A fraction longer than nine digits is cut, so
    // 123456789123 becomes 123456789, and a non-zero offset is written as given.
    const Case cases[] = {
        {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
        {"2024-05-01t10:00:00z", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00+00:00", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00.500Z", "2024-05-01T10:00:00.5Z"},
        {"2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00.123456789123-05:30", "2024-05-01T10:00:00.123456789-05:30"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
        {"2023-02-29T00:00:00Z", ""},
        {"2024-05-01 10:00:00Z", ""},
        {"2024-05-01T10:00:00", ""},
        {"2024-05-01T10:00:00+0100", ""},
        {"2024-05-01T10:00:60Z", ""},
        {"2024-05-01T24:00:00Z", ""},
        {"2024-05-01T10:00:00.Z", ""},
    };
    // The refused cases are 29 February in 2023, a space as separator, no offset, an offset
    // without a colon, second 60 outside 23:59, hour 24, and a dot with no digits after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        Result<DateTime> date = parse_rfc3339(c.text);
        if (c.written.empty()) {
            EXPECT_FALSE(date);
            continue;
        }
        ASSERT_TRUE(date) << date.error();
        EXPECT_EQ(format_rfc3339(date.value()), std::string(c.written));
    }
}

TEST(UpdaterVersionRules, OfferOnlyWhatTheRuleAllows) {
    struct Case {
        std::string_view offered;
        std::string_view running;
        bool newer;           // the newer-version rule
        bool any_difference;  // allowDowngrades
    };
    // NewerVersion offers only what ranks strictly above the running version. A pre-release ranks
    // below its release, so 0.2.2-rc.1 is below 0.2.2. Build metadata takes part: +1 is above
    // none, +a above +1, +1.1 above +1, +10 above +001, and +01 above +1 but not the reverse.
    // AnyDifference offers on any inequality, so only the equal pair gives false.
    const Case cases[] = {
        {"0.2.3", "0.2.2", true, true},
        {"0.2.3-beta.1", "0.2.2", true, true},
        {"0.2.2-rc.1", "0.2.2", false, true},
        {"0.2.2", "0.2.2", false, false},
        {"0.2.2+1", "0.2.2", true, true},
        {"0.2.1", "0.2.2", false, true},
        {"1.0.0-alpha.100", "1.0.0-alpha.99", true, true},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", true, true},
        {"1.0.0-alpha.1", "1.0.0-alpha", true, true},
        {"1.0.0-beta", "1.0.0-alpha.1", true, true},
        {"1.0.0+10", "1.0.0+001", true, true},
        {"1.0.0+01", "1.0.0+1", true, true},
        {"1.0.0+1", "1.0.0+01", false, true},
        {"1.0.0+a", "1.0.0+1", true, true},
        {"1.0.0+1.1", "1.0.0+1", true, true},
        {"10.0.0", "9.99.99", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.offered) + " against " + std::string(c.running));
        const base::VersionParse offered = base::parse_version(c.offered);
        const base::VersionParse running = base::parse_version(c.running);
        ASSERT_TRUE(offered && running);
        EXPECT_EQ(is_update_offered(VersionRule::NewerVersion, offered.value(), running.value()), c.newer);
        EXPECT_EQ(is_update_offered(VersionRule::AnyDifference, offered.value(), running.value()),
                  c.any_difference);
    }
}

TEST(UpdaterPlatforms, KeysAndTheirFailures) {
    Result<UpdateManifest> only_msi =
        read(R"({"version":"0.0.1","platforms":{"windows-x86_64-msi":)" + std::string(kEntry) + "}}");
    ASSERT_TRUE(only_msi);
    // Without a target the NSIS kind tries only its suffixed key and the bare key. An MSI-only
    // manifest matches neither, and the error lists both keys in the order tried.
    Result<PlatformEntry> none = choose_platform(only_msi.value(), std::nullopt, BundleKind::Nsis);
    ASSERT_FALSE(none);
    EXPECT_EQ(
        none.error(),
        "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
        "response `platforms` object");
    // The MSI kind tries "windows-x86_64-msi", which is present.
    EXPECT_TRUE(choose_platform(only_msi.value(), std::nullopt, BundleKind::Msi));

    // An explicit target replaces the fallback list. Only "windows-x86_64" is tried, so the MSI
    // entry that is present is not found.
    Result<PlatformEntry> target =
        choose_platform(only_msi.value(), std::string("windows-x86_64"), BundleKind::Msi);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error(),
              "the platform `windows-x86_64` was not found in the response `platforms` object");

    // Case counts, and a kind the program does not know adds no key of its own.
    EXPECT_EQ(platform_keys(std::nullopt, BundleKind::Unknown), std::vector<std::string>{"windows-x86_64"});
    Result<PlatformEntry> upper =
        choose_platform(only_msi.value(), std::string("Windows-x86_64-msi"), BundleKind::Msi);
    EXPECT_FALSE(upper);
}

TEST(UpdaterPlaceholders, BothSpellingsInOrderAndTheVersionEncoded) {
    // The values map to current_version, target, arch and bundle_type in that order, as the filled
    // URL below shows.
    const PlaceholderValues values{encode_version_placeholder("0.2.2"), "windows", "x86_64", "nsis"};
    const std::optional<base::Url> endpoint =
        base::parse_url("https://u.example/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}");
    ASSERT_TRUE(endpoint);
    // The parser escapes the braces of the path but not those of the query.
    EXPECT_EQ(endpoint->href(),
              "https://u.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
              "%7B%7Bcurrent_version%7D%7D?kind={{bundle_type}}");
    // fill_placeholders replaces both the percent-escaped braces in the path and the raw braces in
    // the query, so the href the parser produced can be filled as it stands.
    EXPECT_EQ(fill_placeholders(endpoint->href(), values),
              "https://u.example/windows/x86_64/0.2.2?kind=nsis");

    // The version is escaped before it is filled in. "+" becomes %2B, and each control or
    // non-ASCII byte shown becomes %XX of its own value, one byte at a time.
    EXPECT_EQ(encode_version_placeholder("1.0.0+build\x7F\xC3\xA9\n"), "1.0.0%2Bbuild%7F%C3%A9%0A");
}

TEST(UpdaterHeaders, NamesAndValuesAreChecked) {
    // With replacement on, names are lower-cased. A later name that is equal ignoring case
    // replaces the earlier value in place, so x-one keeps the first position and takes the value
    // b.
    Result<HeaderList> replaced =
        read_header_pairs({{"X-One", "a"}, {"x-one", "b"}, {"Accept", "text/x"}}, true);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced.value(), (HeaderList{{"x-one", "b"}, {"accept", "text/x"}}));
    // With replacement off, both pairs are kept, and has_header matches names ignoring case.
    Result<HeaderList> kept = read_header_pairs({{"X-One", "a"}, {"x-one", "b"}}, false);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept.value().size(), 2u);
    EXPECT_TRUE(has_header(kept.value(), "X-ONE"));

    // An empty name, a space, a colon or non-ASCII bytes in a name are all refused with the same
    // message.
    const std::pair<std::string, std::string> bad[] = {
        {"", "v"}, {"bad name", "v"}, {"bad:name", "v"}, {"n\xC3\xA9", "v"}};
    for (const auto& [name, value] : bad) {
        SCOPED_TRACE(name);
        Result<HeaderList> result = read_header_pairs({{name, value}}, true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "invalid HTTP header name");
    }
    // Values may not hold LF, CR, NUL or DEL. The NUL string is built with an explicit length so
    // that the NUL survives.
    for (const std::string& value :
         std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3), "a\x7F"}) {
        Result<HeaderList> result = read_header_pairs({{"x", value}}, true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "failed to parse header value");
    }
    // Tabs and non-ASCII bytes are allowed in values.
    EXPECT_TRUE(read_header_pairs({{"x", "tab\tand \xC3\xA9"}}, true));
}

TEST(UpdaterBundle, TheSlotNamesTheKind) {
    // The slot in this test build reports NSIS.
    EXPECT_EQ(bundle_kind(), BundleKind::Nsis);
    for (const BundleKind kind :
         {BundleKind::Deb, BundleKind::Rpm, BundleKind::AppImage, BundleKind::Msi, BundleKind::Nsis}) {
        SCOPED_TRACE(std::string(bundle_kind_name(kind)));
        // Every marker has the fixed size kBundleMarkerSize, and bundle_kind_of_slot maps each
        // marker back to its own kind.
        const std::string marker = bundle_marker(kind);
        EXPECT_EQ(marker.size(), kBundleMarkerSize);
        EXPECT_EQ(bundle_kind_of_slot(marker), kind);
    }
    EXPECT_EQ(bundle_marker(BundleKind::Nsis), "__BREVIX_BUNDLE_NSIS_______");
    // A slot made only of underscores names no kind.
    EXPECT_EQ(bundle_kind_of_slot(std::string(kBundleMarkerSize, '_')), BundleKind::Unknown);
    EXPECT_EQ(bundle_kind_name(BundleKind::Unknown), "unknown");
}

}  // namespace
}  // namespace brevix::shell::facilities

// The order in which the check asks its endpoints and which answer wins, and
// the download's progress messages, over a scripted server.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json_string.hpp"
#include "shell/facilities/updater_check.hpp"

namespace brevix::shell::facilities {
namespace {

#include "updater_signature_fixtures.inc"

// One scripted reply. A transport_error makes the request itself fail. Otherwise the status,
// headers and body pieces are served, and read_error replaces the empty end-of-body once the
// pieces run out.
struct Answer {
    std::optional<std::string> transport_error;
    std::uint16_t status = 200;
    HeaderList headers;
    std::vector<std::string> pieces;
    std::optional<std::string> read_error;  // after the pieces
};

// Shared by the fixture and every ScriptedClient it makes. Each get appends to asked and headers,
// and each client creation appends to options, so a test can check what was requested and in what
// order.
struct Script {
    std::map<std::string, Answer> answers;  // by URL
    std::vector<std::string> asked;
    std::vector<HeaderList> headers;
    std::vector<HttpClientOptions> options;
};

// Serves one Answer. read_piece returns one piece per call, then either the scripted read error or
// an empty Bytes, which marks the end of the body.
class ScriptedResponse final : public HttpResponse {
public:
    explicit ScriptedResponse(Answer answer) : m_answer(std::move(answer)) {}
    std::uint16_t status() const override { return m_answer.status; }
    // Compares names exactly, case included, and returns the first match, so a scripted header
    // must be spelled as the code under test asks for it.
    std::optional<std::string> header(std::string_view name) const override {
        for (const auto& [key, value] : m_answer.headers) {
            if (key == name) return value;
        }
        return std::nullopt;
    }
    Result<Bytes> read_piece() override {
        if (m_next < m_answer.pieces.size()) {
            const std::string& piece = m_answer.pieces[m_next++];
            return Bytes(piece.begin(), piece.end());
        }
        if (m_answer.read_error) return Error{*m_answer.read_error};
        return Bytes{};
    }

private:
    Answer m_answer;
    std::size_t m_next = 0;
};

class ScriptedClient final : public HttpClient {
public:
    explicit ScriptedClient(Script& script) : m_script(script) {}
    // Records the URL and headers before looking up the answer, so a request to an unscripted URL
    // still shows up in asked and then fails as an unknown host.
    Result<std::unique_ptr<HttpResponse>> get(const base::Url& url, const HeaderList& headers) override {
        m_script.asked.push_back(url.href());
        m_script.headers.push_back(headers);
        const auto found = m_script.answers.find(url.href());
        if (found == m_script.answers.end()) return Error{"no such host: " + url.href()};
        if (found->second.transport_error) return Error{*found->second.transport_error};
        // Each request gets its own ScriptedResponse built from the stored Answer, so its pieces
        // are read from the first one.
        return std::unique_ptr<HttpResponse>(new ScriptedResponse(found->second));
    }

private:
    Script& m_script;
};

// Status 200 with no headers and the whole body in one piece.
Answer json(std::string body) {
    Answer answer;
    answer.pieces = {std::move(body)};
    return answer;
}

// An answer with only a status code and an empty body.
Answer status(std::uint16_t code) {
    Answer answer;
    answer.status = code;
    return answer;
}

// A manifest for 0.2.3 with only the windows-x86_64-nsis platform, whose signature text comes from
// kFixtureSignatureVersion. The fractional seconds in pub_date appear reformatted in the answer.
const std::string kManifest =
    R"({"version":"0.2.3","notes":"Fixes","pub_date":"2024-05-01T10:00:00.250+02:00","platforms":{)"
    R"("windows-x86_64-nsis":{"url":"https://dl.example/Brevix-0.2.3.exe","signature":")" +
    std::string(kFixtureSignatureVersion) + R"("}}})";

// Two endpoints, current version 0.2.2, an Nsis bundle and a program path with a parent folder, so
// a check gets as far as the network. make_client logs each client's options and returns a
// ScriptedClient over m_script.
class UpdaterCheck : public ::testing::Test {
protected:
    UpdaterCheck() {
        m_defaults.settings.pubkey = std::string(kFixturePublicKey);
        endpoints({"https://a.example/latest.json", "https://b.example/latest.json"});
        m_environment.current_version = "0.2.2";
        m_environment.product_name = "Brevix";
        m_environment.program_path = std::filesystem::path("/opt/brevix/brevix.exe");
        m_environment.program_arguments = {"/opt/brevix/brevix.exe"};
        m_environment.bundle_kind = BundleKind::Nsis;
        m_environment.make_client =
            [this](const HttpClientOptions& options) -> Result<std::unique_ptr<HttpClient>> {
            m_script.options.push_back(options);
            return std::unique_ptr<HttpClient>(new ScriptedClient(m_script));
        };
    }

    // Replaces the whole endpoint list; the parse result is dereferenced, so every address a test
    // passes must parse.
    void endpoints(const std::vector<std::string>& addresses) {
        m_defaults.settings.endpoints.clear();
        for (const std::string& address : addresses)
            m_defaults.settings.endpoints.push_back(*base::parse_url(address));
    }

    // Runs check_for_update on the fixture's defaults and environment, with default arguments
    // unless a test gives its own.
    Result<std::optional<UpdateRecord>> check(CheckArguments arguments = {}) {
        return check_for_update(m_defaults, arguments, m_environment);
    }

    UpdaterDefaults m_defaults;
    CheckEnvironment m_environment;
    Script m_script;
};

TEST_F(UpdaterCheck, WhichEndpointAnswersAndWhichErrorWins) {
    const std::string a = "https://a.example/latest.json";
    const std::string b = "https://b.example/latest.json";
    Answer unreachable;
    unreachable.transport_error = "error sending request for url (a): operation timed out (os error 12002)";
    struct Case {
        std::string name;
        std::map<std::string, Answer> answers;
        std::vector<std::string> asked;
        std::string outcome;  // "offer", "null" or the error
    };
    // A 204 ends the check at once with no offer. A body that is not JSON ends it too, without
    // asking the next endpoint. A transport error, a status outside 2xx or a manifest missing
    // fields moves on. A status outside 2xx leaves no error of its own, so the last transport or
    // manifest error is reported. The generic message appears only when every endpoint gave such a
    // status.
    const std::vector<Case> cases = {
        {"204 first ends the check", {{a, status(204)}, {b, json(kManifest)}}, {a}, "null"},
        {"204 after a failure", {{a, unreachable}, {b, status(204)}}, {a, b}, "null"},
        {"unreachable then 404", {{a, unreachable}, {b, status(404)}}, {a, b}, *unreachable.transport_error},
        {"500 then a manifest", {{a, status(500)}, {b, json(kManifest)}}, {a, b}, "offer"},
        {"bad manifest then a good one",
         {{a, json(R"({"url":"https://x/"})")}, {b, json(kManifest)}},
         {a, b},
         "offer"},
        {"bad manifest then 404",
         {{a, json(R"({"url":"https://x/"})")}, {b, status(404)}},
         {a, b},
         "missing field `version`"},
        {"body not JSON ends at once",
         {{a, json("<html>")}, {b, json(kManifest)}},
         {a},
         "error decoding response body: "},
        {"every endpoint outside 2xx",
         {{a, status(404)}, {b, status(302)}},
         {a, b},
         "Could not fetch a valid release JSON from the remote"},
        {"the latest failure wins", {{a, unreachable}, {b, json("{}")}}, {a, b}, "missing field `version`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigns over the same Script object, because the clients made by the fixture hold a
        // reference to m_script and the previous case's logs must not carry over.
        m_script = Script{};
        m_script.answers = c.answers;
        Result<std::optional<UpdateRecord>> result = check();
        EXPECT_EQ(m_script.asked, c.asked);
        if (c.outcome == "offer") {
            ASSERT_TRUE(result) << result.error();
            EXPECT_TRUE(result.value().has_value());
        } else if (c.outcome == "null") {
            ASSERT_TRUE(result) << result.error();
            EXPECT_FALSE(result.value().has_value());
        } else {
            ASSERT_FALSE(result);
            // Only the start of the error is compared, because the not-JSON case continues with
            // parser text after the colon.
            EXPECT_EQ(result.error().substr(0, c.outcome.size()), c.outcome);
        }
    }
}

TEST_F(UpdaterCheck, TheOfferAndItsAnswer) {
    m_script.answers["https://a.example/latest.json"] = json(kManifest);
    CheckArguments arguments;
    // Two spellings of one name; the expected headers keep a single lower-case name with the last
    // value, "two".
    arguments.headers = HeaderList{{"X-Token", "one"}, {"x-token", "two"}};
    arguments.proxy = "http://proxy.example:3128";
    arguments.timeout_ms = 1500;
    Result<std::optional<UpdateRecord>> result = check(arguments);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result.value());
    const UpdateRecord& record = *result.value();
    EXPECT_EQ(record.version, "0.2.3");
    EXPECT_EQ(record.download_url.href(), "https://dl.example/Brevix-0.2.3.exe");
    EXPECT_EQ(record.headers, (HeaderList{{"x-token", "two"}}));
    // The timeout reaches the client options, checked below, but the record does not keep it.
    EXPECT_FALSE(record.timeout_ms);
    EXPECT_TRUE(record.restart);
    ASSERT_TRUE(record.proxy);
    // The proxy is stored as a parsed URL, so its href gains a trailing slash.
    EXPECT_EQ(record.proxy->href(), "http://proxy.example:3128/");

    // The request carries the page's headers and the Accept of a check.
    ASSERT_EQ(m_script.headers.size(), 1u);
    EXPECT_EQ(m_script.headers[0], (HeaderList{{"x-token", "two"}, {"accept", "application/json"}}));
    ASSERT_EQ(m_script.options.size(), 1u);
    EXPECT_EQ(m_script.options[0].timeout_ms, 1500u);

    // Builds the reply for request id 7. pub_date is rewritten with .250 shortened to .25, and
    // rawJson is the manifest serialised again by nlohmann::json, not the received text.
    Result<std::string> answer = update_check_result(7, record);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer.value(),
              R"({"rid":7,"currentVersion":"0.2.2","version":"0.2.3","date":"2024-05-01T10:00:00.25+02:00",)"
              R"("body":"Fixes","rawJson":)" +
                  nlohmann::json::parse(kManifest).dump() + "}");
}

// The check keeps the manifest's value, the record copies it and the answer
// writes it and reads it again, each by recursion: a manifest past 127 levels
// (the manifest object is the first) ends the check as an unreadable one
// does, before any of them, and the next endpoint is not asked.
TEST_F(UpdaterCheck, AManifestPast127LevelsEndsTheCheckAndOneAtTheLimitReachesTheAnswer) {
    // Drops the manifest's final brace and adds an "extra" member made of depth-1 nested empty
    // arrays. With the manifest object as level one, depth 127 gives 126 brackets and 127 levels,
    // and json_text_nesting confirms the count.
    const auto nested_manifest = [](std::size_t depth) {
        const std::size_t inner = depth - 1;
        return kManifest.substr(0, kManifest.size() - 1) + R"(,"extra":)" + std::string(inner, '[') +
               std::string(inner, ']') + "}";
    };
    const std::string a = "https://a.example/latest.json";
    const std::string b = "https://b.example/latest.json";
    // 127 is the deepest level accepted and 128 the first refused. 100'000 must fail with the same
    // message as 128.
    for (const std::size_t depth : {127u, 128u, 100'000u}) {
        SCOPED_TRACE(depth);
        const std::string body = nested_manifest(depth);
        ASSERT_EQ(base::json_text_nesting(body), depth);
        m_script = Script{};
        m_script.answers = {{a, json(body)}, {b, json(kManifest)}};
        Result<std::optional<UpdateRecord>> result = check();
        // Only the first endpoint is asked in every case, whether the manifest is accepted or not.
        EXPECT_EQ(m_script.asked, std::vector<std::string>{a});
        if (depth > 127) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(),
                      "error decoding response body: the manifest nests arrays and objects more than 127 "
                      "levels deep");
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        ASSERT_TRUE(result.value());
        Result<std::string> answer = update_check_result(7, *result.value());
        ASSERT_TRUE(answer) << answer.error();
        // At the limit, rawJson in the answer parses back to the same value as the received body.
        EXPECT_EQ(nlohmann::json::parse(answer.value())["rawJson"], nlohmann::json::parse(body));
    }
}

TEST_F(UpdaterCheck, ArgumentsAndSettingsThatEndTheCheck) {
    m_script.answers["https://a.example/latest.json"] = json(kManifest);
    struct Case {
        std::string name;
        CheckArguments arguments;
        std::string error;
    };
    // The rows fill CheckArguments by position: headers first, proxy third, target fourth. A
    // target that names no key in platforms fails on that name alone, without the fallback list
    // used when no target is given.
    const std::vector<Case> cases = {
        {"header name", {HeaderList{{"bad name", "v"}}, {}, {}, {}}, "invalid HTTP header name"},
        {"header value", {HeaderList{{"x", "a\nb"}}, {}, {}, {}}, "failed to parse header value"},
        {"proxy", {{}, {}, std::string("not a url"), {}}, "invalid URL `not a url`"},
        {"target",
         {{}, {}, {}, std::string("windows-x86_64")},
         "the platform `windows-x86_64` was not found in the response `platforms` object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<std::optional<UpdateRecord>> result = check(c.arguments);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }

    // A program path with no parent folder fails even though the endpoint would answer; the error
    // names the extract path of the updater package.
    m_environment.program_path = std::filesystem::path("brevix.exe");
    Result<std::optional<UpdateRecord>> no_parent = check();
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error(), "Failed to determine updater package extract path.");

    // An empty endpoint list has its own error.
    endpoints({});
    Result<std::optional<UpdateRecord>> none = check();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Updater does not have any endpoints set.");
}

// The scripted URL matches only when target, arch, current version and bundle kind are all put in
// place as shown.
TEST_F(UpdaterCheck, PlaceholdersTargetAndTheOwnAcceptHeader) {
    endpoints({"https://a.example/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}"});
    m_script.answers["https://a.example/windows-x86_64-nsis/x86_64/0.2.2?kind=nsis"] = json(kManifest);
    CheckArguments arguments;
    arguments.target = "windows-x86_64-nsis";
    arguments.headers = HeaderList{{"Accept", "application/vnd.brevix+json"}};
    Result<std::optional<UpdateRecord>> result = check(arguments);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(m_script.headers.size(), 1u);
    // A given Accept replaces the check's own accept instead of adding a second one, and its name
    // is lower-cased.
    EXPECT_EQ(m_script.headers[0], (HeaderList{{"accept", "application/vnd.brevix+json"}}));
    // The record keeps the page's own Accept, as given.
    EXPECT_EQ(result.value()->headers, (HeaderList{{"accept", "application/vnd.brevix+json"}}));
}

TEST_F(UpdaterCheck, AManifestWithoutUsableEntryFailsEvenWhenNothingIsOffered) {
    m_script.answers["https://a.example/latest.json"] = json(
        R"({"version":"0.2.2","platforms":{"windows-x86_64-msi":{"url":"https://x/","signature":"s"}}})");
    // The version equals the current one, yet the missing platform is still an error. With no
    // target, both fallback keys are tried before anything decides whether to offer.
    Result<std::optional<UpdateRecord>> result = check();
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error(),
        "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
        "response `platforms` object");

    m_script.answers["https://a.example/latest.json"] =
        json(R"({"version":"0.2.1","platforms":{"windows-x86_64":{"url":"https://x/","signature":"s"}}})");
    // An older version under the plain windows-x86_64 key gives no offer; allow_downgrades turns
    // it into one.
    Result<std::optional<UpdateRecord>> older = check();
    ASSERT_TRUE(older);
    EXPECT_FALSE(older.value());
    m_defaults.settings.allow_downgrades = true;
    Result<std::optional<UpdateRecord>> downgrade = check();
    ASSERT_TRUE(downgrade);
    ASSERT_TRUE(downgrade.value());
    EXPECT_EQ(downgrade.value()->download_url.href(), "https://x/");
}

// Downloads a fixed record with the fixture signature and one header, and keeps each progress
// event as its JSON text in m_events.
class UpdaterDownload : public UpdaterCheck {
protected:
    UpdateRecord record() {
        UpdateRecord record;
        record.version = "0.2.3";
        record.download_url = *base::parse_url("https://dl.example/p.exe");
        record.signature = std::string(kFixtureSignatureVersion);
        record.headers = {{"x-check", "1"}};
        return record;
    }
    Result<Bytes> download(const DownloadArguments& arguments = {}) {
        return download_update(record(), arguments, m_defaults, m_environment.make_client,
                               [this](const std::string& event) { m_events.push_back(event); });
    }
    std::vector<std::string> m_events;
};

TEST_F(UpdaterDownload, ProgressMessagesInOrder) {
    const std::string package(kFixturePackage);
    Answer with_length;
    with_length.headers = {{"content-length", std::to_string(package.size())}};
    // Two pieces give two Progress events, each carrying its piece's length, between Started with
    // the parsed content-length and Finished.
    with_length.pieces = {package.substr(0, 5), package.substr(5)};
    m_script.answers["https://dl.example/p.exe"] = with_length;
    Result<Bytes> bytes = download();
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(std::string(bytes.value().begin(), bytes.value().end()), package);
    EXPECT_EQ(m_events,
              (std::vector<std::string>{
                  R"({"event":"Started","data":{"contentLength":)" + std::to_string(package.size()) + "}}",
                  R"({"event":"Progress","data":{"chunkLength":5}})",
                  R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(package.size() - 5) + "}}",
                  R"({"event":"Finished"})",
              }));
    // The request carries the record's headers followed by an octet-stream accept.
    EXPECT_EQ(m_script.headers[0], (HeaderList{{"x-check", "1"}, {"accept", "application/octet-stream"}}));
}

TEST_F(UpdaterDownload, LengthsThatAreNoNumbersAndEmptyBodies) {
    // Only "+12" is read as a number, so a leading plus is allowed. A trailing space, a minus sign
    // or empty text each give a null contentLength.
    for (const std::string& length :
         {std::string("+12"), std::string("12 "), std::string("-1"), std::string("")}) {
        SCOPED_TRACE(length);
        Answer answer;
        answer.headers = {{"content-length", length}};
        answer.pieces = {std::string(kFixturePackage)};
        m_script.answers["https://dl.example/p.exe"] = answer;
        m_events.clear();
        ASSERT_TRUE(download());
        EXPECT_EQ(m_events.front(), length == "+12" ? R"({"event":"Started","data":{"contentLength":12}})"
                                                    : R"({"event":"Started","data":{"contentLength":null}})");
    }

    // An empty body sends neither Started nor Progress, only Finished, and then fails the
    // signature check, so Finished comes before the verification result.
    m_script.answers["https://dl.example/p.exe"] = json("");
    m_script.answers["https://dl.example/p.exe"].pieces.clear();
    m_events.clear();
    Result<Bytes> empty = download();
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "The signature verification failed");
    EXPECT_EQ(m_events, (std::vector<std::string>{R"({"event":"Finished"})"}));
}

TEST_F(UpdaterDownload, FailuresSendNoFinish) {
    m_script.answers["https://dl.example/p.exe"] = status(404);
    Result<Bytes> missing = download();
    ASSERT_FALSE(missing);
    // A status outside 2xx fails before any event is sent, and the error adds the reason phrase to
    // the code.
    EXPECT_EQ(missing.error(), "`Download request failed with status: 404 Not Found`");
    EXPECT_TRUE(m_events.empty());

    Answer broken;
    broken.pieces = {"MZ"};
    broken.read_error = "error reading a response body";
    m_script.answers["https://dl.example/p.exe"] = broken;
    Result<Bytes> cut = download();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "error reading a response body");
    // A read error after one piece leaves Started and one Progress but no Finished.
    EXPECT_EQ(m_events.size(), 2u);  // Started and one Progress

    // A body that reads fully but does not match the signature still ends with Finished.
    m_script.answers["https://dl.example/p.exe"] = json("MZ something else");
    m_events.clear();
    Result<Bytes> forged = download();
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error(), "The signature verification failed");
    EXPECT_EQ(m_events.back(), R"({"event":"Finished"})");
}

TEST_F(UpdaterDownload, GivenHeadersReplaceTheChecksAndKeepEveryPair) {
    m_script.answers["https://dl.example/p.exe"] = json(std::string(kFixturePackage));
    DownloadArguments arguments;
    // The given headers replace the record's x-check entirely. Both x-a pairs are kept and
    // lower-cased, and the given Accept stands in for the default one.
    arguments.headers = HeaderList{{"X-A", "1"}, {"x-a", "2"}, {"Accept", "*/*"}};
    arguments.timeout_ms = 10;
    ASSERT_TRUE(download(arguments));
    EXPECT_EQ(m_script.headers[0], (HeaderList{{"x-a", "1"}, {"x-a", "2"}, {"accept", "*/*"}}));
    EXPECT_EQ(m_script.options[0].timeout_ms, 10u);
    // A code with no known reason gets a placeholder text after the number.
    EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace brevix::shell::facilities

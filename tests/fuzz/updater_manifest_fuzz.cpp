// Reads arbitrary bytes as an update server's answer, through the whole
// check: the manifest, its version and publication date, the platform entry
// and the offer's answer to the page. Whatever is offered must be answerable,
// its version and date must read back to themselves, and the two version
// rules must agree: what is newer is different.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "shell/facilities/updater_check.hpp"

namespace {

using namespace brevix;
using namespace brevix::shell::facilities;
using brevix::shell::Result;

// One answer with the body in one piece, and a server that gives it to
// every request.
class BodyResponse final : public HttpResponse {
public:
    explicit BodyResponse(std::string_view body) : m_body(body) {}
    std::uint16_t status() const override { return 200; }
    std::optional<std::string> header(std::string_view) const override { return std::nullopt; }
    Result<shell::Bytes> read_piece() override {
        const std::string_view piece = m_body;
        m_body = {};
        return shell::Bytes(piece.begin(), piece.end());
    }

private:
    std::string_view m_body;
};

class BodyClient final : public HttpClient {
public:
    explicit BodyClient(std::string_view body) : m_body(body) {}
    Result<std::unique_ptr<HttpResponse>> get(const base::Url&, const shell::HeaderList&) override {
        return std::unique_ptr<HttpResponse>(new BodyResponse(m_body));
    }

private:
    std::string_view m_body;
};

Result<std::optional<UpdateRecord>> check(std::string_view body, VersionRule rule) {
    UpdaterDefaults defaults;
    defaults.settings.endpoints.push_back(*base::parse_url("https://updates.brevix.example/latest.json"));
    defaults.version_rule = rule;
    CheckEnvironment environment;
    environment.current_version = "0.2.2";
    environment.product_name = "Brevix";
    environment.program_path = std::filesystem::path("/opt/brevix/brevix.exe");
    environment.program_arguments = {"/opt/brevix/brevix.exe"};
    environment.bundle_kind = BundleKind::Nsis;
    environment.make_client = [body](const HttpClientOptions&) -> Result<std::unique_ptr<HttpClient>> {
        return std::unique_ptr<HttpClient>(new BodyClient(body));
    };
    return check_for_update(defaults, CheckArguments{}, environment);
}

void check_date_round_trip(std::string_view input, const DateTime& date) {
    const std::optional<std::string> text = format_rfc3339(date);
    if (!text) fuzz::fail("a date that reads does not format", input);
    const Result<DateTime> again = parse_rfc3339(*text);
    if (!again || !(again.value() == date)) fuzz::fail("a formatted date does not read back", input, *text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const Result<DateTime> date = parse_rfc3339(input)) check_date_round_trip(input, date.value());

    if (const Result<ManifestJson> json = parse_manifest_json(input)) {
        if (const Result<UpdateManifest> manifest = read_update_manifest(json.value())) {
            const base::Version& version = manifest.value().version;
            const std::string text = base::to_string(version);
            const base::VersionParse again = base::parse_version(text);
            if (!again || !(again.value() == version)) fuzz::fail("version does not read back", input, text);
            if (manifest.value().pub_date) check_date_round_trip(input, *manifest.value().pub_date);
        }
    }

    const auto newer = check(input, VersionRule::NewerVersion);
    const auto different = check(input, VersionRule::AnyDifference);
    if (newer.ok() != different.ok()) fuzz::fail("the rules disagree on failing", input);
    if (!newer) return 0;
    if (newer.value().has_value() && !different.value().has_value())
        fuzz::fail("newer but not different", input);
    if (!different.value().has_value()) return 0;

    const Result<std::string> answer = update_check_result(1, *different.value());
    if (!answer) fuzz::fail("an offer has no answer", input, answer.error());
    if (!nlohmann::json::accept(answer.value())) fuzz::fail("the answer is not JSON", input, answer.value());
    return 0;
}

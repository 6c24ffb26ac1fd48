/*
 * Asks the configured endpoints in turn for an update manifest, turns the first readable one into
 * an offer when the version rule allows it, renders a stored offer as the page's "check" answer,
 * and fetches an offer's package. check_for_update lays the page's headers, proxy and target over
 * the set-up defaults and stores the merged headers and proxy in the UpdateRecord. download_update
 * later reuses them, unless the page gives new headers, and hands back the bytes only after the
 * signature check passes.
 */
#include "shell/facilities/updater_check.hpp"

#include "shell/facilities/updater_signature.hpp"

namespace brevix::shell::facilities {

namespace {

constexpr std::string_view kArch = "x86_64";
constexpr std::string_view kDefaultTarget = "windows";

std::string body_decoding_error(std::string_view reason) {
    return "error decoding response body: " + std::string(reason);
}

}  // namespace

// Without a windows section the offer installs in Passive mode.
context::InstallMode UpdaterDefaults::install_mode() const {
    return settings.windows ? settings.windows->install_mode : context::InstallMode::Passive;
}

// Without a windows section no extra installer arguments are passed.
std::vector<std::string> UpdaterDefaults::installer_args() const {
    return settings.windows ? settings.windows->installer_args : std::vector<std::string>{};
}

Result<std::optional<UpdateRecord>> check_for_update(const UpdaterDefaults& defaults,
                                                     const CheckArguments& arguments,
                                                     const CheckEnvironment& environment) {
    HeaderList headers = defaults.headers;
    std::optional<std::string> target = defaults.target;
    // An explicit version rule wins; otherwise allow_downgrades chooses AnyDifference, so an older
    // manifest version is offered as well, and its absence chooses NewerVersion.
    const VersionRule rule = defaults.version_rule.value_or(
        defaults.settings.allow_downgrades ? VersionRule::AnyDifference : VersionRule::NewerVersion);

    if (arguments.headers) {
        // A page header replaces a default header whose name matches exactly as parse_header
        // returns it; any other name is appended. Example: defaults [("x-a","1")] and page
        // ("x-a","2"), ("x-b","3") give [("x-a","2"), ("x-b","3")].
        for (const auto& [name, value] : *arguments.headers) {
            Result<std::pair<std::string, std::string>> header = parse_header(name, value);
            if (!header) return Error{header.error()};
            const auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& present) {
                return present.first == header.value().first;
            });
            if (same != headers.end()) {
                same->second = std::move(header.value().second);
            } else {
                headers.push_back(std::move(header).value());
            }
        }
    }
    std::optional<base::Url> proxy;
    if (arguments.proxy) {
        // A proxy that is no URL fails the check before any request is sent.
        proxy = base::parse_url(*arguments.proxy);
        if (!proxy) return Error{invalid_url_message(*arguments.proxy)};
    }
    if (arguments.target) target = arguments.target;

    // The endpoints are validated only after the page's arguments, so a bad argument is reported
    // first.
    if (std::optional<std::string> error = context::updater_endpoints_error(defaults.settings)) {
        return Error{std::move(*error)};
    }
    // The program path must be known and must have a parent folder, or the check fails before any
    // network traffic.
    if (!environment.program_path) return Error{environment.program_path.error()};
    if (!environment.program_path.value().has_parent_path()) return Error{std::string(kNoExtractPathMessage)};

    // The Accept header goes only into this copy, so the record keeps the headers as the page gave
    // them.
    HeaderList request_headers = headers;
    if (!has_header(request_headers, "accept")) request_headers.emplace_back("accept", "application/json");

    // Without a target from the page or the defaults, "windows" fills the placeholder; the
    // architecture placeholder is always x86_64.
    const PlaceholderValues placeholders{
        .current_version = encode_version_placeholder(environment.current_version),
        .target = target.value_or(std::string(kDefaultTarget)),
        .arch = std::string(kArch),
        .bundle_type = std::string(bundle_kind_name(environment.bundle_kind)),
    };
    HttpClientOptions options{
        .accept_invalid_certs = defaults.settings.dangerous_accept_invalid_certs,
        .accept_invalid_hostnames = defaults.settings.dangerous_accept_invalid_hostnames,
        .timeout_ms = arguments.timeout_ms,
        .proxy = proxy};

    std::optional<std::string> remembered;
    std::optional<UpdateManifest> manifest;
    nlohmann::json raw_json;
    // Endpoints are tried in order. A transport failure or an unreadable manifest is remembered
    // and the next endpoint is tried; a non-2xx status is skipped without touching what is
    // remembered. A 204 ends the check with no offer, and an unreadable body or invalid JSON fails
    // the whole check at once.
    for (const base::Url& endpoint : defaults.settings.endpoints) {
        const std::string address = fill_placeholders(endpoint.href(), placeholders);
        std::optional<base::Url> url = base::parse_url(address);
        if (!url) return Error{invalid_url_message(address)};

        Result<std::unique_ptr<HttpClient>> client = environment.make_client(options);
        if (!client) return Error{client.error()};
        Result<std::unique_ptr<HttpResponse>> response = client.value()->get(*url, request_headers);
        if (!response) {
            remembered = response.error();
            continue;
        }
        HttpResponse& answer = *response.value();
        if (answer.status() < 200 || answer.status() > 299) continue;
        // 204 is tested after the 2xx range check, so it is the only status that means "no update"
        // rather than "try the next endpoint".
        if (answer.status() == 204) return std::optional<UpdateRecord>{};

        Result<Bytes> body = read_whole_body(answer);
        if (!body) return Error{body.error()};
        Result<ManifestJson> json = parse_manifest_json(
            std::string_view(reinterpret_cast<const char*>(body.value().data()), body.value().size()));
        if (!json) return Error{body_decoding_error(json.error())};
        Result<UpdateManifest> read = read_update_manifest(json.value());
        if (!read) {
            remembered = read.error();
            continue;
        }
        // A readable manifest clears the earlier failures, so one good endpoint makes the earlier
        // errors irrelevant.
        remembered.reset();
        manifest = std::move(read).value();
        raw_json = std::move(json.value().value);
        break;
    }
    // Example: A fails in transport and B answers 500, so A's error is returned. If every endpoint
    // answers non-2xx, nothing is remembered and the no-valid-release message is returned.
    if (remembered) return Error{std::move(*remembered)};
    if (!manifest) return Error{std::string(kNoValidReleaseMessage)};

    const base::VersionParse running = base::parse_version(environment.current_version);
    if (!running) return Error{running.error()};
    // The manifest version must parse before this call; only the running version can fail here.
    const bool offered = is_update_offered(rule, manifest->version, running.value());
    // The entry is chosen even when nothing is offered, so a manifest without
    // a usable entry fails either way.
    Result<PlatformEntry> entry = choose_platform(*manifest, target, environment.bundle_kind);
    if (!entry) return Error{entry.error()};
    if (!offered) return std::optional<UpdateRecord>{};

    UpdateRecord record;
    record.current_version = environment.current_version;
    record.version = base::to_string(manifest->version);
    record.date = manifest->pub_date;
    record.body = manifest->notes;
    record.download_url = std::move(entry.value().url);
    record.signature = std::move(entry.value().signature);
    record.raw_json = std::move(raw_json);
    record.headers = std::move(headers);
    record.proxy = std::move(proxy);
    // The check's timeout is not carried over, so a download uses its own timeout or none.
    record.timeout_ms = std::nullopt;
    record.restart = true;
    record.product_name = environment.product_name;
    record.install_mode = defaults.install_mode();
    record.installer_args = defaults.installer_args();
    record.program_arguments = environment.program_arguments;
    return std::optional<UpdateRecord>(std::move(record));
}

// The fields are written into an ordered_json so the keys come out in the order the page expects.
Result<std::string> update_check_result(ResourceId rid, const UpdateRecord& record) {
    nlohmann::ordered_json answer;
    answer["rid"] = rid;
    answer["currentVersion"] = record.current_version;
    answer["version"] = record.version;
    if (record.date) {
        std::optional<std::string> date = format_rfc3339(*record.date);
        // A date that cannot be formatted fails the answer instead of being left out.
        if (!date) return Error{std::string(kFormatDateMessage)};
        answer["date"] = std::move(*date);
    } else {
        answer["date"] = nullptr;
    }
    answer["body"] = record.body ? nlohmann::ordered_json(*record.body) : nlohmann::ordered_json(nullptr);
    // Dumping and re-parsing copies the manifest into the ordered type; its keys keep the sorted
    // order that nlohmann::json stores them in.
    answer["rawJson"] = nlohmann::ordered_json::parse(record.raw_json.dump());
    return answer.dump();
}

Result<Bytes> download_update(const UpdateRecord& record, const DownloadArguments& arguments,
                              const UpdaterDefaults& defaults, const HttpClientFactory& make_client,
                              const DownloadEventSink& on_event) {
    HeaderList headers = record.headers;
    if (arguments.headers) {
        // Headers given by the page replace the record's list as a whole; nothing is merged.
        Result<HeaderList> given = read_header_pairs(*arguments.headers, false);
        if (!given) return Error{given.error()};
        headers = std::move(given).value();
    }
    // The page's timeout wins; otherwise the record's timeout applies, which check_for_update
    // leaves empty.
    const std::optional<std::uint64_t> timeout_ms =
        arguments.timeout_ms ? arguments.timeout_ms : record.timeout_ms;
    if (!has_header(headers, "accept")) headers.emplace_back("accept", "application/octet-stream");

    Result<std::unique_ptr<HttpClient>> client = make_client(
        HttpClientOptions{.accept_invalid_certs = defaults.settings.dangerous_accept_invalid_certs,
                          .accept_invalid_hostnames = defaults.settings.dangerous_accept_invalid_hostnames,
                          .timeout_ms = timeout_ms,
                          .proxy = record.proxy});
    if (!client) return Error{client.error()};
    Result<std::unique_ptr<HttpResponse>> response = client.value()->get(record.download_url, headers);
    if (!response) return Error{response.error()};
    HttpResponse& answer = *response.value();
    // Unlike the check, a download has only one URL, so any non-2xx status is a failure.
    if (answer.status() < 200 || answer.status() > 299) {
        return Error{"`Download request failed with status: " + status_with_reason(answer.status()) + "`"};
    }
    std::optional<std::uint64_t> content_length;
    if (std::optional<std::string> header = answer.header("content-length")) {
        content_length = parse_content_length(*header);
    }

    Bytes package;
    bool started = false;
    // Pieces are read until an empty one arrives. Started is sent only before the first non-empty
    // piece, so an empty body yields only Finished. Example: three 100-byte pieces with
    // content-length 300 give Started(300), Progress(100) three times, then Finished.
    for (;;) {
        Result<Bytes> piece = answer.read_piece();
        if (!piece) return Error{piece.error()};
        if (piece.value().empty()) break;
        if (!started) {
            started = true;
            nlohmann::ordered_json event;
            event["event"] = "Started";
            event["data"]["contentLength"] =
                content_length ? nlohmann::ordered_json(*content_length) : nlohmann::ordered_json(nullptr);
            on_event(event.dump());
        }
        nlohmann::ordered_json event;
        event["event"] = "Progress";
        event["data"]["chunkLength"] = piece.value().size();
        on_event(event.dump());
        package.insert(package.end(), piece.value().begin(), piece.value().end());
    }
    on_event(R"({"event":"Finished"})");

    // Verification runs only after the whole body is read and Finished is sent, so the page sees
    // Finished even for a package that then fails the check.
    Result<void> verified = verify_package_signature(
        package, SignatureCheck{
                     .public_key = defaults.settings.pubkey,
                     .signature = record.signature,
                     .announced_version = record.version,
                     .require_signed_version = defaults.settings.require_signed_version,
                 });
    if (!verified) return Error{verified.error()};
    return package;
}

}  // namespace brevix::shell::facilities

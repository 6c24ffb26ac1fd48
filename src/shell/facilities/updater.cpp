/*
 * Serves the page's update commands: check, download, download_and_install and install, each
 * handed to the application's spawn. setup reads the facility settings and registers the shared
 * defaults and the per-webview resource tables that the commands fetch later. A check stores the
 * offered update in the requesting webview's table and answers with JSON built from its id.
 * download either stores the fetched bytes under another id or installs them at once, and install
 * takes both ids back. Any failure, whether a bad argument, a missing resource, a download or an
 * install, rejects the request with the error's text.
 */
#include "shell/facilities/updater.hpp"

#include <memory>
#include <utility>

#include "context/application_context.hpp"
#include "shell/channels.hpp"
#include "shell/facilities/updater_bundle.hpp"
#include "shell/facilities/updater_check.hpp"
#include "shell/resources.hpp"
#include "shell/startup_snapshot.hpp"

namespace brevix::shell::facilities {

namespace {

using Json = nlohmann::json;

// The table is chosen by the request's webview label, so an id is looked up in the table of the
// webview that asks.
ResourceTable& resource_table(const CommandRequest& request) {
    return request.app().state<ResourceTables>().for_webview(request.webview_label());
}

// An unsigned whole number argument that fits the type; absent or null is
// nothing.
template <typename T>
Result<std::optional<T>> optional_unsigned(const CommandRequest& request, std::string_view key) {
    // A failure to read the argument is passed on unchanged; an absent or null key yields an empty
    // optional.
    Result<std::optional<Json>> value = request.optional_arg<Json>(key);
    if (!value) return Error{value.error()};
    if (!value.value()) return std::optional<T>{};
    const Json& number = *value.value();
    // Unsigned values, and signed integers from 0 up, count as whole; -1 and floats such as 3.0
    // are rejected.
    const bool whole =
        number.is_number_unsigned() || (number.is_number_integer() && number.get<std::int64_t>() >= 0);
    // For std::uint64_t the bound can never fail, so only sign and kind decide; for a narrower T,
    // a value above its maximum is refused with the bit count in the message.
    if (!whole || number.get<std::uint64_t>() > std::numeric_limits<T>::max()) {
        return Error{invalid_args_message(key, request.command(),
                                          "invalid value: " + number.dump() +
                                              ", expected an unsigned number of " +
                                              std::to_string(sizeof(T) * 8) + " bits")};
    }
    // The range check above guarantees the conversion keeps the value.
    return std::optional<T>(number.get<T>());
}

Result<ResourceId> resource_id(const CommandRequest& request, std::string_view key) {
    // Unlike the optional numbers, an id is required: absent or null rejects with the missing-key
    // reason.
    Result<std::optional<ResourceId>> id = optional_unsigned<ResourceId>(request, key);
    if (!id) return Error{id.error()};
    if (!id.value())
        return Error{
            invalid_args_message(key, request.command(), missing_key_reason(request.command(), key))};
    return *id.value();
}

Result<std::optional<HeaderList>> header_pairs(const CommandRequest& request) {
    return request.optional_arg<HeaderList>("headers");
}

// Copies the stored update's installer fields into the request the installer needs.
InstallRequest install_request(const UpdateRecord& record) {
    InstallRequest request;
    request.product_name = record.product_name;
    request.version = record.version;
    request.mode = record.install_mode;
    request.installer_args = record.installer_args;
    request.restart = record.restart;
    // The first stored argument is skipped: {"app.exe", "--x"} gives {"--x"}, and an empty list
    // gives none.
    if (!record.program_arguments.empty()) {
        request.program_arguments.assign(record.program_arguments.begin() + 1,
                                         record.program_arguments.end());
    }
    return request;
}

}  // namespace

// Default options: no overrides, and the HTTP client maker filled in by the other constructor.
UpdaterFacility::UpdaterFacility() : UpdaterFacility(Options{}) {}

UpdaterFacility::UpdaterFacility(Options options) : m_options(std::move(options)) {
    // After construction make_client is never empty, so check and download can call it without
    // testing.
    if (!m_options.make_client) m_options.make_client = make_http_client;
}

Result<void> UpdaterFacility::setup(const AppHandle& app, const nlohmann::json& settings) {
    context::ReadResult<context::UpdaterSettings> read = context::read_updater_settings(settings);
    // Settings that fail to read stop setup with an error naming this facility.
    if (!read) return Error{context::facility_settings_error(kUpdaterFacilityName, read.error())};
    // The defaults are shared, so every command's state lookup sees the same settings.
    auto defaults = std::make_shared<UpdaterDefaults>();
    defaults->settings = std::move(read.value());
    // The start-up routine gives no key override and no extra installer
    // arguments; a later registration keeps the first.
    (void)app.state_registry().manage(std::move(defaults));
    (void)app.state_registry().manage(std::make_shared<ResourceTables>());
    return {};
}

bool UpdaterFacility::handle(std::string_view command, CommandRequest& request) {
    // Each task copies the request and captures this, so the facility must outlive its spawned
    // work; any other command returns false and stays unhandled here.
    if (command == "check") {
        request.app().spawn([this, request] { check(request); });
    } else if (command == "download") {
        request.app().spawn([this, request] { download(request, false); });
    } else if (command == "download_and_install") {
        request.app().spawn([this, request] { download(request, true); });
    } else if (command == "install") {
        request.app().spawn([this, request] { install(request); });
    } else {
        return false;
    }
    return true;
}

void UpdaterFacility::check(const CommandRequest& request) const {
    Result<UpdaterDefaults*> defaults = request.state<UpdaterDefaults>();
    // Without the defaults registered by setup there is nothing to check against.
    if (!defaults) return (void)request.reject(defaults.error());

    // Arguments are read in order, and the first bad one rejects the request before the rest are
    // read.
    CheckArguments arguments;
    Result<std::optional<HeaderList>> headers = header_pairs(request);
    if (!headers) return (void)request.reject(headers.error());
    arguments.headers = std::move(headers).value();
    Result<std::optional<std::uint64_t>> timeout = optional_unsigned<std::uint64_t>(request, "timeout");
    if (!timeout) return (void)request.reject(timeout.error());
    arguments.timeout_ms = timeout.value();
    Result<std::optional<std::string>> proxy = request.optional_arg<std::string>("proxy");
    if (!proxy) return (void)request.reject(proxy.error());
    arguments.proxy = std::move(proxy).value();
    Result<std::optional<std::string>> target = request.optional_arg<std::string>("target");
    if (!target) return (void)request.reject(target.error());
    arguments.target = std::move(target).value();

    const context::ApplicationContext& context = request.app().context();
    CheckEnvironment environment;
    // The installed version and name come from the application's package information.
    environment.current_version = base::to_string(context.package_information.app_version);
    environment.product_name = context.package_information.app_name;
    // Options, when set, replace what the running process reports about itself.
    environment.program_path =
        m_options.program_path ? *m_options.program_path : startup_snapshot().executable;
    environment.program_arguments =
        m_options.program_arguments ? *m_options.program_arguments : startup_snapshot().arguments;
    environment.bundle_kind = m_options.bundle_kind ? *m_options.bundle_kind : bundle_kind();
    environment.make_client = m_options.make_client;

    Result<std::optional<UpdateRecord>> offer = check_for_update(*defaults.value(), arguments, environment);
    if (!offer) return (void)request.reject(offer.error());
    // No update on offer resolves with null, and nothing is stored.
    if (!offer.value()) return (void)request.resolve(nullptr);

    // A date that cannot be written fails the check before anything is stored.
    if (offer.value()->date && !format_rfc3339(*offer.value()->date)) {
        return (void)request.reject(std::string(kFormatDateMessage));
    }
    auto record = std::make_shared<UpdateRecord>(std::move(*offer.value()));
    // The record is stored before the answer is built, because the answer carries its id; if
    // building fails, the id is closed again so the table keeps no record the page never heard of.
    const ResourceId rid = resource_table(request).add(record);
    Result<std::string> answer = update_check_result(rid, *record);
    if (!answer) {
        (void)resource_table(request).close(rid);
        return (void)request.reject(answer.error());
    }
    request.resolve_json_text(std::move(answer).value());
}

// then_install is false for download and true for download_and_install.
void UpdaterFacility::download(const CommandRequest& request, bool then_install) const {
    Result<UpdaterDefaults*> defaults = request.state<UpdaterDefaults>();
    if (!defaults) return (void)request.reject(defaults.error());
    Result<ResourceId> rid = resource_id(request, "rid");
    if (!rid) return (void)request.reject(rid.error());
    // onEvent is required and names the page channel that receives progress events.
    Result<nlohmann::json> on_event = request.arg("onEvent");
    if (!on_event) return (void)request.reject(on_event.error());
    Result<PageChannel> channel =
        PageChannel::from_argument(on_event.value(), request.app(), request.webview_label());
    if (!channel) return (void)request.reject(channel.error());

    Result<std::shared_ptr<UpdateRecord>> stored = resource_table(request).get<UpdateRecord>(rid.value());
    if (!stored) return (void)request.reject(stored.error());
    // A copy, so a restart override below changes this install only and leaves the stored record
    // as it was.
    UpdateRecord record = *stored.value();

    DownloadArguments arguments;
    Result<std::optional<HeaderList>> headers = header_pairs(request);
    if (!headers) return (void)request.reject(headers.error());
    arguments.headers = std::move(headers).value();
    Result<std::optional<std::uint64_t>> timeout = optional_unsigned<std::uint64_t>(request, "timeout");
    if (!timeout) return (void)request.reject(timeout.error());
    arguments.timeout_ms = timeout.value();
    if (then_install) {
        Result<std::optional<bool>> restart = request.optional_arg<bool>("restartAfterInstall");
        if (!restart) return (void)request.reject(restart.error());
        // Only a restartAfterInstall that is present replaces the record's restart flag.
        if (restart.value()) record.restart = *restart.value();
    }

    // A message the page cannot be sent is dropped; the download goes on.
    const PageChannel& events = channel.value();
    // The channel is captured by reference and used only while download_update runs.
    Result<Bytes> package =
        download_update(record, arguments, *defaults.value(), m_options.make_client,
                        [&events](const std::string& event) { (void)events.send_json_text(event); });
    if (!package) return (void)request.reject(package.error());

    if (!then_install) {
        // Downloaded bytes become a new resource, and the page gets its id to pass to install
        // later.
        auto downloaded = std::make_shared<DownloadedPackage>();
        downloaded->bytes = std::move(package).value();
        request.resolve(resource_table(request).add(std::move(downloaded)));
        return;
    }
    // With then_install the bytes go straight to the installer and are never stored.
    Result<void> installed =
        install_package(package.value(), install_request(record), install_platform(request.app()));
    if (!installed) return (void)request.reject(installed.error());
    request.resolve(nullptr);
}

InstallPlatform UpdaterFacility::install_platform(const AppHandle& app) const {
    // An injected platform replaces the default one entirely, cleanup included.
    if (m_options.install_platform) return m_options.install_platform(app);
    // The default platform runs the optional cleanup_before_exit with the app before exiting; the
    // lambda holds this and a copy of app.
    return default_install_platform([this, app] {
        if (m_options.cleanup_before_exit) m_options.cleanup_before_exit(app);
    });
}

void UpdaterFacility::install(const CommandRequest& request) const {
    // Both ids are required and read before either is looked up; a missing or wrong-typed resource
    // rejects.
    Result<ResourceId> update_rid = resource_id(request, "updateRid");
    if (!update_rid) return (void)request.reject(update_rid.error());
    Result<ResourceId> bytes_rid = resource_id(request, "bytesRid");
    if (!bytes_rid) return (void)request.reject(bytes_rid.error());
    Result<std::optional<bool>> restart = request.optional_arg<bool>("restartAfterInstall");
    if (!restart) return (void)request.reject(restart.error());

    Result<std::shared_ptr<UpdateRecord>> stored =
        resource_table(request).get<UpdateRecord>(update_rid.value());
    if (!stored) return (void)request.reject(stored.error());
    Result<std::shared_ptr<DownloadedPackage>> package =
        resource_table(request).get<DownloadedPackage>(bytes_rid.value());
    if (!package) return (void)request.reject(package.error());

    // Copied for the same reason as in download: the override must not change the stored record.
    UpdateRecord record = *stored.value();
    if (restart.value()) record.restart = *restart.value();
    // The downloaded package stays in the table after installing, since nothing here closes either
    // id.
    Result<void> installed =
        install_package(package.value()->bytes, install_request(record), install_platform(request.app()));
    if (!installed) return (void)request.reject(installed.error());
    request.resolve(nullptr);
}

}  // namespace brevix::shell::facilities

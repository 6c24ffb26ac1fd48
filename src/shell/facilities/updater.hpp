// The updater facility: checks for, downloads and installs signed updates
// on the page's request. Its four commands run on the shell's worker
// threads; the offers and the downloaded packages stay in the calling web
// view's resource table.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/facilities/http_client.hpp"
#include "shell/facilities/updater_install.hpp"
#include "shell/facilities/updater_manifest.hpp"
#include "shell/facility.hpp"

namespace brevix::shell::facilities {

inline constexpr std::string_view kUpdaterFacilityName = "updater";

class UpdaterFacility final : public Facility {
public:
    // What the facility takes from the system; empty members take the
    // program's own. Tests put theirs in.
    struct Options {
        HttpClientFactory make_client;
        // The shell's clean-up before the install ends the process.
        std::function<void(const AppHandle& app)> cleanup_before_exit;
        // Replaces the install's temporary folder, installer start and end.
        std::function<InstallPlatform(const AppHandle& app)> install_platform;
        // As the shell recorded them at start-up.
        std::optional<Result<std::filesystem::path>> program_path;
        std::optional<std::vector<std::string>> program_arguments;
        std::optional<BundleKind> bundle_kind;
    };

    UpdaterFacility();
    explicit UpdaterFacility(Options options);

    [[nodiscard]] std::string_view name() const override { return kUpdaterFacilityName; }

    // Reads the "updater" section; an endpoint that is not https (unless the
    // insecure transport is allowed) or an unreadable section stops the start.
    Result<void> setup(const AppHandle& app, const nlohmann::json& settings) override;

    bool handle(std::string_view command, CommandRequest& request) override;

private:
    void check(const CommandRequest& request) const;
    void download(const CommandRequest& request, bool then_install) const;
    void install(const CommandRequest& request) const;
    [[nodiscard]] InstallPlatform install_platform(const AppHandle& app) const;

    Options m_options;
};

}  // namespace brevix::shell::facilities

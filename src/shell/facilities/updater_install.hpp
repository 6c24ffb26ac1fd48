// Installing a verified package: its kind by its first bytes, the new
// temporary folder it is written to (or a ZIP archive extracted into), the
// installer's command line, and the start of the installer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/facility_settings.hpp"
#include "shell/result.hpp"

namespace brevix::shell::facilities {

enum class PackageKind { Zip, Nsis, Msi };

inline constexpr std::string_view kInvalidPackageMessage = "invalid updater binary format";
inline constexpr std::string_view kNoInstallerInArchiveMessage =
    "binary for the current target not found in the archive";

// Fails with kInvalidPackageMessage.
[[nodiscard]] Result<PackageKind> package_kind(std::span<const std::uint8_t> package);

// Quoting for an NSIS installer's command line.
[[nodiscard]] std::string quote_nsis_argument(std::string_view argument);
// Quoting for an argument inside msiexec's LAUNCHAPPARGS="...".
[[nodiscard]] std::string quote_msi_argument(std::string_view argument);

struct InstallCommand {
    std::filesystem::path file;
    std::string parameters;  // joined by single spaces
};

struct InstallCommandInput {
    PackageKind kind = PackageKind::Nsis;  // Nsis or Msi
    std::filesystem::path installer;
    context::InstallMode mode = context::InstallMode::Passive;
    std::vector<std::string> installer_args;
    bool restart = true;
    // The program's start-up arguments, program path excluded.
    std::vector<std::string> program_arguments;
    // SYSTEMROOT when it is set.
    std::optional<std::filesystem::path> system_root;
};

[[nodiscard]] InstallCommand build_install_command(const InstallCommandInput& input);

// "<product>-<version>-updater-" and six characters of A-Z, a-z and 0-9.
[[nodiscard]] std::string temporary_folder_name(std::string_view product, std::string_view version,
                                                const std::function<std::uint32_t()>& random);

// A path as a failure text shows it: in double quotes, backslashes and
// quotes escaped.
[[nodiscard]] std::string quoted_path(const std::filesystem::path& path);

// A name inside a ZIP archive is extracted only when it stays inside the
// extraction folder: relative, no drive or stream, no ".." component.
[[nodiscard]] bool is_safe_archive_name(std::string_view name);

// Extracts every entry of the archive below `folder`; names that would leave
// it refuse the whole archive before anything is written.
[[nodiscard]] Result<void> extract_zip(std::span<const std::uint8_t> archive,
                                       const std::filesystem::path& folder);

// What the install needs besides the package.
struct InstallRequest {
    std::string product_name;
    std::string version;
    context::InstallMode mode = context::InstallMode::Passive;
    std::vector<std::string> installer_args;
    bool restart = true;
    std::vector<std::string> program_arguments;  // program path excluded
};

// The parts of an install that meet the system. Tests replace them.
struct InstallPlatform {
    std::function<Result<std::filesystem::path>()> temp_dir;
    std::function<std::optional<std::filesystem::path>()> system_root;
    // Runs the shell's clean-up before exit.
    std::function<void()> cleanup_before_exit;
    // Starts the installer; the operating system's error text on failure.
    std::function<Result<void>(const InstallCommand& command)> launch;
    // Ends the process once the installer runs.
    std::function<void()> exit_process;
    std::function<std::uint32_t()> random;
};

// The platform's own: the user's temporary folder, SYSTEMROOT,
// ShellExecuteW and the process's end with exit code 0.
[[nodiscard]] InstallPlatform default_install_platform(std::function<void()> cleanup_before_exit);

// Writes the package to its new folder, starts its installer and ends the
// process. Returns only on failure (or when `exit_process` returns).
[[nodiscard]] Result<void> install_package(std::span<const std::uint8_t> package,
                                           const InstallRequest& request, const InstallPlatform& platform);

namespace detail {

// The file operations of the install; their failures carry the system's
// error text and " (os error N)".
[[nodiscard]] Result<bool> create_new_folder(const std::filesystem::path& path);  // false: exists
[[nodiscard]] Result<void> write_new_file(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> bytes);
void remove_file(const std::filesystem::path& path);
[[nodiscard]] Result<std::filesystem::path> user_temp_dir();
[[nodiscard]] std::optional<std::filesystem::path> system_root_from_environment();
[[nodiscard]] Result<void> launch_installer(const InstallCommand& command);

}  // namespace detail

}  // namespace brevix::shell::facilities

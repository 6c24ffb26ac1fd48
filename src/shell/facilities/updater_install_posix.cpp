// Stand-ins for the native build: the file operations are real, so the
// portable install can be exercised; no installer is ever started here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shell/facilities/updater_install.hpp"

namespace brevix::shell::facilities::detail {

namespace {

// Builds the message from strerror and the number, for example "No such file or directory (os
// error 2)".
std::string errno_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

Result<bool> create_new_folder(const std::filesystem::path& path) {
    // Mode 0700 leaves the folder to its owner. EEXIST becomes false so the caller can try another
    // name.
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno == EEXIST) return false;
    return Error{errno_text(errno)};
}

Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // O_EXCL refuses a path that already exists, so no file is replaced, and O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return Error{errno_text(errno)};
    std::size_t written = 0;
    // write may accept fewer bytes than asked for, so the loop continues from `written`. An
    // interrupted call (EINTR) is retried.
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            // errno is saved before close and unlink can change it, and the partial file is
            // removed.
            const int code = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return Error{errno_text(code)};
        }
        written += static_cast<std::size_t>(count);
    }
    // A failed close also discards the file, since its contents may be incomplete.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(path.c_str());
        return Error{errno_text(code)};
    }
    return {};
}

void remove_file(const std::filesystem::path& path) {
    ::unlink(path.c_str());
}

Result<std::filesystem::path> user_temp_dir() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::temp_directory_path(error);
    if (error) return Error{error.message()};
    return path;
}

std::optional<std::filesystem::path> system_root_from_environment() {
    const char* value = std::getenv("SYSTEMROOT");
    if (value == nullptr) return std::nullopt;
    return std::filesystem::path(value);
}

// Always fails with the ENOEXEC text, so install_package reports a failure after the package has
// been written.
Result<void> launch_installer(const InstallCommand&) {
    return Error{errno_text(ENOEXEC)};
}

}  // namespace brevix::shell::facilities::detail

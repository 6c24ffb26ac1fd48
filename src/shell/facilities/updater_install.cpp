/*
 * Turns a downloaded package into a running installer. It detects the package's kind from its
 * first bytes and creates a fresh temporary folder. A plain installer is written into that folder,
 * while a Zip archive is extracted there and its first top-level .exe or .msi becomes the
 * installer. It then builds the msiexec or NSIS command line, launches it and ends the process.
 * Zip archives are read from memory through minizip callbacks over a MemoryStream, and every entry
 * name is checked before anything is written. InstallPlatform supplies the temporary folder,
 * system root, launcher, exit and random source; default_install_platform supplies the real ones.
 */
#include "shell/facilities/updater_install.hpp"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>

#include "shell/event_loop.hpp"

namespace brevix::shell::facilities {

namespace {

// Upper bound on the attempts to find a temporary folder name that is not yet taken.
constexpr std::uint32_t kTemporaryFolderTries = 65'536;

// Data shorter than the prefix never matches.
bool starts_with_bytes(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// The path's UTF-8 form is copied byte for byte into a plain string.
std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Parts are joined with single blanks and no quoting, so callers quote each part first.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

// --- ZIP archives read from memory ---

struct MemoryStream {
    // The archive bytes are not owned here and must outlive the zip handle that reads them.
    std::span<const std::uint8_t> data;
    // Offset of the next read; seeks move it and reads advance it.
    ZPOS64_T position = 0;
};

extern "C" {

// Returns the opaque pointer, i.e. the MemoryStream given in extract_zip, so minizip passes it as
// the stream to every other callback; the name and mode are ignored.
voidpf ZCALLBACK memory_open(voidpf opaque, const void*, int) {
    return opaque;
}

// Copies at most what remains, and a position past the end yields zero bytes. Example: with 10
// bytes at position 8, a request for 5 copies 2 and moves the position to 10.
uLong ZCALLBACK memory_read(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* memory = static_cast<MemoryStream*>(stream);
    const ZPOS64_T available =
        memory->data.size() - std::min<ZPOS64_T>(memory->position, memory->data.size());
    const auto count = static_cast<uLong>(std::min<ZPOS64_T>(available, size));
    if (count > 0) std::memcpy(buffer, memory->data.data() + memory->position, count);
    memory->position += count;
    return count;
}

// The archive is read-only, so every write reports zero bytes.
uLong ZCALLBACK memory_write(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK memory_tell(voidpf, voidpf stream) {
    return static_cast<MemoryStream*>(stream)->position;
}

// Rejects any target past the end and leaves the position unchanged. The comparison base > size -
// offset avoids overflow. Example: size 100, SEEK_CUR at 90, offset 20 gives 90 > 80, so -1 is
// returned.
long ZCALLBACK memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* memory = static_cast<MemoryStream*>(stream);
    ZPOS64_T base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            base = 0;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            base = memory->position;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            base = memory->data.size();
            break;
        default:
            return -1;
    }
    if (offset > memory->data.size() || base > memory->data.size() - offset) return -1;
    memory->position = base + offset;
    return 0;
}

// Nothing to release, since the memory belongs to the caller.
int ZCALLBACK memory_close(voidpf, voidpf) {
    return 0;
}

int ZCALLBACK memory_error(voidpf, voidpf) {
    return 0;
}

}  // extern "C"

// Closes the minizip handle when a UniqueZip leaves scope, on every return path of extract_zip.
struct ZipCloser {
    void operator()(void* file) const { unzClose(file); }
};
using UniqueZip = std::unique_ptr<void, ZipCloser>;

std::string archive_error(std::string_view what, int code) {
    return "invalid Zip archive: " + std::string(what) + " (minizip error " + std::to_string(code) + ")";
}

// The names of all entries, in archive order.
Result<std::vector<std::string>> entry_names(unzFile zip) {
    std::vector<std::string> names;
    int status = unzGoToFirstFile(zip);
    while (status == UNZ_OK) {
        unz_file_info64 info{};
        status = unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        if (status != UNZ_OK) break;
        std::string name(info.size_filename, '\0');
        status = unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                         nullptr, 0);
        if (status != UNZ_OK) break;
        names.push_back(std::move(name));
        status = unzGoToNextFile(zip);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE)
        return Error{archive_error("the entry list cannot be read", status)};
    return names;
}

// The name is split on both separators, and empty and "." components are dropped. A trailing
// separator marks a folder. Example: "bin//./app.exe" becomes folder/bin/app.exe.
Result<void> extract_current(unzFile zip, const std::string& name, const std::filesystem::path& folder) {
    std::filesystem::path target = folder;
    std::string component;
    for (const char c : name) {
        if (c == '/' || c == '\\') {
            if (!component.empty() && component != ".") target /= path_from_utf8(component);
            component.clear();
        } else {
            component += c;
        }
    }
    const bool is_folder = component.empty();
    if (!is_folder && component != ".") target /= path_from_utf8(component);

    std::error_code error;
    // Missing parent folders are created before the entry's file is opened.
    std::filesystem::create_directories(is_folder ? target : target.parent_path(), error);
    if (error) return Error{error.message() + " at path " + quoted_path(target)};
    if (is_folder) return {};

    if (const int status = unzOpenCurrentFile(zip); status != UNZ_OK) {
        return Error{archive_error("the entry `" + name + "` cannot be opened", status)};
    }
    // An existing file of the same name is overwritten.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
        unzCloseCurrentFile(zip);
        return Error{"the file cannot be created at path " + quoted_path(target)};
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const int count = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (count < 0) {
            unzCloseCurrentFile(zip);
            return Error{archive_error("the entry `" + name + "` cannot be read", count)};
        }
        // A read of zero bytes marks the end of the entry.
        if (count == 0) break;
        out.write(buffer.data(), count);
    }
    // The file is closed before the CRC check; a failed write or close shows in the stream state,
    // which is tested afterwards.
    out.close();
    // Closing checks the entry's CRC against what was read.
    if (const int status = unzCloseCurrentFile(zip); status != UNZ_OK) {
        return Error{archive_error("the entry `" + name + "` is damaged", status)};
    }
    // A damaged entry is reported before a write failure, and the partial file is left in place.
    if (!out) return Error{"the file cannot be written at path " + quoted_path(target)};
    return {};
}

// Guards the one random engine that all threads share through default_install_platform.
std::mutex g_random_mutex;

}  // namespace

// Compares the first bytes with fixed signatures: four for Zip, one for NSIS and one for MSI,
// tried in that order. Anything else, including an empty package, is an error.
Result<PackageKind> package_kind(std::span<const std::uint8_t> package) {
    if (starts_with_bytes(package, {0x50, 0x4B, 0x03, 0x04}) ||
        starts_with_bytes(package, {0x50, 0x4B, 0x05, 0x06}) ||
        starts_with_bytes(package, {0x50, 0x4B, 0x07, 0x08}) ||
        starts_with_bytes(package, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
        return PackageKind::Zip;
    }
    if (starts_with_bytes(package, {0x4D, 0x5A})) return PackageKind::Nsis;
    if (starts_with_bytes(package, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::Msi;
    return Error{std::string(kInvalidPackageMessage)};
}

// Wraps the argument in quotes when it is empty or holds a blank, tab or slash. Backslashes are
// doubled only before a quote or before the closing quote. Example: `x"y` becomes `x\"y`, and `a
// b\` becomes `"a b\\"`.
std::string quote_nsis_argument(std::string_view argument) {
    const bool wrap = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (wrap) out += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote escape it; elsewhere they stand as they are.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(wrap ? backslashes * 2 : backslashes, '\\');
    if (wrap) out += '"';
    return out;
}

// Empty gives four quotes, and text with no blank or quote passes unchanged. Each quote becomes
// four, and the result is wrapped in doubled quotes because it sits inside LAUNCHAPPARGS="...".
// For "-name=value" only the value is wrapped. Example: `-x=a b` becomes `-x=""a b""`, and `a b`
// becomes `""a b""`.
std::string quote_msi_argument(std::string_view argument) {
    if (argument.empty()) return "\"\"\"\"";
    if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
    std::string escaped;
    for (const char c : argument) {
        if (c == '"') {
            escaped += "\"\"\"\"";
        } else {
            escaped += c;
        }
    }
    if (escaped.starts_with('-')) {
        if (const std::size_t equals = escaped.find('='); equals != std::string::npos) {
            return escaped.substr(0, equals + 1) + "\"\"" + escaped.substr(equals + 1) + "\"\"";
        }
    }
    return "\"\"" + escaped + "\"\"";
}

InstallCommand build_install_command(const InstallCommandInput& input) {
    using context::InstallMode;
    std::vector<std::string> parameters;
    InstallCommand command;
    if (input.kind == PackageKind::Msi) {
        // msiexec is taken from System32 under the system root when one is known, otherwise by its
        // bare name.
        command.file = input.system_root
                           ? path_from_utf8(path_text(*input.system_root) + "\\System32\\msiexec.exe")
                           : std::filesystem::path("msiexec.exe");
        parameters.emplace_back("/i");
        // msiexec reads a blank as the end of the package path, so a path
        // with one is quoted.
        const std::string package = path_text(input.installer);
        parameters.push_back(package.find_first_of(" \t") == std::string::npos ? package
                                                                               : "\"" + package + "\"");
        // BasicUi maps to /qb+ and Quiet to /quiet; every other mode falls back to /passive.
        parameters.emplace_back(input.mode == InstallMode::BasicUi ? "/qb+"
                                : input.mode == InstallMode::Quiet ? "/quiet"
                                                                   : "/passive");
        parameters.emplace_back("/promptrestart");
        // For MSI the installer arguments come before the restart properties; for NSIS they come
        // after the /ARGS list.
        parameters.insert(parameters.end(), input.installer_args.begin(), input.installer_args.end());
        if (input.restart) {
            parameters.emplace_back("AUTOLAUNCHAPP=True");
            std::vector<std::string> quoted;
            for (const std::string& argument : input.program_arguments)
                quoted.push_back(quote_msi_argument(argument));
            parameters.push_back("LAUNCHAPPARGS=\"" + join(quoted) + "\"");
        }
    } else {
        command.file = input.installer;
        // Passive adds /P and Quiet adds /S, while BasicUi adds neither.
        if (input.mode == InstallMode::Passive) parameters.emplace_back("/P");
        if (input.mode == InstallMode::Quiet) parameters.emplace_back("/S");
        parameters.emplace_back("/UPDATE");
        if (input.restart) {
            // BasicUi gets no /R, but the program arguments still follow /ARGS.
            if (input.mode != InstallMode::BasicUi) parameters.emplace_back("/R");
            parameters.emplace_back("/ARGS");
            for (const std::string& argument : input.program_arguments)
                parameters.push_back(quote_nsis_argument(argument));
        }
        parameters.insert(parameters.end(), input.installer_args.begin(), input.installer_args.end());
    }
    command.parameters = join(parameters);
    return command;
}

// The name is "<product>-<version>-updater-" plus six characters, each picked by random() modulo
// 62. Example: product "App" and version "1.2.0" give "App-1.2.0-updater-" and six letters or
// digits.
std::string temporary_folder_name(std::string_view product, std::string_view version,
                                  const std::function<std::uint32_t()>& random) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = std::string(product) + "-" + std::string(version) + "-updater-";
    for (int i = 0; i < 6; ++i)
        name += kAlphabet[random() % kAlphabet.size()];
    return name;
}

// Used in error messages: the path is wrapped in quotes and backslashes, quotes, tabs, CR and LF
// are escaped.
std::string quoted_path(const std::filesystem::path& path) {
    std::string out = "\"";
    for (const char c : path_text(path)) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return out;
}

// Rejects empty names, names starting with a separator, and names containing a colon or NUL. It
// also rejects any component made only of dots and blanks other than a lone ".". Example: "a/../b"
// and "a/ ./b" are rejected, while "./a" is accepted.
bool is_safe_archive_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    // A colon names a drive or an alternate data stream.
    if (name.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) return false;
    std::size_t start = 0;
    // The bound is <= so a trailing empty component is visited too, which passes.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view component = name.substr(start, end - start);
        // Windows drops trailing dots and blanks, so ". ." or "..." may mean "..".
        const bool dots_and_blanks =
            !component.empty() && component.find_first_not_of(". ") == std::string_view::npos;
        if (dots_and_blanks && component != ".") return false;
        start = end + 1;
    }
    return true;
}

Result<void> extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& folder) {
    // The stream lives on this frame and reaches the callbacks through opaque; the empty name is
    // ignored by memory_open.
    MemoryStream stream{archive, 0};
    zlib_filefunc64_def functions{};
    functions.zopen64_file = memory_open;
    functions.zread_file = memory_read;
    functions.zwrite_file = memory_write;
    functions.ztell64_file = memory_tell;
    functions.zseek64_file = memory_seek;
    functions.zclose_file = memory_close;
    functions.zerror_file = memory_error;
    functions.opaque = &stream;
    const UniqueZip zip(unzOpen2_64("", &functions));
    if (!zip) return Error{"invalid Zip archive: the central directory cannot be found"};

    Result<std::vector<std::string>> names = entry_names(zip.get());
    if (!names) return Error{names.error()};
    // Every name is checked before any entry is written, so an unsafe archive leaves the folder
    // empty.
    for (const std::string& name : names.value()) {
        if (!is_safe_archive_name(name)) {
            return Error{"invalid Zip archive: the entry `" + name +
                         "` would be extracted outside its folder"};
        }
    }
    try {
        // The second walk must follow the archive order that entry_names recorded, since each name
        // is paired with the current entry.
        int status = unzGoToFirstFile(zip.get());
        for (const std::string& name : names.value()) {
            if (status != UNZ_OK) return Error{archive_error("the entry list cannot be read", status)};
            if (Result<void> done = extract_current(zip.get(), name, folder); !done) return done;
            status = unzGoToNextFile(zip.get());
        }
    } catch (const std::exception& error) {
        // A name that is no text the file system takes.
        return Error{std::string("invalid Zip archive: ") + error.what()};
    }
    return {};
}

InstallPlatform default_install_platform(std::function<void()> cleanup_before_exit) {
    InstallPlatform platform;
    platform.temp_dir = detail::user_temp_dir;
    platform.system_root = detail::system_root_from_environment;
    platform.cleanup_before_exit = std::move(cleanup_before_exit);
    platform.launch = detail::launch_installer;
    platform.exit_process = [] { shell::detail::exit_process(0); };
    // The engine is seeded once and shared by every platform built here, under g_random_mutex.
    platform.random = [] {
        const std::lock_guard lock(g_random_mutex);
        static std::mt19937 engine{std::random_device{}()};
        return static_cast<std::uint32_t>(engine());
    };
    return platform;
}

Result<void> install_package(std::span<const std::uint8_t> package, const InstallRequest& request,
                             const InstallPlatform& platform) {
    Result<PackageKind> kind = package_kind(package);
    if (!kind) return Error{kind.error()};

    Result<std::filesystem::path> temp = platform.temp_dir();
    if (!temp) return Error{temp.error()};
    std::optional<std::filesystem::path> folder;
    // Draws new names until create_new_folder reports a newly created folder; a false result draws
    // again, and an error stops at once.
    for (std::uint32_t tries = 0; tries < kTemporaryFolderTries && !folder; ++tries) {
        const std::filesystem::path candidate =
            temp.value() /
            path_from_utf8(temporary_folder_name(request.product_name, request.version, platform.random));
        Result<bool> created = detail::create_new_folder(candidate);
        if (!created) return Error{created.error() + " at path " + quoted_path(candidate)};
        if (created.value()) folder = candidate;
    }
    if (!folder) return Error{"too many temporary files exist at path " + quoted_path(temp.value())};

    std::filesystem::path installer;
    PackageKind installer_kind = kind.value();
    // Only a file written here is removed again; what an archive held stays.
    bool written_here = false;
    if (kind.value() == PackageKind::Zip) {
        if (Result<void> extracted = extract_zip(package, *folder); !extracted) return extracted;
        std::error_code error;
        // The iteration is not recursive, so only files at the top of the extracted folder are
        // considered, and the first match in directory order wins.
        for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_directory(error)) continue;
            const std::filesystem::path extension = it->path().extension();
            if (extension == ".exe" || extension == ".msi") {
                installer = it->path();
                installer_kind = extension == ".exe" ? PackageKind::Nsis : PackageKind::Msi;
                break;
            }
        }
        if (error) return Error{error.message() + " at path " + quoted_path(*folder)};
        if (installer.empty()) return Error{std::string(kNoInstallerInArchiveMessage)};
    } else {
        const std::string suffix = kind.value() == PackageKind::Nsis ? ".exe" : ".msi";
        installer =
            *folder / path_from_utf8(request.product_name + "-" + request.version + "-installer" + suffix);
        if (Result<void> done = detail::write_new_file(installer, package); !done) {
            return Error{done.error() + " at path " + quoted_path(installer)};
        }
        written_here = true;
    }

    // The shell's clean-up runs before the launch, so it has already run when a launch fails.
    if (platform.cleanup_before_exit) platform.cleanup_before_exit();

    InstallCommandInput input;
    input.kind = installer_kind;
    input.installer = installer;
    input.mode = request.mode;
    input.installer_args = request.installer_args;
    input.restart = request.restart;
    input.program_arguments = request.program_arguments;
    // The system root is read only now, and only MSI commands use it.
    input.system_root = platform.system_root();
    const InstallCommand command = build_install_command(input);

    Result<void> launched = platform.launch(command);
    // Only an installer written here is removed after a failed launch; the temporary folder and
    // any extracted files remain.
    if (!launched) {
        if (written_here) detail::remove_file(installer);
        return launched;
    }
    // The success return is reached only when exit_process returns, as a replaced platform may.
    platform.exit_process();
    return {};
}

}  // namespace brevix::shell::facilities

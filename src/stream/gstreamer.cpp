/*
 * Locates GStreamer by probing folders in a fixed order for its core DLL. The lookups in `detail`
 * take the environment reader and the existence test as parameters, and the public functions bind
 * them to `read_env` and `path_exists`. Only the DLL's presence is tested, never its contents.
 */
#include "stream/gstreamer.hpp"

#include <array>

#include "stream/paths.hpp"

namespace brevix::stream {

namespace detail {

namespace {

// The file whose presence marks a folder as GStreamer's bin folder.
constexpr WideChar kDll[] = BREVIX_WIDE("gstreamer-1.0-0.dll");

}  // namespace

std::optional<WideString> private_gstreamer_root(const std::optional<WideString>& program_dir,
                                                 const ExistenceTest& exists) {
    // Without a program folder there can be no private copy.
    if (!program_dir) return std::nullopt;
    WideString root = join_path(*program_dir, BREVIX_WIDE("gstreamer"));
    // The root counts only when "<root>\bin\gstreamer-1.0-0.dll" exists; a bare "gstreamer" folder
    // is not enough.
    if (!exists(join_path(join_path(root, BREVIX_WIDE("bin")), kDll))) return std::nullopt;
    return root;
}

std::optional<WideString> find_gstreamer_bin(const std::optional<WideString>& program_dir,
                                             const EnvReader& read_env, const ExistenceTest& exists) {
    // A private copy wins without any environment variable being read.
    if (auto root = private_gstreamer_root(program_dir, exists)) return join_path(*root, BREVIX_WIDE("bin"));

    // All candidates are formed before the first is tested.
    std::array<std::optional<WideString>, 3> candidates;
    if (auto root = read_env(BREVIX_WIDE("GSTREAMER_1_0_ROOT_MSVC_X86_64")))
        candidates[0] = join_path(*root, BREVIX_WIDE("bin"));
    if (auto local = read_env(BREVIX_WIDE("LOCALAPPDATA"))) {
        candidates[1] = join_path(*local, BREVIX_WIDE("Programs\\gstreamer\\1.0\\msvc_x86_64\\bin"));
    }
    // A fixed text on drive C, not the system's program-files folder.
    candidates[2] = WideString(BREVIX_WIDE("C:\\Program Files\\gstreamer\\1.0\\msvc_x86_64\\bin"));

    for (auto& candidate : candidates) {
        // An unset variable leaves its slot empty, and that slot is passed over. The first slot
        // whose DLL exists is moved out and returned.
        if (candidate && exists(join_path(*candidate, kDll))) return std::move(candidate);
    }
    return std::nullopt;
}

}  // namespace detail

std::optional<WideString> private_gstreamer_root(const std::optional<WideString>& program_dir) {
    return detail::private_gstreamer_root(program_dir, path_exists);
}

std::optional<WideString> find_gstreamer_bin(const std::optional<WideString>& program_dir) {
    return detail::find_gstreamer_bin(program_dir, read_env, path_exists);
}

}  // namespace brevix::stream

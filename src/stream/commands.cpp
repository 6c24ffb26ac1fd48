/*
 * Runs the three streaming commands. `stream_sources` gathers windows, monitors, programs and
 * GStreamer's presence into one `CaptureSources` and writes it. `stream_start`, under the
 * `Streamer` lock, refuses when a streamer is stored or GStreamer or the streamer executable is
 * missing. It then builds the launch with PATH and, for a private GStreamer copy, the GST_*
 * variables, and hands it to `start_streamer`. `stream_stop` asks a stored streamer to stop.
 */
#include "stream/commands.hpp"

#include "stream/capture_sources.hpp"
#include "stream/gstreamer.hpp"
#include "stream/json_text.hpp"
#include "stream/launch.hpp"
#include "stream/messages.hpp"
#include "stream/paths.hpp"
#include "stream/streamer.hpp"
#include "stream/streamer_process.hpp"

namespace brevix::stream {

// `list_apps` also rewrites each window's `app_pid` to its program's root, so it must run before
// the windows are written.
std::string stream_sources(const StreamHost& host) {
    CaptureSources sources;
    sources.windows = enumerate_windows();
    sources.monitors = enumerate_monitors();
    order_monitors(sources.monitors);
    {
        const ProcessTable table = snapshot_processes();
        sources.self_pid = current_process_id();
        sources.apps = list_apps(sources.windows, table, sources.self_pid);
        // Only whether a GStreamer bin folder is found is reported, not its path.
        sources.gstreamer = find_gstreamer_bin(host.program_dir()).has_value();
    }
    return write_capture_sources(sources);
}

std::optional<std::string> stream_start(StreamHost host, Streamer& state, const nlohmann::json& config) {
    // The lock is held to the end of the function, so two starts cannot both see an empty slot.
    auto guard = state.lock();
    if (guard.slot()) return std::string(kAlreadyStreaming);

    // GStreamer is checked before the streamer executable, so when both are missing the page hears
    // that GStreamer is not installed.
    const auto bin = find_gstreamer_bin(host.program_dir());
    if (!bin) return std::string(kGStreamerNotInstalled);

    const auto program_dir = host.program_dir();
    // The program folder is asked for again here; `find_gstreamer_bin` only used it to look for a
    // private copy.
    if (!program_dir) return std::string(kStreamerMissing);
    WideString program = join_path(*program_dir, BREVIX_WIDE("brevix-streamer.exe"));
    if (!path_exists(program)) return std::string(kStreamerMissing);

    // The GStreamer bin folder comes first, so its entry is searched before any inherited one.
    WideString path = utf16_lossy(*bin);
    path += ';';
    // An inherited PATH that is missing or not valid UTF-16 is dropped, leaving only the bin
    // folder and its separator, such as "C:\gst\bin;".
    if (auto inherited = read_env(BREVIX_WIDE("PATH")); inherited && is_valid_utf16(*inherited))
        path += *inherited;

    // The configuration's text is UTF-8 of the writer's own making.
    StreamerLaunch launch(std::move(program), utf8_to_utf16(compact_json(config)).value_or(WideString()));
    set_path_env(launch, std::move(path));

    // Only a private copy gets these variables. The registry file goes to the local-data folder
    // when one exists, the system plugin path is pinned to the copy's lib folder, the user plugin
    // path is emptied and the scanner is the copy's own.
    if (const auto root = private_gstreamer_root(host.program_dir())) {
        if (const auto local = host.local_data_dir()) {
            create_directories(*local);
            launch.set_env(BREVIX_WIDE("GST_REGISTRY_1_0"),
                           join_path(*local, BREVIX_WIDE("gstreamer-registry.bin")));
        }
        launch.set_env(BREVIX_WIDE("GST_PLUGIN_SYSTEM_PATH_1_0"),
                       join_path(join_path(*root, BREVIX_WIDE("lib")), BREVIX_WIDE("gstreamer-1.0")));
        launch.set_env(BREVIX_WIDE("GST_PLUGIN_PATH_1_0"), WideString());
        launch.set_env(
            BREVIX_WIDE("GST_PLUGIN_SCANNER_1_0"),
            join_path(join_path(join_path(*root, BREVIX_WIDE("libexec")), BREVIX_WIDE("gstreamer-1.0")),
                      BREVIX_WIDE("gst-plugin-scanner.exe")));
    }

    // `start_streamer` gets the locked slot and the host. Any error text it returns is appended to
    // the fixed prefix for the page.
    if (auto error = start_streamer(guard.slot(), launch, std::move(host))) {
        std::string message(kCouldNotStart);
        message += *error;
        return message;
    }
    return std::nullopt;
}

void stream_stop(StreamHost host, Streamer& state) {
    auto guard = state.lock();
    if (!guard.slot()) return;
    request_stop(*guard.slot(), std::move(host));
}

}  // namespace brevix::stream

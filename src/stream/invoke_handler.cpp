/*
 * Connects the shell's command dispatch to the streaming code. Each known command name builds a
 * `StreamHost` from the request's application handle, fetches the `Streamer` state where the
 * command needs it, runs the command body and then answers the request once. An error getting the
 * state or the argument becomes the rejection text.
 */
#include "stream/invoke_handler.hpp"

#include <filesystem>

#include "stream/commands.hpp"
#include "stream/messages.hpp"
#include "stream/paths.hpp"
#include "stream/streamer.hpp"

namespace brevix::stream {

namespace {

constexpr std::string_view kStreamStatusEvent = "stream-status";

// The platform's UTF-16 spelling of a path: the native wide string on Windows and a UTF-16
// conversion elsewhere.
WideString wide_path(const std::filesystem::path& path) {
#if defined(_WIN32)
    return path.native();
#else
    return path.u16string();
#endif
}

}  // namespace

StreamHost make_stream_host(const shell::AppHandle& app) {
    StreamHost host;
    // The handle is captured by copy into each function, and the result of `emit` is discarded.
    host.emit_status = [app](const nlohmann::json& payload) { (void)app.emit(kStreamStatusEvent, payload); };
    // The state is looked up on each call rather than held by the host.
    host.streamer = [app]() -> Streamer& { return app.state<Streamer>(); };
    host.local_data_dir = [app]() -> std::optional<WideString> {
        auto folder = app.local_data_dir();
        if (!folder) return std::nullopt;
        return wide_path(folder.value());
    };
    // `exe_dir` is asked on each call, so nothing is cached here.
    host.program_dir = [] { return exe_dir(); };
    return host;
}

bool invoke_handler(shell::CommandRequest& request) {
    const std::string& name = request.command();

    if (name == kStreamSources) {
        // Its arguments are never read.
        request.resolve_json_text(stream_sources(make_stream_host(request.app())));
        return true;
    }

    if (name == kStreamStop) {
        StreamHost host = make_stream_host(request.app());
        // When the state cannot be had, its error becomes the rejection and nothing is stopped.
        const auto state = request.state<Streamer>();
        if (!state) {
            request.reject(state.error());
            return true;
        }
        stream_stop(std::move(host), *state.value());
        request.resolve(nullptr);
        return true;
    }

    if (name == kStreamStart) {
        StreamHost host = make_stream_host(request.app());
        const auto state = request.state<Streamer>();
        if (!state) {
            request.reject(state.error());
            return true;
        }
        std::optional<std::string> refusal;
        {
            const auto config = request.arg("config");
            if (!config) {
                request.reject(config.error());
                return true;
            }
            refusal = stream_start(std::move(host), *state.value(), config.value());
        }
        if (refusal) {
            // The refusal text from `stream_start` goes to the page as the rejection.
            request.reject(*refusal);
        } else {
            request.resolve(nullptr);
        }
        return true;
    }

    return false;
}

}  // namespace brevix::stream

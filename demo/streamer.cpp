// The stand-in for brevix-streamer.exe on machines without the real one: it
// speaks the streamer's side of the pipe protocol (its configuration as the
// one argument, JSON status lines on standard output, "stop" lines on
// standard input) without capturing anything, so the client's whole road can
// be used and shown here.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

std::atomic<bool> g_stop{false};

void say(const nlohmann::json& line) {
    const std::string text = line.dump() + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
                nullptr);
}

// Ends at a "stop" line or at the end of the input: either way the client
// wants the stream over.
void watch_input() {
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line == "stop" || line == "stop\r") break;
        line.clear();
    }
    g_stop = true;
}

}  // namespace

int main(int argc, char** argv) {
    nlohmann::json config = nullptr;
    if (argc > 1) config = nlohmann::json::parse(argv[1], nullptr, false);
    if (config.is_discarded()) {
        say({{"type", "error"}, {"message", "the configuration is not JSON"}});
        return 2;
    }
    say({{"type", "started"}, {"config", config}});
    std::thread(watch_input).detach();
    const auto start = std::chrono::steady_clock::now();
    for (int frames = 0; !g_stop; frames += 15) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (g_stop) break;
        const auto seconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count() /
            1000.0;
        say({{"type", "stats"}, {"frames", frames + 15}, {"seconds", seconds}});
    }
    say({{"type", "stopped"}});
    return 0;
}

// A stand-in for brevix-streamer.exe that does what its one argument asks.
//
// The argument is JSON. Anything but an object with "steps" makes it write
// one "echo" line and exit with 0. Otherwise it runs the steps in order and
// exits with "exit" (default 0). Steps, each an object with one member:
//   {"write": "text"}         writes the text's bytes as they are
//   {"write_hex": "ff0a"}     writes the bytes given in hexadecimal
//   {"flood": N}              writes N lines {"n":0} ... {"n":N-1}
//   {"echo": true}            writes one line: argv, command line, environment
//   {"read_stop": K}          reads standard input until K stop lines or its
//                             end, then writes {"stdin":"<hex of the bytes>"}
//   {"sleep_ms": N}           sleeps
//   {"hang": true}            sleeps until it is ended
//   {"spawn": CONFIG}         starts a copy of itself on its own standard
//                             handles, with CONFIG as the copy's argument,
//                             and writes {"child":PID} (0 when it failed);
//                             the copy outlives it holding its output open
//   {"close_stdout": true}    closes its standard output
//   {"inherited": H}          writes {"inherited":true|false}: whether the
//                             handle value H is open in this process
#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "own_copy.hpp"
#include "stream/launch.hpp"
#include "stream/text.hpp"

namespace {

using brevix::stream::quote_argument;
using brevix::stream::utf16_to_utf8_lossy;
using brevix::stream::utf8_to_utf16;
using brevix::stream::WideString;
using brevix::stream::WideStringView;

void write_out(std::string_view bytes) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

void write_line(const nlohmann::json& value) {
    write_out(value.dump() + "\n");
}

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

nlohmann::json echo(int argc, wchar_t** argv) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 0; i < argc; ++i)
        args.push_back(utf16_to_utf8_lossy(argv[i]));
    nlohmann::json env = nlohmann::json::array();
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
            env.push_back(utf16_to_utf8_lossy(entry));
        }
        ::FreeEnvironmentStringsW(block);
    }
    return {{"argv", args}, {"command_line", utf16_to_utf8_lossy(::GetCommandLineW())}, {"env", env}};
}

void read_stop(int lines) {
    std::string received;
    int seen = 0;
    char buffer[256];
    while (seen < lines) {
        DWORD count = 0;
        if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) ||
            count == 0)
            break;
        for (DWORD i = 0; i < count; ++i) {
            if (buffer[i] == '\n') ++seen;
        }
        received.append(buffer, count);
    }
    write_line({{"stdin", to_hex(received)}});
}

void flood(std::uint64_t count) {
    std::string batch;
    for (std::uint64_t n = 0; n < count; ++n) {
        batch += "{\"n\":" + std::to_string(n) + "}\n";
        if (batch.size() > 60000) {
            write_out(batch);
            batch.clear();
        }
    }
    write_out(batch);
}

// A program the streamer starts that inherits its standard output, as
// GStreamer's tools may.
void spawn(const nlohmann::json& config) {
    const DWORD pid = start_copy_on_own_handles(
        quote_argument(utf8_to_utf16(config.dump()).value_or(WideString())), CREATE_NO_WINDOW);
    write_line({{"child", pid}});
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    const std::string argument = argc > 1 ? utf16_to_utf8_lossy(argv[1]) : std::string();
    const nlohmann::json config = nlohmann::json::parse(argument, nullptr, false);
    if (!config.is_object() || !config.contains("steps")) {
        write_line({{"echo", echo(argc, argv)}});
        return 0;
    }
    for (const auto& step : config["steps"]) {
        if (step.contains("write")) write_out(step["write"].get<std::string>());
        if (step.contains("write_hex")) write_out(from_hex(step["write_hex"].get<std::string>()));
        if (step.contains("flood")) flood(step["flood"].get<std::uint64_t>());
        if (step.contains("echo")) write_line({{"echo", echo(argc, argv)}});
        if (step.contains("read_stop")) read_stop(step["read_stop"].get<int>());
        if (step.contains("sleep_ms")) ::Sleep(step["sleep_ms"].get<DWORD>());
        if (step.contains("hang")) {
            for (;;)
                ::Sleep(1000);
        }
        if (step.contains("spawn")) spawn(step["spawn"]);
        if (step.contains("close_stdout")) ::CloseHandle(::GetStdHandle(STD_OUTPUT_HANDLE));
        if (step.contains("inherited")) {
            const auto value = static_cast<std::uintptr_t>(step["inherited"].get<std::uint64_t>());
            DWORD flags = 0;
            write_line({{"inherited", ::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0}});
        }
    }
    ::ExitProcess(config.value("exit", 0u));
}

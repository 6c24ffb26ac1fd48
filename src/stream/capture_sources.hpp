// What the page may capture: windows, monitors and programs, and the answer
// of `stream_sources` that lists them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "stream/text.hpp"

namespace brevix::stream {

struct CaptureWindow {
    std::uint64_t hwnd = 0;
    std::string title;
    std::string exe;
    std::uint32_t pid = 0;
    std::uint32_t app_pid = 0;
    bool minimized = false;
};

struct CaptureMonitor {
    std::uint64_t handle = 0;
    std::string name;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool primary = false;
};

struct CaptureApp {
    std::uint32_t pid = 0;
    std::string exe;
};

struct CaptureSources {
    bool gstreamer = false;
    std::vector<CaptureWindow> windows;
    std::vector<CaptureMonitor> monitors;
    std::vector<CaptureApp> apps;
    std::uint32_t self_pid = 0;
};

struct ProcessEntry {
    std::uint32_t parent_pid = 0;
    std::string name;
};

// The processes of one snapshot by id; the order of its entries is
// unspecified.
using ProcessTable = std::unordered_map<std::uint32_t, ProcessEntry>;

// Lower-case names of the programs that are listed even without a window.
inline constexpr std::string_view kKnownAppExecutables[] = {
    "discord.exe",   "discordptb.exe", "discordcanary.exe", "ts3client_win64.exe",
    "teamspeak.exe", "spotify.exe",    "ms-teams.exe",
};

// The root process of the program that `pid` belongs to: climbs to the parent
// for as long as it runs an executable of the same name (ASCII letters
// compared without case), at most 32 generations up.
[[nodiscard]] std::uint32_t app_root_pid(const ProcessTable& table, std::uint32_t pid);

// True when the name, lower-cased by the Unicode mapping, is one of
// `kKnownAppExecutables`.
[[nodiscard]] bool is_known_app_executable(std::string_view name);

// Sets every window's `app_pid` to its program's root and lists the
// programs: first those behind the windows, in window order, then running
// roots of the known executables. The program's own process is never listed.
[[nodiscard]] std::vector<CaptureApp> list_apps(std::vector<CaptureWindow>& windows,
                                                const ProcessTable& table, std::uint32_t self_pid);

// Primary monitors first; otherwise the enumeration order is kept.
void order_monitors(std::vector<CaptureMonitor>& monitors);

// A monitor's name from all units of its device-name field: trailing zeros
// and every leading "\\.\" removed.
[[nodiscard]] std::string monitor_name(WideStringView device_field);

// The units of a fixed-size field up to its first zero, or all of them.
[[nodiscard]] WideStringView up_to_first_zero(WideStringView field);

// The desktop as the platform reports it now. The windows are the capture
// candidates in the order of enumeration, each with `app_pid` equal to
// `pid`; the monitors are in the order of enumeration. A failure of a single
// system call leaves an item out or a field empty and is not reported.
[[nodiscard]] std::vector<CaptureWindow> enumerate_windows();
[[nodiscard]] std::vector<CaptureMonitor> enumerate_monitors();
[[nodiscard]] ProcessTable snapshot_processes();
[[nodiscard]] std::uint32_t current_process_id();

// The answer of `stream_sources`: compact JSON with the members in their
// declared order.
[[nodiscard]] std::string write_capture_sources(const CaptureSources& sources);

}  // namespace brevix::stream

/*
 * Gathers capturable windows, monitors and applications and writes them as one JSON object.
 * Processes are grouped into applications by climbing the process table through parents with the
 * same executable name. list_apps uses that climb to give each window its app_pid and to list one
 * app per root: first for processes that own windows, then for running known executables. The
 * monitor helpers put primary monitors first and turn device fields into plain names.
 */
#include "stream/capture_sources.hpp"

#include <algorithm>
#include <charconv>

#include "base/json_string.hpp"

namespace brevix::stream {

namespace {

// Bounds the parent climb, so a loop in the parent links cannot keep it going.
constexpr int kMaxRootSteps = 32;

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only A to Z are folded; any other byte must match exactly.
bool same_name_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

template <typename Number>
void append_number(std::string& out, Number value) {
    // 24 characters hold any 64-bit integer in decimal, sign included.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void append_key(std::string& out, std::string_view key) {
    base::append_json_string(out, key);
    out += ':';
}

void append_bool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

template <typename T, typename Write>
void append_list(std::string& out, const std::vector<T>& items, Write&& write) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ',';
        write(items[i]);
    }
    out += ']';
}

}  // namespace

// Climbs while the parent has the same name, ignoring ASCII case, and returns the last process of
// that run. Example: a.exe 30 under A.EXE 20 under a shell 10 returns 20. A pid missing from the
// table, a missing parent, or a process that is its own parent stops the climb at the current pid.
std::uint32_t app_root_pid(const ProcessTable& table, std::uint32_t pid) {
    std::uint32_t current = pid;
    for (int steps = 0; steps < kMaxRootSteps; ++steps) {
        const auto entry = table.find(current);
        if (entry == table.end()) return current;
        const std::uint32_t parent_pid = entry->second.parent_pid;
        const auto parent = table.find(parent_pid);
        if (parent == table.end()) return current;
        if (!same_name_ignoring_ascii_case(entry->second.name, parent->second.name)) return current;
        if (parent_pid == current) return current;
        current = parent_pid;
    }
    return current;
}

bool is_known_app_executable(std::string_view name) {
    // The known names are ASCII, so only characters whose lower case is
    // ASCII can match: the ASCII capitals, and the Kelvin sign (U+212A),
    // whose lower case is "k". Every other non-ASCII character lower-cases to
    // non-ASCII text (U+0130 to "i" and U+0307) and makes the name differ.
    std::string lower;
    lower.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            lower += ascii_lower(c);
        } else if (name.substr(i).starts_with("\xE2\x84\xAA")) {
            lower += 'k';
            // Together with the loop's ++i, this steps past all three bytes of the sequence.
            i += 2;
        } else {
            return false;
        }
    }
    return std::find(std::begin(kKnownAppExecutables), std::end(kKnownAppExecutables), lower) !=
           std::end(kKnownAppExecutables);
}

// Writes each window's app_pid into the caller's vector as a side effect. Each root pid appears at
// most once, windowed apps come first in window order, and the caller's own process is left out.
std::vector<CaptureApp> list_apps(std::vector<CaptureWindow>& windows, const ProcessTable& table,
                                  std::uint32_t self_pid) {
    std::vector<CaptureApp> apps;
    const auto listed = [&](std::uint32_t pid) {
        return std::any_of(apps.begin(), apps.end(), [&](const CaptureApp& app) { return app.pid == pid; });
    };

    for (auto& window : windows) {
        window.app_pid = app_root_pid(table, window.pid);
        if (window.app_pid == self_pid || listed(window.app_pid)) continue;
        std::string exe = window.exe;
        // The window's own executable name wins; the root's table name fills in only when that is
        // empty.
        if (exe.empty()) {
            if (const auto root = table.find(window.app_pid); root != table.end()) exe = root->second.name;
        }
        apps.push_back({window.app_pid, std::move(exe)});
    }

    for (const auto& [pid, entry] : table) {
        if (!is_known_app_executable(entry.name)) continue;
        // A known executable is listed only when it is its own root, so its same-named child
        // processes do not show up as separate apps.
        if (app_root_pid(table, pid) != pid) continue;
        if (pid == self_pid || listed(pid)) continue;
        apps.push_back({pid, entry.name});
    }
    return apps;
}

void order_monitors(std::vector<CaptureMonitor>& monitors) {
    // stable_partition moves primary monitors to the front and keeps the relative order within
    // both groups.
    std::stable_partition(monitors.begin(), monitors.end(),
                          [](const CaptureMonitor& m) { return m.primary; });
}

WideStringView up_to_first_zero(WideStringView field) {
    // Fixed-size device fields are zero-padded; the text ends at the first zero, or the whole
    // field is kept when there is none.
    const auto zero = field.find(WideChar{0});
    return zero == WideStringView::npos ? field : field.substr(0, zero);
}

// Trailing zeros are trimmed after conversion, then every leading copy of kPrefix is cut; a name
// made only of prefixes becomes empty.
std::string monitor_name(WideStringView device_field) {
    std::string name = utf16_to_utf8_lossy(device_field);
    while (!name.empty() && name.back() == '\0')
        name.pop_back();
    constexpr std::string_view kPrefix = "\\\\.\\";
    std::size_t start = 0;
    while (std::string_view(name).substr(start).starts_with(kPrefix))
        start += kPrefix.size();
    return name.substr(start);
}

// Writes the JSON by hand in a fixed key order. Strings are escaped by append_json_string and
// numbers written with to_chars, and empty lists come out as [].
std::string write_capture_sources(const CaptureSources& sources) {
    std::string out;
    out += '{';
    append_key(out, "gstreamer");
    append_bool(out, sources.gstreamer);
    out += ',';
    append_key(out, "windows");
    append_list(out, sources.windows, [&](const CaptureWindow& w) {
        out += '{';
        append_key(out, "hwnd");
        append_number(out, w.hwnd);
        out += ',';
        append_key(out, "title");
        base::append_json_string(out, w.title);
        out += ',';
        append_key(out, "exe");
        base::append_json_string(out, w.exe);
        out += ',';
        append_key(out, "pid");
        append_number(out, w.pid);
        out += ',';
        append_key(out, "appPid");
        append_number(out, w.app_pid);
        out += ',';
        append_key(out, "minimized");
        append_bool(out, w.minimized);
        out += '}';
    });
    out += ',';
    append_key(out, "monitors");
    append_list(out, sources.monitors, [&](const CaptureMonitor& m) {
        out += '{';
        append_key(out, "handle");
        append_number(out, m.handle);
        out += ',';
        append_key(out, "name");
        base::append_json_string(out, m.name);
        out += ',';
        append_key(out, "width");
        append_number(out, m.width);
        out += ',';
        append_key(out, "height");
        append_number(out, m.height);
        out += ',';
        append_key(out, "primary");
        append_bool(out, m.primary);
        out += '}';
    });
    out += ',';
    append_key(out, "apps");
    append_list(out, sources.apps, [&](const CaptureApp& a) {
        out += '{';
        append_key(out, "pid");
        append_number(out, a.pid);
        out += ',';
        append_key(out, "exe");
        base::append_json_string(out, a.exe);
        out += '}';
    });
    out += ',';
    append_key(out, "selfPid");
    append_number(out, sources.self_pid);
    out += '}';
    return out;
}

}  // namespace brevix::stream

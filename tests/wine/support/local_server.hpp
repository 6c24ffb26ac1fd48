// The local HTTPS server of the Wine tests (tests/support/updater_server.py),
// run as a host program: update server, proxy and front end, each on a port
// of its own, with what every path answers set by the test.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/win_text.hpp"
#include "support/host_program.hpp"

namespace brevix::test_support {

// A host path as Wine programs see it.
inline std::wstring windows_path(const std::string& unix_path) {
    std::wstring path = L"Z:" + shell::widen(unix_path);
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

inline std::string read_file(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::wstring& path, std::string_view text) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

class LocalServer {
public:
    struct Options {
        std::string site;  // host folder the front listener serves
    };

    LocalServer() = default;
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    ~LocalServer() { stop(); }

    bool start(const Options& options = {}) {
        // Process ids are only unique within one Wine server, and tests in
        // other prefixes start servers at the same time: a random part keeps
        // their folders apart.
        std::random_device random;
        m_dir = "/tmp/brevix-wine-server-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(::GetTickCount64()) + "-" + std::to_string(random());
        std::string command = "Z:\\usr\\bin\\python3 " + std::string(BREVIX_TEST_DATA) +
                              "/../support/updater_server.py --dir " + m_dir + " --lifetime 1500";
        if (!options.site.empty()) command += " --site " + options.site;
        if (!start_host_program(shell::widen(command))) return false;
        for (int i = 0; i < 600; ++i) {
            const std::string ports = read_file(path("ports.json"));
            if (!ports.empty()) {
                m_ports = nlohmann::json::parse(ports);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void stop() {
        if (m_dir.empty()) return;
        write_file(path("stop"), "");
        for (int i = 0; i < 100 && !std::filesystem::exists(std::filesystem::path(path("stopped"))); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(windows_path(m_dir)), ignored);
        m_dir.clear();
    }

    [[nodiscard]] std::wstring path(const std::string& name) const {
        return windows_path(m_dir + "/" + name);
    }
    [[nodiscard]] std::string unix_path(const std::string& name) const { return m_dir + "/" + name; }
    [[nodiscard]] int port(const std::string& listener) const { return m_ports.at(listener).get<int>(); }

    [[nodiscard]] std::string url(const std::string& path, const std::string& listener = "good") const {
        const std::string scheme = listener == "plain" || listener == "proxy" ? "http" : "https";
        return scheme + "://localhost:" + std::to_string(port(listener)) + path;
    }

    // The browser switches that make the front-end host reach the front
    // listener, and the browser accept its certificate, without touching
    // the host's trust store.
    [[nodiscard]] std::string front_end_browser_arguments(const std::string& host) const {
        return "--host-resolver-rules=\"MAP " + host + ":443 127.0.0.1:" + std::to_string(port("front")) +
               "\" --ignore-certificate-errors-spki-list=" + m_ports.at("front_spki").get<std::string>();
    }

    void routes(const nlohmann::json& table) { write_file(path("routes.json"), table.dump()); }
    void clear_requests() { write_file(path("requests.jsonl"), ""); }
    [[nodiscard]] std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> found;
        std::istringstream lines(read_file(path("requests.jsonl")));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) found.push_back(nlohmann::json::parse(line));
        }
        return found;
    }

private:
    std::string m_dir;
    nlohmann::json m_ports;
};

}  // namespace brevix::test_support

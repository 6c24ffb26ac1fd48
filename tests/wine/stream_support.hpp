// Shared pieces of the streaming tests under Wine: temporary folders,
// environment changes that undo themselves, the event queue behind a test
// host, and child processes with piped standard handles.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/win32/handle.hpp"
#include "stream/host.hpp"
#include "stream/paths.hpp"
#include "stream/streamer.hpp"
#include "support/child_process.hpp"

namespace brevix::stream::testing {

namespace fs = std::filesystem;

// The folder of the test program, where the helper programs lie.
inline fs::path test_programs_dir() {
    return fs::path(test_support::test_program_folder()).parent_path();
}

// A new, empty folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        static int counter = 0;
        m_path = fs::temp_directory_path() / (L"brevix-stream-" + std::to_wstring(::GetCurrentProcessId()) +
                                              L"-" + std::to_wstring(++counter));
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }
    [[nodiscard]] fs::path operator/(const fs::path& tail) const { return m_path / tail; }

private:
    fs::path m_path;
};

// Creates an empty file and the folders above it.
inline void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file).put('\0');
}

// Sets (or, with nothing, removes) a variable of the process environment and
// restores it at the end.
class ScopedEnv {
public:
    ScopedEnv(std::wstring name, std::optional<std::wstring> value) : m_name(std::move(name)) {
        m_old = read_env(m_name);
        ::SetEnvironmentVariableW(m_name.c_str(), value ? value->c_str() : nullptr);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { ::SetEnvironmentVariableW(m_name.c_str(), m_old ? m_old->c_str() : nullptr); }

private:
    std::wstring m_name;
    std::optional<std::wstring> m_old;
};

// The "stream-status" payloads in the order they were emitted.
class EventQueue {
public:
    void push(nlohmann::json event) {
        {
            const std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_arrived.notify_all();
    }

    std::optional<nlohmann::json> next(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, timeout, [&] { return !m_events.empty(); })) return std::nullopt;
        nlohmann::json event = std::move(m_events.front());
        m_events.pop_front();
        return event;
    }

    // Every event up to and including the first "ended" report; the report
    // is the last element. Empty when none came in time.
    std::vector<nlohmann::json> until_ended(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::vector<nlohmann::json> events;
        while (auto event = next(timeout)) {
            const bool ended = is_ended(*event);
            events.push_back(std::move(*event));
            if (ended) return events;
        }
        ADD_FAILURE() << "no \"ended\" report after " << events.size() << " events";
        return {};
    }

    static bool is_ended(const nlohmann::json& event) {
        return event.is_object() && event.size() == 2 && event.contains("code") &&
               event.value("type", "") == "ended";
    }

    [[nodiscard]] bool empty() {
        const std::lock_guard lock(m_mutex);
        return m_events.empty();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<nlohmann::json> m_events;
};

inline nlohmann::json ended(std::optional<int> code) {
    return code ? nlohmann::json{{"code", *code}, {"type", "ended"}}
                : nlohmann::json{{"code", nullptr}, {"type", "ended"}};
}

// A host whose events go to a queue. It keeps the `Streamer` and the queue
// alive for as long as any copy lives, stop timers included.
inline StreamHost make_test_host(std::shared_ptr<Streamer> streamer, std::shared_ptr<EventQueue> events,
                                 std::optional<fs::path> program_dir,
                                 std::optional<fs::path> local_data = {}) {
    StreamHost host;
    host.emit_status = [events](const nlohmann::json& payload) { events->push(payload); };
    host.streamer = [streamer]() -> Streamer& { return *streamer; };
    host.local_data_dir = [local_data]() -> std::optional<WideString> {
        if (!local_data) return std::nullopt;
        return local_data->wstring();
    };
    host.program_dir = [program_dir]() -> std::optional<WideString> {
        if (!program_dir) return std::nullopt;
        return program_dir->wstring();
    };
    return host;
}

// A helper program that runs until the test closes its standard input.
class ChildProcess : public test_support::ChildProcess {
public:
    explicit ChildProcess(const fs::path& program, const std::wstring& arguments = L"")
        : test_support::ChildProcess(program.wstring(), {.arguments = arguments, .piped_input = true}) {}

    // Its first line; empty, with the test failed, when none came in time.
    std::string first_line() { return test_support::ChildProcess::first_line().value_or(""); }
};

}  // namespace brevix::stream::testing

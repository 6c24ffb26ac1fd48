// A program started by a test, its standard output and error read line by
// line on a thread of its own, and stopped the way a user would stop it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/win32/handle.hpp"
#include "shell/win_text.hpp"

namespace brevix::test_support {

using namespace std::chrono_literals;

// The folder of the running test program, with its final separator.
inline std::wstring test_program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// The test's own environment with `variables` added (replacing any of the
// same name) and the variables `unset` names taken out, as a block for
// CreateProcessW with CREATE_UNICODE_ENVIRONMENT.
inline std::vector<wchar_t> environment_block(const std::map<std::wstring, std::wstring>& variables,
                                              const std::vector<std::wstring>& unset = {}) {
    std::vector<wchar_t> environment;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        const std::wstring name(text.substr(0, text.find(L'=', 1)));
        const auto same = [&](const std::wstring& other) {
            return ::_wcsicmp(other.c_str(), name.c_str()) == 0;
        };
        if (std::ranges::any_of(variables, [&](const auto& added) { return same(added.first); }) ||
            std::ranges::any_of(unset, same)) {
            continue;
        }
        environment.insert(environment.end(), entry, entry + text.size() + 1);
    }
    ::FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : variables) {
        const std::wstring entry = name + L"=" + value;
        environment.insert(environment.end(), entry.begin(), entry.end());
        environment.push_back(L'\0');
    }
    environment.push_back(L'\0');
    return environment;
}

// Reads what `process` writes to `pipes` as it comes, handing each piece to
// `on_bytes(index of its pipe, bytes)`, until the process has ended and the
// pipes hold nothing more. Not until the pipes close: a process that
// inherited the program's output may outlive it (one it started, or Wine's
// desktop process, which Wine starts from the first program that needs it,
// with that program's handles). False when the process still runs at
// `deadline`.
template <typename OnBytes>
bool read_until_ended(HANDLE process, std::span<const HANDLE> pipes,
                      std::chrono::steady_clock::time_point deadline, OnBytes on_bytes) {
    char buffer[4096];
    for (;;) {
        // Asked before the pipes: whatever the process wrote before it ended
        // is in them by then.
        const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        bool got_any = false;
        std::size_t index = 0;
        for (const HANDLE pipe : pipes) {
            DWORD available = 0;
            DWORD got = 0;
            // A pipe whose every writer is gone and that holds nothing fails
            // the peek: it has nothing more to give.
            if (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
                ::ReadFile(pipe, buffer, std::min<DWORD>(sizeof buffer, available), &got, nullptr) &&
                got > 0) {
                on_bytes(index, std::string_view(buffer, got));
                got_any = true;
            }
            ++index;
        }
        if (!got_any && ended) return true;
        if (!ended && std::chrono::steady_clock::now() >= deadline) return false;
        if (!got_any) std::this_thread::sleep_for(5ms);
    }
}

// The standard output (and error) of a program run to its end.
struct FinishedRun {
    bool ended = false;  // false: it ran past its limit and was ended by force
    DWORD exit_code = STILL_ACTIVE;
    std::string out;
    std::string err;  // empty unless asked for apart from `out`
};

// Starts `command_line` with its output piped (its standard error in `out`
// too unless `separate_error`), reads both until it has ended, and ends it
// by force when it runs past `limit`.
inline FinishedRun run_to_end(std::wstring command_line, std::chrono::milliseconds limit,
                              const std::vector<wchar_t>& environment = {}, DWORD flags = 0,
                              bool separate_error = false) {
    FinishedRun run;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    win32::UniqueHandle out_read, out_write, err_read, err_write;
    if (!::CreatePipe(out_read.put(), out_write.put(), &inherit, 0) ||
        (separate_error && !::CreatePipe(err_read.put(), err_write.put(), &inherit, 0))) {
        ADD_FAILURE() << "no pipe for the output of " << shell::narrow(command_line) << ": "
                      << ::GetLastError();
        return run;
    }
    ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    if (err_read) ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out_write.get();
    startup.hStdError = separate_error ? err_write.get() : out_write.get();
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                          flags | (environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
                          environment.empty() ? nullptr : const_cast<wchar_t*>(environment.data()), nullptr,
                          &startup, &process)) {
        ADD_FAILURE() << "cannot start " << shell::narrow(command_line) << ": " << ::GetLastError();
        return run;
    }
    const win32::UniqueHandle process_handle(process.hProcess);
    const win32::UniqueHandle thread_handle(process.hThread);
    // Only the child's copies may stay open.
    out_write.reset();
    err_write.reset();

    std::vector<HANDLE> pipes{out_read.get()};
    if (err_read) pipes.push_back(err_read.get());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    run.ended = read_until_ended(
        process_handle.get(), pipes, deadline,
        [&](std::size_t pipe, std::string_view bytes) { (pipe == 0 ? run.out : run.err).append(bytes); });
    if (!run.ended) {
        ADD_FAILURE() << shell::narrow(command_line) << " still ran after " << limit.count()
                      << " ms; output so far:\n"
                      << run.out << run.err;
        ::TerminateProcess(process_handle.get(), 1);
        ::WaitForSingleObject(process_handle.get(), 10000);
        return run;
    }
    ::GetExitCodeProcess(process_handle.get(), &run.exit_code);
    return run;
}

class ChildProcess {
public:
    struct Options {
        std::wstring arguments = {};
        std::wstring folder = {};                             // the working folder; the test's own when empty
        std::map<std::wstring, std::wstring> variables = {};  // added to the test's environment
        std::vector<std::wstring> unset = {};                 // taken out of it
        // Its standard input a pipe that stays open until `close_input` or
        // `stop`; else it has none.
        bool piped_input = false;
    };

    ChildProcess(const std::wstring& program, const Options& options) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        win32::UniqueHandle write_end;
        if (!::CreatePipe(m_read_end.put(), write_end.put(), &inherit, 0)) return;
        ::SetHandleInformation(m_read_end.get(), HANDLE_FLAG_INHERIT, 0);
        win32::UniqueHandle input_read_end;
        if (options.piped_input) {
            if (!::CreatePipe(input_read_end.put(), m_input.put(), &inherit, 0)) return;
            ::SetHandleInformation(m_input.get(), HANDLE_FLAG_INHERIT, 0);
        }

        std::vector<wchar_t> environment = options.variables.empty() && options.unset.empty()
                                               ? std::vector<wchar_t>()
                                               : environment_block(options.variables, options.unset);

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input_read_end.get();
        startup.hStdError = write_end.get();
        startup.hStdOutput = write_end.get();
        PROCESS_INFORMATION process{};
        std::wstring line = L"\"" + program + L"\"";
        if (!options.arguments.empty()) line += L" " + options.arguments;
        if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                              CREATE_UNICODE_ENVIRONMENT, environment.empty() ? nullptr : environment.data(),
                              options.folder.empty() ? nullptr : options.folder.c_str(), &startup,
                              &process)) {
            m_start_error = ::GetLastError();
            return;
        }
        m_process.reset(process.hProcess);
        ::CloseHandle(process.hThread);
        m_pid = process.dwProcessId;
        write_end.reset();
        input_read_end.reset();
        m_reader = std::thread([this] { read(); });
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    [[nodiscard]] bool started() const { return m_process.valid(); }
    [[nodiscard]] DWORD start_error() const { return m_start_error; }
    [[nodiscard]] DWORD pid() const { return m_pid; }
    [[nodiscard]] HANDLE handle() const { return m_process.get(); }
    [[nodiscard]] bool running() const {
        return m_process && ::WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT;
    }

    // The exit code, or STILL_ACTIVE when it runs on past the limit.
    DWORD wait(std::chrono::milliseconds limit) {
        if (!m_process) return STILL_ACTIVE;
        if (::WaitForSingleObject(m_process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return STILL_ACTIVE;
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(m_process.get(), &code);
        finish_reading();
        return code;
    }

    // Ends its standard input, which ends a program that waits for that.
    void close_input() { m_input.reset(); }

    // Ends its standard input and asks every visible top-level window of the
    // process to close, as the user would, so that it ends its own way and
    // lets go of what it holds; ends it by force when it does not.
    void stop(std::chrono::milliseconds limit = 30s) {
        close_input();
        if (running()) {
            for (const HWND window : visible_windows())
                ::PostMessageW(window, WM_CLOSE, 0, 0);
            if (::WaitForSingleObject(m_process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
                ::TerminateProcess(m_process.get(), 1);
                ::WaitForSingleObject(m_process.get(), 10000);
            }
        }
        finish_reading();
    }

    [[nodiscard]] std::vector<HWND> visible_windows() const {
        struct Search {
            DWORD pid;
            std::vector<HWND> found;
        } search{m_pid, {}};
        ::EnumWindows(
            [](HWND window, LPARAM parameter) -> BOOL {
                auto& state = *reinterpret_cast<Search*>(parameter);
                DWORD owner = 0;
                ::GetWindowThreadProcessId(window, &owner);
                if (owner == state.pid && ::IsWindowVisible(window)) state.found.push_back(window);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    [[nodiscard]] std::vector<std::string> lines() const {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }
    [[nodiscard]] std::string output() const {
        std::string text;
        for (const std::string& line : lines())
            text += line + "\n";
        return text;
    }

    // Waits until `done` holds for the lines; false at the limit or when the
    // process has ended without it.
    template <typename Predicate>
    bool wait_until(Predicate done, std::chrono::milliseconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done(lines())) return true;
            if (!running() && !m_reader_running) return done(lines());
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Its first line, once written; nothing, with the test failed, when
    // none comes within the limit.
    std::optional<std::string> first_line(std::chrono::milliseconds limit = 60s) {
        if (wait_until([](const std::vector<std::string>& lines) { return !lines.empty(); }, limit))
            return lines().front();
        ADD_FAILURE() << "no line from process " << m_pid << " within " << limit.count() << " ms ("
                      << (running() ? "still running" : "ended") << ")";
        return std::nullopt;
    }

    // The first line starting with `prefix`, or nullptr.
    static const std::string* find(const std::vector<std::string>& lines, std::string_view prefix) {
        const auto found = std::find_if(lines.begin(), lines.end(),
                                        [&](const std::string& line) { return line.starts_with(prefix); });
        return found == lines.end() ? nullptr : &*found;
    }

private:
    void finish_reading() {
        if (m_reader.joinable()) m_reader.join();
    }

    // Runs until the program has ended, which `stop` makes sure of.
    void read() {
        std::string pending;
        const HANDLE pipes[] = {m_read_end.get()};
        read_until_ended(m_process.get(), pipes, std::chrono::steady_clock::time_point::max(),
                         [&](std::size_t, std::string_view bytes) {
                             pending.append(bytes);
                             for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                                 std::string line = pending.substr(0, end);
                                 if (!line.empty() && line.back() == '\r') line.pop_back();
                                 pending.erase(0, end + 1);
                                 const std::lock_guard lock(m_mutex);
                                 m_lines.push_back(std::move(line));
                             }
                         });
        m_reader_running = false;
    }

    win32::UniqueHandle m_process;
    win32::UniqueHandle m_read_end;
    win32::UniqueHandle m_input;
    DWORD m_pid = 0;
    DWORD m_start_error = 0;
    std::thread m_reader;
    std::atomic<bool> m_reader_running{true};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace brevix::test_support

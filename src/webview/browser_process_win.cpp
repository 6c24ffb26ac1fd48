/*
 * Starts the browser and tracks it until it ends, with a separate path for a program that Wine
 * runs as a Unix process. A Windows process is started suspended, placed in a kill-on-close job,
 * then resumed; its handle and job are used to wait for it and to end it. When there is no process
 * handle, the process is found by searching the host's process list for the marker in its command
 * line, and it is ended with the host's kill program.
 */
#include "webview/browser_process_win.hpp"

#include <string>
#include <vector>

namespace brevix::webview::detail {
namespace {

std::string narrow(const std::wstring& text) {
    // The early return means the sizing call never gets a zero length. The first call measures the
    // UTF-8 size and the second fills a string of that size.
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD size = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // When the system has no text for the code, "error <code>" stands in.
    std::wstring text = size > 0 ? std::wstring(buffer, size) : L"error " + std::to_wstring(code);
    if (buffer != nullptr) ::LocalFree(buffer);
    // Trailing line breaks and periods are cut so that the message can sit inside a longer
    // sentence.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
        text.pop_back();
    return narrow(text);
}

// Whether `path` holds a Windows program image. Wine starts anything else as
// a Unix process, and then reports as its process and thread handles
// whatever its own stack held (Wine 8 never sets them): values that may name
// any handle of ours, which must be neither used nor closed.
bool is_windows_image(const std::filesystem::path& path) {
    win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    char magic[2] = {};
    DWORD read = 0;
    // A file that cannot be opened or read counts as no image, which under Wine marks it as a Unix
    // program.
    return ::ReadFile(file.get(), magic, sizeof magic, &read, nullptr) && read == sizeof magic &&
           magic[0] == 'M' && magic[1] == 'Z';
}

// CreateProcessW, with no handles at all in place of the ones Wine invents
// for a Unix process.
BOOL create_process(const std::filesystem::path& program, std::wstring& line, DWORD flags,
                    PROCESS_INFORMATION& info) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // This is checked only under Wine; elsewhere every started program keeps its handles.
    const bool unix_program = running_under_wine() && !is_windows_image(program);
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                          &startup, &info)) {
        return FALSE;
    }
    if (unix_program) {
        info.hProcess = nullptr;
        info.hThread = nullptr;
    }
    return TRUE;
}

// A host program, started by Wine as a Unix process; nothing waits for it.
void run_host_program(const std::wstring& path, std::wstring arguments) {
    PROCESS_INFORMATION info{};
    // The path is quoted and the arguments are appended unquoted, so they must already form a
    // ready command-line tail.
    std::wstring line = L"\"" + path + L"\" " + arguments;
    if (create_process(path, line, 0, info)) {
        if (info.hProcess != nullptr) ::CloseHandle(info.hProcess);
        if (info.hThread != nullptr) ::CloseHandle(info.hThread);
    }
}

}  // namespace

bool running_under_wine() {
    // Computed once, on first use, from whether ntdll exports wine_get_version.
    static const bool wine = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

std::string browser_visible_path(const std::filesystem::path& path) {
    if (running_under_wine()) {
        using UnixName = char*(__cdecl*)(const wchar_t*);
        const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
        const auto unix_name = reinterpret_cast<UnixName>(
            reinterpret_cast<void*>(::GetProcAddress(kernel32, "wine_get_unix_file_name")));
        if (unix_name != nullptr) {
            // Under Wine the path is translated to the host's own name for it, held in a
            // process-heap buffer that is freed after copying. Without the export, or when
            // translation fails, the Windows path is returned in UTF-8.
            if (char* name = unix_name(path.c_str())) {
                std::string out(name);
                ::HeapFree(::GetProcessHeap(), 0, name);
                return out;
            }
        }
    }
    return narrow(path.wstring());
}

std::vector<int> host_processes_naming(const std::string& text) {
    std::vector<int> found;
    // Returns nothing off Wine or for empty text, since an empty marker would match every process.
    if (!running_under_wine() || text.empty()) return found;
    WIN32_FIND_DATAW entry;
    const HANDLE search = ::FindFirstFileW(L"Z:\\proc\\*", &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        const std::wstring name = entry.cFileName;
        if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        win32::UniqueHandle file(::CreateFileW((L"Z:\\proc\\" + name + L"\\cmdline").c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                               nullptr));
        if (!file) continue;
        std::string command_line;
        char buffer[4096];
        DWORD count = 0;
        while (::ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr) && count > 0) {
            command_line.append(buffer, count);
        }
        // The marker is matched anywhere in the raw bytes of the command line.
        if (command_line.find(text) != std::string::npos) found.push_back(std::stoi(name));
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return found;
}

std::unique_ptr<BrowserProcess> BrowserProcess::start(const std::filesystem::path& executable,
                                                      const std::wstring& command_line, std::string marker,
                                                      std::string& error) {
    std::unique_ptr<BrowserProcess> process(new BrowserProcess);
    process->m_marker = std::move(marker);

    std::wstring line = command_line;
    PROCESS_INFORMATION info{};
    // The process starts suspended so that the job can take it before it runs and starts children
    // of its own.
    if (!create_process(executable, line, CREATE_SUSPENDED, info)) {
        error = "could not start the web view runtime " + narrow(executable.wstring()) + ": " +
                system_message(::GetLastError());
        return nullptr;
    }
    // The thread handle is closed when start returns, after the resume.
    win32::UniqueHandle thread(info.hThread);
    process->m_process.reset(info.hProcess);

    // Without a process handle there is no job and no resume, and the browser is followed only
    // through its marker.
    if (process->m_process) {
        // A Windows process: a job ends it, and all it starts, with us.
        process->m_job.reset(::CreateJobObjectW(nullptr, nullptr));
        if (process->m_job) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            ::SetInformationJobObject(process->m_job.get(), JobObjectExtendedLimitInformation, &limits,
                                      sizeof limits);
            ::AssignProcessToJobObject(process->m_job.get(), process->m_process.get());
        }
        ::ResumeThread(thread.get());
    }
    return process;
}

BrowserProcess::~BrowserProcess() = default;  // EXIT POINT 3: the job, if any, ends the browser

bool BrowserProcess::ended() {
    // Without a process handle this only reports what wait found, since nothing else sets m_ended.
    if (m_process && !m_ended) m_ended = ::WaitForSingleObject(m_process.get(), 0) == WAIT_OBJECT_0;
    return m_ended;
}

bool BrowserProcess::wait(std::chrono::milliseconds timeout) {
    if (m_ended) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Time left until the one deadline, never negative, shared by every wait below.
    auto remaining = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? left : std::chrono::milliseconds(0);
    };

    if (m_process) {
        if (::WaitForSingleObject(m_process.get(), static_cast<DWORD>(remaining().count())) !=
            WAIT_OBJECT_0) {
            return false;
        }
        // The browser's own processes may outlive it by a moment.
        while (m_job) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
            // Polls every 20 ms until the job holds no process; a failing query ends the wait as
            // though the job were empty.
            if (!::QueryInformationJobObject(m_job.get(), JobObjectBasicAccountingInformation, &accounting,
                                             sizeof accounting, nullptr) ||
                accounting.ActiveProcesses == 0) {
                break;
            }
            if (remaining().count() == 0) return false;
            ::Sleep(20);
        }
        // Reached once the process has ended and the job, if any, is empty or could not be
        // queried.
        return m_ended = true;
    }

    // Without a handle, this polls every 50 ms until no host process names the marker.
    while (!host_processes_naming(m_marker).empty()) {
        if (remaining().count() == 0) return false;
        ::Sleep(50);
    }
    return m_ended = true;
}

void BrowserProcess::terminate() {
    // Ending the job ends the browser and everything it started; a bare process handle ends only
    // that process.
    if (m_job) {
        ::TerminateJobObject(m_job.get(), 1);
    } else if (m_process) {
        ::TerminateProcess(m_process.get(), 1);
    } else {
        std::wstring pids;
        for (const int pid : host_processes_naming(m_marker))
            pids += L" " + std::to_wstring(pid);
        // Sends KILL to every matching host process in one call. Nothing runs when none matches,
        // and the result is not awaited.
        if (!pids.empty()) run_host_program(L"Z:\\bin\\kill", L"-KILL" + pids);
    }
}

}  // namespace brevix::webview::detail

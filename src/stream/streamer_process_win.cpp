// The streamer's life, from its creation to its last report.
//
// `start_streamer` creates the streamer with its standard input and output
// piped and its standard error on the null device, stores it in the
// `Streamer` slot and starts one output-reader thread for it; the reader is
// the only one that takes it out of the slot again. The streamer's life ends
// in one of these ways:
//
//  1. It never runs: a pipe, the null device, the reader's event, the
//     attribute list or CreateProcessW fails. Nothing is stored and the page
//     gets "Could not start the streamer: " with the system's text. The same
//     happens when the reader cannot have a handle of its own to the created
//     streamer, which is then ended at once.
//  2. It exits on its own, after the stop line or without one. The reader
//     reads until its output ends or, once it has exited, until what it
//     wrote has been read, even while another process holds the output open
//     (one the streamer started, or Wine's desktop process, which Wine starts
//     with the standard handles of the first program that needs it). Then
//     the reader takes it out of the slot, waits for its exit and reports its
//     exit code.
//  3. It is still stored five seconds after a stop request: the stop timer
//     ends it with exit code 1, and the reader reports that as in 2.
//  4. Its output stops being read: a line that is not UTF-8, a failed read or
//     a failed wait makes the reader close the output pipe (the streamer's
//     later writes fail) and wait for the exit without a time limit. The
//     streamer is out of the slot by then, so stop requests no longer reach
//     it.
//  5. It closes its output but runs on: the reader waits for it without a
//     time limit, keeping its input pipe open.
//  6. The reader thread makes a fatal stop (no `Streamer`, or its lock
//     poisoned): the streamer stays stored with its handles open and is never
//     reported.
//  7. The reader thread cannot be started: a fatal stop inside the command
//     ends the program; the streamer runs on.
//  8. The program ends: nothing ends the streamer, which sees its standard
//     input close.
//
// Each place that handles one of these is marked EXIT POINT.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "platform/win32/handle.hpp"
#include "stream/json_text.hpp"
#include "stream/line_reader.hpp"
#include "stream/messages.hpp"
#include "stream/streamer_process.hpp"
#include "stream/streamer_process_win.hpp"
#include "stream/system_error.hpp"

namespace brevix::stream {

struct StreamerProcess {
    // Tells two starts apart even when the system has reused a process id.
    std::uint64_t start_number = 0;
    win32::UniqueHandle process;
    win32::UniqueHandle thread;
    // The write end of the streamer's standard input.
    win32::UniqueHandle input;

    ~StreamerProcess() {
        process.reset();
        thread.reset();
        input.reset();
    }
};

void StreamerProcessDeleter::operator()(StreamerProcess* process) const noexcept {
    delete process;
}

namespace detail {

namespace {

// Room in the output pipe for several of the reader's reads, so that a
// streamer writing in bursts seldom waits for the reader.
constexpr DWORD kOutputPipeBufferSize = 64 * 1024;

}  // namespace

std::optional<Pipe> make_input_pipe() {
    Pipe pipe;
    if (::CreatePipe(pipe.read.put(), pipe.write.put(), nullptr, 0) == 0) return std::nullopt;
    if (::SetHandleInformation(pipe.read.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) == 0)
        return std::nullopt;
    // The stop line is written under the `Streamer` lock. A streamer that
    // never reads its input would in the end fill the pipe, and a blocking
    // write would then hold the lock for good: the main thread would hang,
    // and so would the stop timer that could end the streamer. Writes on the
    // program's end therefore take what fits and never wait.
    DWORD no_wait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (::SetNamedPipeHandleState(pipe.write.get(), &no_wait, nullptr, nullptr) == 0) return std::nullopt;
    return pipe;
}

std::optional<Pipe> make_output_pipe() {
    // A named pipe, because the reader must be able to give up a read when
    // the streamer has exited, and CreatePipe's pipes cannot be read
    // overlapped. The name is unique, and the first instance is required: a
    // pipe of the same name made by someone else beforehand makes this fail
    // instead of receiving the streamer's output. With one instance, a
    // stranger who connects first makes the streamer's end fail to open.
    static std::atomic<std::uint64_t> made{0};
    LARGE_INTEGER now = {};
    ::QueryPerformanceCounter(&now);
    const std::wstring name = L"\\\\.\\pipe\\brevix-streamer-output-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(made.fetch_add(1)) + L"-" + std::to_wstring(now.QuadPart);
    Pipe pipe;
    pipe.read.reset(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        kOutputPipeBufferSize, 0, nullptr));
    if (!pipe.read) return std::nullopt;
    // The streamer's end is synchronous: its writes must not need an
    // OVERLAPPED of their own.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    pipe.write.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!pipe.write) return std::nullopt;
    return pipe;
}

bool send_stop(HANDLE input) {
    std::string_view remaining = kStopLine;
    while (!remaining.empty()) {
        DWORD written = 0;
        if (::WriteFile(input, remaining.data(), static_cast<DWORD>(remaining.size()), &written, nullptr) ==
            0) {
            return false;
        }
        if (written == 0) return false;
        remaining.remove_prefix(written);
    }
    return true;
}

}  // namespace detail

namespace {

// The Winsock code for a shut-down connection, which a pipe read may report.
constexpr DWORD kWsaShutdown = 10058;

std::atomic<std::uint64_t> g_next_start_number{1};

// The attribute list that limits inheritance to the listed handles.
class InheritedHandles {
public:
    InheritedHandles() = default;
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles() {
        if (m_list != nullptr) ::DeleteProcThreadAttributeList(m_list);
    }

    // The handles must outlive the process creation. False when the system
    // refuses, with its error set.
    [[nodiscard]] bool init(std::vector<HANDLE>& handles) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (::InitializeProcThreadAttributeList(list, 1, 0, &size) == 0) return false;
        m_list = list;
        return ::UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                           handles.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
    }

    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept { return m_list; }

private:
    std::vector<char> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

// Runs a thread's body; a fatal stop ends the thread only.
template <typename Body>
void run_thread(Body&& body) noexcept {
    try {
        (void)base::run_guarded(std::forward<Body>(body));
    } catch (const std::exception& e) {
        base::write_failure_report(e.what(), base::SourceLocation{__FILE__, __LINE__, 0});
    }
}

// Starts a detached thread; a thread that cannot be started is a fatal stop.
template <typename Body>
void spawn_detached(Body&& body) {
    try {
        std::thread(std::forward<Body>(body)).detach();
    } catch (const std::system_error& e) {
        std::string message(kFailedToSpawnThread);
        message += ": ";
        message += e.what();
        stream_fatal_stop(message);
    }
}

// What a failed read of the output means.
ReadOutcome failed_read(DWORD error) {
    switch (error) {
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case kWsaShutdown:
            return {ReadOutcome::Kind::end, 0};
        default:
            return {ReadOutcome::Kind::error, 0};
    }
}

// What the output reader owns.
struct ReaderHandles {
    // The program's end of the output pipe, opened for overlapped reads.
    win32::UniqueHandle output;
    // The reader's own handle to the streamer, for its exit.
    win32::UniqueHandle process;
    // A manual-reset event for the reads.
    win32::UniqueHandle read_done;
};

// The reads of `read_lines`. The output ends at the pipe's end, or once the
// streamer has exited and what it wrote before has been read: the pipe
// itself ends only when every process that holds its write end has closed
// it, and a process that inherited the streamer's output may outlive the
// streamer by far.
//
// No read is ever left pending when `read` returns: the buffer is the
// caller's.
class OutputReader {
public:
    explicit OutputReader(const ReaderHandles& handles) noexcept
        : m_pipe(handles.output.get()),
          m_process(handles.process.get()),
          m_read_done(handles.read_done.get()) {}

    ReadOutcome read(std::span<char> buffer) {
        if (m_exited) return read_what_is_left(buffer);
        const DWORD size = static_cast<DWORD>(buffer.size());
        if (start_read(buffer.data(), size)) return finish_read();
        if (::GetLastError() != ERROR_IO_PENDING) return failed_read(::GetLastError());
        const HANDLE wakers[] = {m_read_done, m_process};
        // A finished read comes first when both are signalled.
        switch (::WaitForMultipleObjects(2, wakers, FALSE, INFINITE)) {
            case WAIT_OBJECT_0:
                return finish_read();
            case WAIT_OBJECT_0 + 1: {
                // EXIT POINT (2), (3): the streamer has exited, so what it
                // wrote is in the pipe by now. The read is given up; it may
                // have finished meanwhile (the cancel then finds nothing),
                // and what it took comes first.
                m_exited = true;
                (void)::CancelIoEx(m_pipe, &m_overlapped);
                DWORD count = 0;
                if (::GetOverlappedResult(m_pipe, &m_overlapped, &count, TRUE) != 0) {
                    if (count > 0) return {ReadOutcome::Kind::data, count};
                } else if (::GetLastError() != ERROR_OPERATION_ABORTED) {
                    return failed_read(::GetLastError());
                }
                return read_what_is_left(buffer);
            }
            default:
                // EXIT POINT (4): without a working wait the read could not
                // be given up at the streamer's exit.
                (void)::CancelIoEx(m_pipe, &m_overlapped);
                (void)finish_read();
                return {ReadOutcome::Kind::error, 0};
        }
    }

private:
    // True when the read finished at once.
    bool start_read(char* data, DWORD size) {
        m_overlapped = {};
        m_overlapped.hEvent = m_read_done;
        return ::ReadFile(m_pipe, data, size, nullptr, &m_overlapped) != 0;
    }

    // Waits for the started read to finish.
    ReadOutcome finish_read() {
        DWORD count = 0;
        if (::GetOverlappedResult(m_pipe, &m_overlapped, &count, TRUE) == 0)
            return failed_read(::GetLastError());
        return {count == 0 ? ReadOutcome::Kind::end : ReadOutcome::Kind::data, count};
    }

    // After the streamer's exit: what the pipe held when first asked, and
    // nothing that another holder of the output writes later.
    ReadOutcome read_what_is_left(std::span<char> buffer) {
        if (!m_left) {
            DWORD available = 0;
            if (::PeekNamedPipe(m_pipe, nullptr, 0, nullptr, &available, nullptr) == 0)
                return failed_read(::GetLastError());
            m_left = available;
        }
        if (*m_left == 0) return {ReadOutcome::Kind::end, 0};
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(*m_left, buffer.size()));
        if (!start_read(buffer.data(), size) && ::GetLastError() != ERROR_IO_PENDING)
            return failed_read(::GetLastError());
        // The bytes are in the pipe and nobody else reads it: the wait for
        // them is short.
        const ReadOutcome outcome = finish_read();
        if (outcome.kind == ReadOutcome::Kind::data) *m_left -= static_cast<DWORD>(outcome.count);
        return outcome;
    }

    HANDLE m_pipe;
    HANDLE m_process;
    HANDLE m_read_done;
    OVERLAPPED m_overlapped = {};
    bool m_exited = false;
    // Bytes still to read after the exit, once asked.
    std::optional<DWORD> m_left;
};

void stdout_reader_thread(StreamHost host, ReaderHandles handles) {
    OutputReader reader(handles);
    read_lines([&](std::span<char> buffer) { return reader.read(buffer); },
               [&](std::string_view line) {
                   if (auto status = parse_json_line(line)) host.emit_status(*status);
               });
    // EXIT POINT (4): whatever ended the reading, the pipe goes first, so
    // that a streamer that writes on fails instead of blocking.
    handles.output.reset();

    Streamer& streamer = host.streamer();  // EXIT POINT (6)
    StreamerSlot taken = [&] {
        auto guard = streamer.lock();  // EXIT POINT (6)
        return std::move(guard.slot());
    }();

    // EXIT POINT (2), (3), (5): the exit is awaited with no lock held.
    nlohmann::json code = nullptr;
    if (taken) {
        if (::WaitForSingleObject(taken->process.get(), INFINITE) == WAIT_OBJECT_0) {
            DWORD exit_code = 0;
            if (::GetExitCodeProcess(taken->process.get(), &exit_code) != 0) {
                code = static_cast<std::int32_t>(exit_code);
            }
        }
        taken.reset();
    }
    host.emit_status(nlohmann::json{{"code", std::move(code)}, {"type", "ended"}});
}

void stop_timeout_thread(StreamHost host, DWORD pid, std::uint64_t start_number) {
    std::this_thread::sleep_for(std::chrono::seconds(kStopTimeoutSeconds));
    Streamer& streamer = host.streamer();
    auto guard = streamer.lock();
    // Test and kill under one hold of the lock, so that the reader cannot
    // take the streamer out and close its handle in between.
    const StreamerSlot& stored = guard.slot();
    if (stored && stored->start_number == start_number && ::GetProcessId(stored->process.get()) == pid) {
        // EXIT POINT (3); a failed kill is ignored.
        ::TerminateProcess(stored->process.get(), kForcedExitCode);
    }
}

}  // namespace

std::optional<std::string> start_streamer(StreamerSlot& slot, const StreamerLaunch& launch, StreamHost host) {
    // EXIT POINT (1): every early return below leaves nothing stored, and
    // the handles made so far close on the way out.
    auto input = detail::make_input_pipe();
    if (!input) return os_error_text(::GetLastError());
    auto output = detail::make_output_pipe();
    if (!output) return os_error_text(::GetLastError());
    win32::UniqueHandle read_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!read_done) return os_error_text(::GetLastError());
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    win32::UniqueHandle null_device(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!null_device) return std::string(kNulDeviceFailure) + os_error_text(::GetLastError());

    // Only these reach the child, whatever else is inheritable right now.
    std::vector<HANDLE> inherited = {input->read.get(), output->write.get(), null_device.get()};
    InheritedHandles attributes;
    if (!attributes.init(inherited)) return os_error_text(::GetLastError());

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input->read.get();
    startup.StartupInfo.hStdOutput = output->write.get();
    startup.StartupInfo.hStdError = null_device.get();
    startup.lpAttributeList = attributes.get();

    WideString command_line = launch.command_line();
    WideString environment = launch.environment_block(current_environment());
    PROCESS_INFORMATION created = {};
    const BOOL ok =
        ::CreateProcessW(launch.program().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                         CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                         environment.data(), nullptr, &startup.StartupInfo, &created);
    const DWORD error = ::GetLastError();
    // The child has its own copies now. Ours must go at once: the output
    // pipe reports its end only when no write end is left open.
    input->read.reset();
    output->write.reset();
    null_device.reset();
    if (ok == 0) return os_error_text(error);

    win32::UniqueHandle process(created.hProcess);
    win32::UniqueHandle thread(created.hThread);
    // The reader watches for the exit through a handle of its own: the
    // slot's belongs to the slot and closes with it, at the program's end
    // too.
    win32::UniqueHandle watched;
    if (::DuplicateHandle(::GetCurrentProcess(), process.get(), ::GetCurrentProcess(), watched.put(),
                          SYNCHRONIZE, FALSE, 0) == 0) {
        const DWORD duplicate_error = ::GetLastError();
        // EXIT POINT (1): a streamer whose exit nobody could see is not
        // left running.
        ::TerminateProcess(process.get(), kForcedExitCode);
        return os_error_text(duplicate_error);
    }
    if (!output->read) stream_fatal_stop(kPipedStdout);
    if (!input->write) stream_fatal_stop(kPipedStdin);

    // Stored before its reader starts, so that the reader finds it.
    slot.reset(new StreamerProcess{g_next_start_number.fetch_add(1), std::move(process), std::move(thread),
                                   std::move(input->write)});
    spawn_detached(
        [host = std::move(host), handles = ReaderHandles{std::move(output->read), std::move(watched),
                                                         std::move(read_done)}]() mutable {
            run_thread([&] { stdout_reader_thread(std::move(host), std::move(handles)); });
        });  // EXIT POINT (7)
    return std::nullopt;
}

void request_stop(StreamerProcess& stored, StreamHost host) {
    // A failed write changes nothing: the timer still comes.
    (void)detail::send_stop(stored.input.get());
    const DWORD pid = ::GetProcessId(stored.process.get());
    spawn_detached([host = std::move(host), pid, start_number = stored.start_number]() mutable {
        run_thread([&] { stop_timeout_thread(std::move(host), pid, start_number); });
    });
}

}  // namespace brevix::stream

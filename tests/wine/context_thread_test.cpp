// The context step's ways of ending the process, watched from outside: the
// exit status and every byte written to standard error.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/win32/handle.hpp"

namespace brevix::win32 {
namespace {

struct Finished {
    DWORD exit_code = 0;
    std::string out;
    std::string err;
};

std::wstring beside_tests(const std::wstring& file) {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L"\\/") + 1) + file;
}

std::string read_all(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    return text;
}

Finished run_context_stop(const std::wstring& mode) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    UniqueHandle out_read, out_write, err_read, err_write;
    EXPECT_TRUE(::CreatePipe(out_read.put(), out_write.put(), &inherit, 0));
    EXPECT_TRUE(::CreatePipe(err_read.put(), err_write.put(), &inherit, 0));
    ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    std::wstring command = L"\"" + beside_tests(L"context_stop.exe") + L"\" " + mode;
    PROCESS_INFORMATION process{};
    Finished finished;
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &process)) {
        ADD_FAILURE() << "context_stop.exe did not start: " << ::GetLastError();
        return finished;
    }
    UniqueHandle process_handle(process.hProcess);
    UniqueHandle thread_handle(process.hThread);
    // Only the child's copies may stay open, so the reads see the end.
    out_write.reset();
    err_write.reset();
    // Standard error is small here; read it first, then the rest.
    finished.err = read_all(err_read.get());
    finished.out = read_all(out_read.get());
    ::WaitForSingleObject(process_handle.get(), INFINITE);
    ::GetExitCodeProcess(process_handle.get(), &finished.exit_code);
    return finished;
}

// Thread identifiers differ from run to run.
std::string without_thread_ids(const std::string& text) {
    return std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked"), "' (ID) panicked");
}

TEST(ContextStop, AFatalStopWhileBuildingEndsWith101AndTwoReports) {
    const Finished run = run_context_stop(L"fatal");
    EXPECT_EQ(run.exit_code, 101u);
    EXPECT_EQ(without_thread_ids(run.err),
              "\nthread 'brevix: create generated context' (ID) panicked at src\\lib:71:14:\n"
              "a step on fixed data returned an error: empty identifier in the pre-release\n"
              "The Brevix shell's generated application context panicked while it was being created.\n");
    EXPECT_EQ(run.out, "");
}

TEST(ContextStop, AContextThreadThatCannotStartStopsTheMainThread) {
    const Finished run = run_context_stop(L"thread-start");
    EXPECT_EQ(run.exit_code, 101u);
    const std::string head =
        "\nthread 'main' (ID) panicked at src\\lib:71:14:\nunable to create thread with 8MiB stack: ";
    const std::string err = without_thread_ids(run.err);
    EXPECT_TRUE(err.starts_with(head)) << err;
    EXPECT_TRUE(std::regex_search(err, std::regex("\\(out of memory, os error [0-9]+\\)\n$"))) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

TEST(ContextStop, AFailedAllocationEndsAtOnceThroughFailFast) {
    const Finished run = run_context_stop(L"allocation");
    EXPECT_EQ(run.exit_code, static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN));
    EXPECT_EQ(run.err, "memory allocation failed\n");
    EXPECT_EQ(run.out, "");
}

TEST(ContextStop, ABuiltContextReachesTheStartUpThread) {
    const Finished run = run_context_stop(L"none");
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "example.brevix.meet\r\n");
}

}  // namespace
}  // namespace brevix::win32

// The stacks the program's two start-up threads reserve: the main thread's
// from the built brevix.exe's header, the context thread's measured from
// inside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "shell/context_thread.hpp"
#include "support/child_process.hpp"

namespace brevix::shell {
namespace {

// The main thread's reservation as the image header states it, read from
// the file the way the loader reads it.
std::optional<std::uint64_t> stack_reserve_of(const std::wstring& path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) return std::nullopt;
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, bytes.data(), sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return std::nullopt;
    const auto at = static_cast<std::size_t>(dos.e_lfanew);
    if (bytes.size() < at + sizeof(IMAGE_NT_HEADERS64)) return std::nullopt;
    IMAGE_NT_HEADERS64 nt;
    std::memcpy(&nt, bytes.data() + at, sizeof nt);
    if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return std::nullopt;
    return nt.OptionalHeader.SizeOfStackReserve;
}

TEST(StackReservation, TheProgramsMainThreadReservesOneMebibyte) {
    const std::optional<std::uint64_t> reserve =
        stack_reserve_of(test_support::test_program_folder() + L"..\\brevix.exe");
    ASSERT_TRUE(reserve.has_value()) << "brevix.exe has no readable 64-bit image header";
    EXPECT_EQ(*reserve, 1048576u);
}

TEST(StackReservation, TheContextThreadReservesEightTimesAsMuch) {
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    const ContextThreadResult result = run_context_thread({}, {[&](context::EmbeddedAssets assets) {
                                                              ::GetCurrentThreadStackLimits(&low, &high);
                                                              return context::application_context(assets);
                                                          }});
    EXPECT_EQ(result.state(), ContextThreadResult::State::Finished);
    EXPECT_EQ(high - low, 8u * 1048576u);
}

}  // namespace
}  // namespace brevix::shell

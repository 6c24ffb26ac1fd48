/*
 * Checks the search for a GStreamer bin folder and the file-system, environment and error-text
 * helpers it rests on. The table test builds up to four places per case (a private copy beside the
 * program, the folder named by the root variable, the per-user folder under LOCALAPPDATA and the
 * machine-wide one on C:) and expects the first place holding the DLL to win. Each case clears
 * every place, sets the variables through ScopedEnv and runs find_gstreamer_bin from inside the
 * root folder, restoring the current folder right after the call.
 */
#include <gtest/gtest.h>

#include "stream/gstreamer.hpp"
#include "stream/system_error.hpp"
#include "stream_support.hpp"

namespace brevix::stream {
namespace {

using namespace testing;

// kMachineBin is absolute. kUserBin is relative and only counts when joined onto the LOCALAPPDATA
// folder, as the cases do with `local / kUserBin`.
const fs::path kMachineBin = LR"(C:\Program Files\gstreamer\1.0\msvc_x86_64\bin)";
const fs::path kUserBin = LR"(Programs\gstreamer\1.0\msvc_x86_64\bin)";
constexpr wchar_t kDll[] = L"gstreamer-1.0-0.dll";

// The machine-wide installation on C:, made for one test and removed after.
class MachineInstallation {
public:
    // Removes any leftover tree, so the cases that expect no machine-wide installation are not
    // spoiled by an earlier run.
    MachineInstallation() {
        std::error_code ignored;
        fs::remove_all(LR"(C:\Program Files\gstreamer)", ignored);
    }
    // Errors are ignored, so a tree that is already gone is no failure.
    ~MachineInstallation() {
        std::error_code ignored;
        fs::remove_all(LR"(C:\Program Files\gstreamer)", ignored);
    }
    // false removes the whole tree, so each case gets exactly the state it asks for, whatever the
    // case before it left.
    void install(bool present) {
        std::error_code ignored;
        if (present) {
            touch(kMachineBin / kDll);
        } else {
            fs::remove_all(LR"(C:\Program Files\gstreamer)", ignored);
        }
    }
};

// "<absent>" matches the empty `expected` of a case, so one comparison covers both found and
// not-found results.
std::string text_of(const std::optional<WideString>& path) {
    return path ? fs::path(*path).string() : std::string("<absent>");
}

TEST(StreamGStreamerPlaces, FirstPlaceWithTheDllWins) {
    TempDir program;  // place 1: <program>\gstreamer\bin
    TempDir root;     // place 2: <root>\bin
    TempDir local;    // place 3: <local>\Programs\gstreamer\1.0\msvc_x86_64\bin
    MachineInstallation machine;

    // root_without_dll sets the variable but puts no DLL under it. root_empty sets the variable to
    // an empty text, which is not the same as leaving it unset.
    enum Root { root_unset, root_plain, root_backslash, root_slash, root_empty, root_without_dll };
    struct Case {
        const char* name;
        bool private_copy;
        Root root_value;
        bool user;
        bool local_set;
        bool machine;
        std::wstring expected;  // empty: absent
    };
    // The expected paths show that the value is kept as written and a backslash is added only when
    // it has no trailing separator: "X" and "X\" both give "X\bin", while "X/" gives "X/bin".
    const std::wstring root_text = root.path().wstring();
    const std::vector<Case> cases = {
        {"all four", true, root_plain, true, true, true, (program / L"gstreamer" / L"bin").wstring()},
        {"root variable", false, root_plain, true, true, true, root_text + L"\\bin"},
        {"root with backslash", false, root_backslash, false, true, false, root_text + L"\\bin"},
        {"root with slash", false, root_slash, false, true, false, root_text + L"/bin"},
        {"empty root is relative", false, root_empty, false, true, false, L"bin"},
        {"root without dll", false, root_without_dll, true, true, true, (local / kUserBin).wstring()},
        {"per user", false, root_unset, true, true, true, (local / kUserBin).wstring()},
        {"per user without LOCALAPPDATA", false, root_unset, true, false, false, L""},
        {"machine wide", false, root_unset, false, true, true, kMachineBin.wstring()},
        {"nothing", false, root_unset, false, true, false, L""},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Every place is cleared first, so no file from the case before can change the result.
        fs::remove_all(program / L"gstreamer", ignored);
        fs::remove_all(root / L"bin", ignored);
        fs::remove_all(local / L"Programs", ignored);
        if (c.private_copy) touch(program / L"gstreamer" / L"bin" / kDll);
        // root_empty also gets this DLL: its relative "bin" reaches root\bin through the current
        // folder set below.
        if (c.root_value != root_unset && c.root_value != root_without_dll) touch(root / L"bin" / kDll);
        if (c.user) touch(local / kUserBin / kDll);
        machine.install(c.machine);

        std::optional<std::wstring> root_env;
        switch (c.root_value) {
            case root_unset:
                break;
            case root_plain:
            case root_without_dll:
                root_env = root_text;
                break;
            case root_backslash:
                root_env = root_text + L"\\";
                break;
            case root_slash:
                root_env = root_text + L"/";
                break;
            case root_empty:
                root_env = L"";
                break;
        }
        const ScopedEnv root_variable(L"GSTREAMER_1_0_ROOT_MSVC_X86_64", root_env);
        const ScopedEnv local_variable(
            L"LOCALAPPDATA",
            c.local_set ? std::optional<std::wstring>(local.path().wstring()) : std::nullopt);
        // The empty root names "bin" in the current folder.
        const fs::path previous = fs::current_path();
        // Must come before the search, because the empty root resolves against the current folder.
        fs::current_path(root.path());

        const auto found = find_gstreamer_bin(program.path().wstring());
        // Restored straight after the call, so later cases and tests do not run from inside the
        // temporary root.
        fs::current_path(previous);
        EXPECT_EQ(text_of(found), c.expected.empty() ? "<absent>" : fs::path(c.expected).string());
        // Only "all four" has a private copy, so only there may private_gstreamer_root report one.
        EXPECT_EQ(private_gstreamer_root(program.path().wstring()).has_value(), c.private_copy);
    }
}

// The private bin folder exists but holds another DLL, so the search has to fall through to the
// root variable.
TEST(StreamGStreamerPlaces, PrivateFolderWithoutTheDllIsPassedOver) {
    TempDir program;
    TempDir root;
    fs::create_directories(program / L"gstreamer" / L"bin");
    touch(program / L"gstreamer" / L"bin" / L"other.dll");
    touch(root / L"bin" / kDll);
    const ScopedEnv root_variable(L"GSTREAMER_1_0_ROOT_MSVC_X86_64", root.path().wstring());
    EXPECT_EQ(text_of(find_gstreamer_bin(program.path().wstring())), (root / L"bin").string());
    EXPECT_FALSE(private_gstreamer_root(program.path().wstring()).has_value());
}

TEST(StreamFileSystem, ExistenceTakesFilesAndFoldersAndNothingElse) {
    TempDir dir;
    touch(dir / L"file.dll");
    fs::create_directories(dir / L"folder.dll");
    EXPECT_TRUE(path_exists((dir / L"file.dll").wstring()));
    EXPECT_TRUE(path_exists((dir / L"folder.dll").wstring()));
    EXPECT_FALSE(path_exists((dir / L"missing.dll").wstring()));
    EXPECT_FALSE(path_exists((dir / L"missing" / L"file.dll").wstring()));
    // Characters not allowed in a name give false rather than an error.
    EXPECT_FALSE(path_exists(L"C:\\bad<name>|?.dll"));
    // A wildcard is not expanded, so no match on "*.dll" is reported.
    EXPECT_FALSE(path_exists((dir / L"*.dll").wstring()));

    // A file held open without any sharing still counts.
    const win32::UniqueHandle held(::CreateFileW((dir / L"file.dll").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
    // Share mode 0 lets no one else open the file, so path_exists must still see a file that it
    // cannot open.
    ASSERT_TRUE(held.valid());
    EXPECT_TRUE(path_exists((dir / L"file.dll").wstring()));
}

TEST(StreamFileSystem, EnvironmentReadsTellEmptyFromUnset) {
    {
        const ScopedEnv empty(L"BREVIX_STREAM_TEST_VALUE", L"");
        EXPECT_EQ(read_env(L"BREVIX_STREAM_TEST_VALUE"), WideString());
    }
    // Once the ScopedEnv scope ends, the variable reads as unset, which is not the same as empty.
    EXPECT_EQ(read_env(L"BREVIX_STREAM_TEST_VALUE"), std::nullopt);
    const std::wstring long_value(5000, L'x');
    const ScopedEnv set(L"BREVIX_STREAM_TEST_VALUE", L" \"" + long_value + L"\" ");
    // Quotes and surrounding spaces come back unchanged, and the lower-case name still finds the
    // variable.
    EXPECT_EQ(read_env(L"brevix_stream_test_value"), L" \"" + long_value + L"\" ");
}

TEST(StreamFileSystem, ProgramFolderIsTheTestProgramsOwn) {
    EXPECT_EQ(exe_dir(), test_programs_dir().wstring());
}

TEST(StreamSystemError, MessagesFromTheSystemTable) {
    const std::string found = os_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(found.ends_with(" (os error 2)")) << found;
    EXPECT_GT(found.size(), std::string(" (os error 2)").size());
    // The system's message comes without line breaks.
    EXPECT_EQ(found.find_first_of("\r\n"), std::string::npos) << found;
    // When the system has no text for a code, the fallback names the code and FormatMessageW's own
    // failure.
    EXPECT_EQ(os_error_text(0x20001234), "OS Error 536875572 (FormatMessageW() returned error 317)");
}

}  // namespace
}  // namespace brevix::stream

/*
 * Checks the wide-string path helpers and the search for the GStreamer bin folder. wide and narrow
 * convert between ASCII test text and WideString, and narrow turns an empty optional into
 * "<absent>" so missing results sit in the same case tables as real paths. FakeSystem stands in
 * for both the environment and the file system, logs every variable name the search reads, and
 * hands both lookups to detail::find_gstreamer_bin as callbacks. Each test fixes which DLLs exist,
 * then checks which bin folder wins and which variables were read.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "stream/gstreamer.hpp"
#include "stream/paths.hpp"

namespace brevix::stream {
namespace {

// Widens each char on its own, so the result matches the input only for ASCII text; every string
// in these tests is ASCII.
WideString wide(std::string_view ascii) {
    return WideString(ascii.begin(), ascii.end());
}

// Narrows each unit by plain conversion, the reverse of wide for ASCII, and maps std::nullopt to
// the "<absent>" marker.
std::string narrow(const std::optional<WideString>& text) {
    return text ? std::string(text->begin(), text->end()) : "<absent>";
}

TEST(StreamPaths, JoinPutsOneBackslashBetweenParts) {
    const struct {
        const char* base;
        const char* joined;
    } cases[] = {
        {R"(C:\app)", R"(C:\app\bin)"},
        {R"(C:\app\)", R"(C:\app\bin)"},
        {R"(C:\app/)", R"(C:\app/bin)"},
        {"", "bin"},
        {"C:", "C:bin"},
        {"z:", "z:bin"},
        {"1:", R"(1:\bin)"},
        {R"(C:\)", R"(C:\bin)"},
        {R"(\\server\share)", R"(\\server\share\bin)"},
        {" C: ", R"( C: \bin)"},
    };
    // The table expects a backslash only when the base has no trailing separator and is not a bare
    // letter-colon drive. So "C:" gives "C:bin", while "1:" and " C: " each get a backslash, and
    // an empty base yields the part alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(narrow(join_path(wide(c.base), wide("bin"))), c.joined);
    }
}

TEST(StreamPaths, ParentKeepsADrivesRootOnly) {
    const struct {
        const char* path;
        const char* parent;
    } cases[] = {
        {R"(C:\Program Files\Brevix\brevix.exe)", R"(C:\Program Files\Brevix)"},
        {R"(C:\brevix.exe)", R"(C:\)"},
        {R"(C:\dir\\brevix.exe)", R"(C:\dir)"},
        {R"(\\server\share\brevix.exe)", R"(\\server\share)"},
        {R"(C:/dir/brevix.exe)", "C:/dir"},
        {"brevix.exe", "<absent>"},
    };
    // The last part is dropped together with the run of separators before it, so "C:\dir\\x" gives
    // "C:\dir". The separator after a drive stays, giving "C:\", and a bare file name has no
    // parent and comes back absent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(narrow(parent_path(wide(c.path))), c.parent);
    }
}

// A file system of DLL paths and an environment, both as seen by the search.
struct FakeSystem {
    std::map<std::string, std::string> env;
    std::set<std::string> files;
    std::vector<std::string> env_reads;

    // Logs the name before the lookup, so env_reads shows the order and count of reads even for
    // unset variables.
    std::optional<WideString> read_env(WideStringView name) {
        const std::string key(name.begin(), name.end());
        env_reads.push_back(key);
        const auto found = env.find(key);
        if (found == env.end()) return std::nullopt;
        return wide(found->second);
    }
    bool exists(WideStringView path) { return files.contains(std::string(path.begin(), path.end())); }

    // Binds both callbacks to this object, so the search sees only env and files, and its reads
    // land in env_reads.
    std::optional<WideString> find(const std::optional<WideString>& program_dir) {
        return detail::find_gstreamer_bin(
            program_dir, [this](WideStringView name) { return read_env(name); },
            [this](WideStringView path) { return exists(path); });
    }
};

const std::string kPrivateDll = R"(C:\app\gstreamer\bin\gstreamer-1.0-0.dll)";
const std::string kRootDll = R"(D:\gst\bin\gstreamer-1.0-0.dll)";
const std::string kUserDll =
    R"(C:\Users\u\AppData\Local\Programs\gstreamer\1.0\msvc_x86_64\bin\gstreamer-1.0-0.dll)";
const std::string kMachineDll = R"(C:\Program Files\gstreamer\1.0\msvc_x86_64\bin\gstreamer-1.0-0.dll)";

// Each row removes the winning DLL of the row above. This fixes the order: the program's own
// gstreamer folder first, then the root variable, then the per-user install under LOCALAPPDATA,
// then the fixed machine path.
TEST(StreamGStreamer, FirstOfTheFourPlacesWins) {
    const std::map<std::string, std::string> env = {
        {"GSTREAMER_1_0_ROOT_MSVC_X86_64", R"(D:\gst)"},
        {"LOCALAPPDATA", R"(C:\Users\u\AppData\Local)"},
    };
    const struct {
        std::set<std::string> files;
        const char* bin;
    } cases[] = {
        {{kPrivateDll, kRootDll, kUserDll, kMachineDll}, R"(C:\app\gstreamer\bin)"},
        {{kRootDll, kUserDll, kMachineDll}, R"(D:\gst\bin)"},
        {{kUserDll, kMachineDll}, R"(C:\Users\u\AppData\Local\Programs\gstreamer\1.0\msvc_x86_64\bin)"},
        {{kMachineDll}, R"(C:\Program Files\gstreamer\1.0\msvc_x86_64\bin)"},
        {{}, "<absent>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bin);
        FakeSystem system{env, c.files, {}};
        EXPECT_EQ(narrow(system.find(wide(R"(C:\app)"))), c.bin);
    }
}

TEST(StreamGStreamer, PrivateCopyIsFoundWithoutReadingTheEnvironment) {
    FakeSystem system{{}, {kPrivateDll}, {}};
    EXPECT_EQ(narrow(system.find(wide(R"(C:\app)"))), R"(C:\app\gstreamer\bin)");
    // An empty env_reads shows that the private copy is checked first and that the search stops
    // there without reading any variable.
    EXPECT_TRUE(system.env_reads.empty());
    EXPECT_EQ(narrow(detail::private_gstreamer_root(wide(R"(C:\app)"),
                                                    [&](WideStringView p) { return system.exists(p); })),
              R"(C:\app\gstreamer)");
}

TEST(StreamGStreamer, RootVariableIsJoinedByThePathRule) {
    const struct {
        const char* root;
        const char* dll;
        const char* bin;
    } cases[] = {
        {R"(D:\gst\)", R"(D:\gst\bin\gstreamer-1.0-0.dll)", R"(D:\gst\bin)"},
        {"D:/gst/", "D:/gst/bin\\gstreamer-1.0-0.dll", "D:/gst/bin"},
        {"", R"(bin\gstreamer-1.0-0.dll)", "bin"},
        {"D:", R"(D:bin\gstreamer-1.0-0.dll)", "D:bin"},
        {R"( "D:\gst" )", R"( "D:\gst" \bin\gstreamer-1.0-0.dll)", R"( "D:\gst" \bin)"},
    };
    // The root value is joined as given, with no trimming or unquoting, so the spaces and quotes
    // of the last row stay in the bin path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        // kMachineDll is present too, so a wrong join falls through to the machine path instead of
        // returning absent.
        FakeSystem system{{{"GSTREAMER_1_0_ROOT_MSVC_X86_64", c.root}}, {c.dll, kMachineDll}, {}};
        EXPECT_EQ(narrow(system.find(std::nullopt)), c.bin);
    }
}

TEST(StreamGStreamer, MissingProgramFolderOrVariablesSkipTheirPlaces) {
    FakeSystem system{{}, {kPrivateDll, kUserDll}, {}};
    EXPECT_EQ(narrow(system.find(std::nullopt)), "<absent>");
    // With no program folder the private place is skipped. With both variables unset the per-user
    // path cannot be built, so only the two reads happen and the result is absent even though
    // kUserDll exists.
    EXPECT_EQ(system.env_reads, (std::vector<std::string>{"GSTREAMER_1_0_ROOT_MSVC_X86_64", "LOCALAPPDATA"}));
}

}  // namespace
}  // namespace brevix::stream

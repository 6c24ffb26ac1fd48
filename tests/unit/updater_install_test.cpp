/*
 * Tests the installer side of the updater: telling a package kind from its first bytes, quoting
 * arguments for the two installer kinds, building command lines, naming temporary folders,
 * checking archive entry names, and running install_package end to end on a real folder.
 * UpdaterInstallFiles gives each test its own folder under the system temp directory. It also
 * supplies an InstallPlatform whose callbacks log the cleanup, launch and exit steps into m_steps,
 * so tests can check both the files left behind and the order of calls. Draws count up from zero
 * unless a test replaces m_random.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../support/zip_writer.hpp"
#include "shell/facilities/updater_install.hpp"

namespace brevix::shell::facilities {
namespace {

using context::InstallMode;

// Copies the text byte for byte into the vector form the install functions take.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Wraps the shared zip writer so an archive comes back as a byte vector.
std::vector<std::uint8_t> make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    return bytes(test_support::make_zip(entries));
}

// Reads the whole file in binary mode, so the check compares exact bytes.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UpdaterInstall, PackageKindByItsFirstBytes) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> data;
        std::optional<PackageKind> kind;
    };
    // Each kind needs its full prefix: a shorter one fails even when every byte matches so far,
    // while extra bytes after it do no harm. Every failure uses the same text.
    const std::vector<Case> cases = {
        {"zip", {0x50, 0x4B, 0x03, 0x04}, PackageKind::Zip},
        {"empty zip", {0x50, 0x4B, 0x05, 0x06, 0}, PackageKind::Zip},
        {"spanned zip", {0x50, 0x4B, 0x07, 0x08}, PackageKind::Zip},
        {"zip with marker", {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}, PackageKind::Zip},
        {"nsis", {0x4D, 0x5A}, PackageKind::Nsis},
        {"msi", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, PackageKind::Msi},
        {"short zip", {0x50, 0x4B, 0x03}, std::nullopt},
        {"short msi", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, std::nullopt},
        {"one byte", {0x4D}, std::nullopt},
        {"empty", {}, std::nullopt},
        {"text", bytes("#!/bin/sh"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<PackageKind> kind = package_kind(c.data);
        if (c.kind) {
            ASSERT_TRUE(kind);
            EXPECT_EQ(kind.value(), *c.kind);
        } else {
            ASSERT_FALSE(kind);
            EXPECT_EQ(kind.error(), "invalid updater binary format");
        }
    }
}

TEST(UpdaterInstall, QuotingRulesNAndM) {
    struct Case {
        std::string_view argument;
        std::string_view nsis;
        std::string_view msi;
    };
    // In the Nsis column, quotes are escaped, backslashes are doubled only before a quote or a
    // closing quote, and an empty value, a blank, a tab or the link row gets wrapped. In the msi
    // column, only blanks and quotes lead to doubled-quote wrapping; tabs and links stay bare, and
    // for -key=value only the value is quoted.
    const Case cases[] = {
        {"a b", R"("a b")", R"(""a b"")"},
        {R"(x"y)", R"(x\"y)", R"(""x""""y"")"},
        {"", R"("")", R"("""")"},
        {"plain", "plain", "plain"},
        {"varizidavi://join?room=1", R"("varizidavi://join?room=1")", "varizidavi://join?room=1"},
        {"tab\there", "\"tab\there\"", "tab\there"},
        {R"(a\b)", R"(a\b)", R"(a\b)"},
        {R"(a\"b)", R"(a\\\"b)", R"(""a\""""b"")"},
        {R"(a b\)", R"("a b\\")", R"(""a b\"")"},
        {R"(nospace\)", R"(nospace\)", R"(nospace\)"},
        {"-key=a b", R"("-key=a b")", R"(-key=""a b"")"},
        {"-key=plain", "-key=plain", "-key=plain"},
        {R"(-k="q" r)", R"("-k=\"q\" r")", R"(-k=""""""q"""" r"")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.argument));
        EXPECT_EQ(quote_nsis_argument(c.argument), c.nsis);
        EXPECT_EQ(quote_msi_argument(c.argument), c.msi);
    }
}

TEST(UpdaterInstall, CommandLinesByKindModeAndRestart) {
    const std::vector<std::string> link{"varizidavi://join?room=abc"};
    const std::vector<std::string> three{"a b", R"(x"y)", ""};
    struct Case {
        std::string name;
        InstallCommandInput input;
        std::string file;
        std::string parameters;
    };
    const std::filesystem::path nsis = "C:\\Temp\\Brevix-0.2.3-installer.exe";
    const std::filesystem::path msi = "C:\\Temp\\Brevix-0.2.3-installer.msi";
    // Input fields by position: kind, package path, mode, extra installer arguments, restart,
    // program arguments and system root.
    const std::vector<Case> cases = {
        {"nsis, no arguments",
         {PackageKind::Nsis, nsis, InstallMode::Passive, {}, true, {}, {}},
         nsis.string(),
         "/P /UPDATE /R /ARGS"},
        {"nsis with a room link",
         {PackageKind::Nsis, nsis, InstallMode::Passive, {}, true, link, {}},
         nsis.string(),
         "/P /UPDATE /R /ARGS \"varizidavi://join?room=abc\""},
        {"nsis without restart",
         {PackageKind::Nsis, nsis, InstallMode::Passive, {"/D=x"}, false, link, {}},
         nsis.string(),
         "/P /UPDATE /D=x"},
        {"nsis basic UI",
         {PackageKind::Nsis, nsis, InstallMode::BasicUi, {}, true, link, {}},
         nsis.string(),
         "/UPDATE /ARGS \"varizidavi://join?room=abc\""},
        {"nsis quiet, three arguments",
         {PackageKind::Nsis, nsis, InstallMode::Quiet, {"/extra"}, true, three, {}},
         nsis.string(),
         R"(/S /UPDATE /R /ARGS "a b" x\"y "" /extra)"},
        {"msi passive",
         {PackageKind::Msi, msi, InstallMode::Passive, {}, true, three, std::string("C:\\windows")},
         "C:\\windows\\System32\\msiexec.exe",
         "/i " + msi.string() +
             R"( /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="""a b"" ""x""""y"" """"")"},
        {"msi quiet without SYSTEMROOT",
         {PackageKind::Msi, msi, InstallMode::Quiet, {"A=1"}, false, three, {}},
         "msiexec.exe",
         "/i " + msi.string() + " /quiet /promptrestart A=1"},
        {"msi basic UI, no arguments",
         {PackageKind::Msi, msi, InstallMode::BasicUi, {}, true, {}, {}},
         "msiexec.exe",
         "/i " + msi.string() + " /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        {"msi in a folder with a blank",
         {PackageKind::Msi, "C:\\A B\\p.msi", InstallMode::Passive, {}, false, {}, {}},
         "msiexec.exe",
         "/i \"C:\\A B\\p.msi\" /passive /promptrestart"},
    };
    // For Nsis, passive adds /P, quiet adds /S and basic UI adds no flag. /R appears only with
    // restart outside basic UI, /ARGS with the quoted program arguments appears only with restart,
    // and extra arguments come last. For msi the file is msiexec.exe under System32 of the system
    // root, or bare without one. With restart, AUTOLAUNCHAPP is set and the quoted arguments are
    // quoted once more into LAUNCHAPPARGS.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InstallCommand command = build_install_command(c.input);
        EXPECT_EQ(command.file.string(), c.file);
        EXPECT_EQ(command.parameters, c.parameters);
    }
}

TEST(UpdaterInstall, TemporaryFolderNames) {
    std::uint32_t next = 0;
    // Draw n picks the nth letter, so draws 0 to 5 give ABCDEF, and a later test's draws of 1 give
    // BBBBBB.
    const std::string name = temporary_folder_name("Brevix", "0.2.3", [&next] { return next++; });
    EXPECT_EQ(name, "Brevix-0.2.3-updater-ABCDEF");
    std::mt19937 engine(7);
    for (int i = 0; i < 100; ++i) {
        const std::string drawn = temporary_folder_name("Brevix", "1.0.0", [&] { return engine(); });
        ASSERT_EQ(drawn.size(), std::string("Brevix-1.0.0-updater-").size() + 6);
        for (const char c : drawn.substr(drawn.size() - 6))
            ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << drawn;
    }
    // quoted_path wraps the path in quotes and escapes both its backslashes and its quotes.
    EXPECT_EQ(quoted_path("C:\\Users\\a \"b\""), R"("C:\\Users\\a \"b\"")");
}

TEST(UpdaterInstall, ArchiveNamesThatWouldLeaveTheFolder) {
    // Accepted names stay relative and inside the folder. Refused names include any .. step, a
    // rooted or drive-lettered path, a colon anywhere, the empty name, and dotted steps with
    // trailing blanks.
    const std::pair<std::string_view, bool> cases[] = {
        {"setup.exe", true}, {"dir/setup.exe", true}, {"dir\\setup.exe", true}, {"./setup.exe", true},
        {"dir/", true},      {"../x.exe", false},     {"..\\x.exe", false},     {"a/../../x.exe", false},
        {"a/..", false},     {"/etc/x", false},       {"\\x.exe", false},       {"C:\\x.exe", false},
        {"C:x.exe", false},  {"x.exe:stream", false}, {"... /x.exe", false},    {".. /x.exe", false},
        {"", false},         {"..", false},
    };
    for (const auto& [name, safe] : cases) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(is_safe_archive_name(name), safe);
    }
}

class UpdaterInstallFiles : public ::testing::Test {
protected:
    // The random suffix keeps runs apart, and only temp is created, so each test starts with no
    // updater folder.
    void SetUp() override {
        std::random_device random;
        m_root = std::filesystem::temp_directory_path() / ("brevix-install-test-" + std::to_string(random()));
        std::filesystem::create_directories(m_root / "temp");
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(m_root, ignored);
    }

    // The platform with the folder of this test and a recording launcher.
    InstallPlatform platform(bool launch_succeeds) {
        InstallPlatform platform;
        platform.temp_dir = [this]() -> Result<std::filesystem::path> { return m_root / "temp"; };
        platform.system_root = [] { return std::optional<std::filesystem::path>("C:\\windows"); };
        platform.cleanup_before_exit = [this] { m_steps.push_back("cleanup"); };
        // Existence is checked at launch time, because after a failed launch the installer is
        // expected to be gone.
        platform.launch = [this, launch_succeeds](const InstallCommand& command) -> Result<void> {
            m_steps.push_back("launch");
            m_command = command;
            m_installer_existed = std::filesystem::exists(command.file);
            if (launch_succeeds) return {};
            return Error{"Access is denied. (os error 5)"};
        };
        platform.exit_process = [this] { m_steps.push_back("exit"); };
        // Calls m_random at each draw, so it uses whatever m_random holds at that moment.
        platform.random = [this] { return m_random(); };
        return platform;
    }

    static InstallRequest request() {
        InstallRequest request;
        request.product_name = "Brevix";
        request.version = "0.2.3";
        request.program_arguments = {"varizidavi://join?room=r"};
        return request;
    }

    std::vector<std::filesystem::path> folders() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(m_root / "temp"))
            found.push_back(entry.path());
        return found;
    }

    std::filesystem::path m_root;
    std::vector<std::string> m_steps;
    std::optional<InstallCommand> m_command;
    bool m_installer_existed = false;
    // Counting from zero makes the first folder's suffix ABCDEF.
    std::function<std::uint32_t()> m_random = [n = std::uint32_t{0}]() mutable { return n++; };
};

TEST_F(UpdaterInstallFiles, AnInstallerIsWrittenStartedAndTheProcessEnds) {
    const std::vector<std::uint8_t> package = bytes("MZ installer");
    ASSERT_TRUE(install_package(package, request(), platform(true)));
    // cleanup runs before launch, and exit comes only after a successful launch.
    EXPECT_EQ(m_steps, (std::vector<std::string>{"cleanup", "launch", "exit"}));
    ASSERT_TRUE(m_command);
    const std::filesystem::path folder = m_root / "temp" / "Brevix-0.2.3-updater-ABCDEF";
    EXPECT_EQ(m_command->file, folder / "Brevix-0.2.3-installer.exe");
    EXPECT_EQ(m_command->parameters, "/P /UPDATE /R /ARGS \"varizidavi://join?room=r\"");
    EXPECT_TRUE(m_installer_existed);
    EXPECT_EQ(read_file(m_command->file), "MZ installer");
}

TEST_F(UpdaterInstallFiles, AFailedStartRemovesTheInstallerAndKeepsTheFolder) {
    const std::vector<std::uint8_t> package = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 1, 2};
    Result<void> result = install_package(package, request(), platform(false));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Access is denied. (os error 5)");
    // After a failed launch the process does not exit, the written msi is deleted and its folder
    // stays.
    EXPECT_EQ(m_steps, (std::vector<std::string>{"cleanup", "launch"}));
    ASSERT_TRUE(m_command);
    EXPECT_EQ(m_command->file.string(), "C:\\windows\\System32\\msiexec.exe");
    const std::filesystem::path folder = m_root / "temp" / "Brevix-0.2.3-updater-ABCDEF";
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(std::filesystem::exists(folder / "Brevix-0.2.3-installer.msi"));
}

TEST_F(UpdaterInstallFiles, AnUnknownPackageCreatesNoFolder) {
    // The kind check runs before any folder is made or any step is logged.
    Result<void> result = install_package(bytes("#!/bin/sh"), request(), platform(true));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid updater binary format");
    EXPECT_TRUE(folders().empty());
    EXPECT_TRUE(m_steps.empty());
}

TEST_F(UpdaterInstallFiles, TakenNamesAreDrawnAgainUntilTheTriesRunOut) {
    // Every draw gives the same name once the first folder exists.
    m_random = [] { return 0u; };
    ASSERT_TRUE(install_package(bytes("MZ one"), request(), platform(true)));
    m_steps.clear();
    Result<void> result = install_package(bytes("MZ two"), request(), platform(true));
    ASSERT_FALSE(result);
    // Once every draw gives the taken name, install_package gives up after its tries and launches
    // nothing.
    EXPECT_EQ(result.error(), "too many temporary files exist at path " + quoted_path(m_root / "temp"));
    EXPECT_TRUE(m_steps.empty());

    // A taken name is passed over for the next draw.
    std::uint32_t calls = 0;
    // Six draws make one name: the first six, all 0, rebuild the taken AAAAAA, so the next six,
    // all 1, give BBBBBB.
    m_random = [&calls] { return calls++ < 6 ? 0u : 1u; };
    ASSERT_TRUE(install_package(bytes("MZ three"), request(), platform(true)));
    EXPECT_EQ(m_command->file.parent_path().filename(), "Brevix-0.2.3-updater-BBBBBB");
}

TEST_F(UpdaterInstallFiles, AnArchiveIsExtractedAndItsFirstInstallerStarted) {
    const std::vector<std::uint8_t> archive = make_zip(
        {{"readme.txt", "hello"}, {"sub/", ""}, {"sub/inner.exe", "MZ inner"}, {"setup.msi", "msi"}});
    // The launch is made to fail, to show that the extracted files survive it.
    ASSERT_FALSE(install_package(archive, request(), platform(false)));
    ASSERT_TRUE(m_command);
    const std::filesystem::path folder = m_root / "temp" / "Brevix-0.2.3-updater-ABCDEF";
    // Only the folder's own entries count; the installer runs through msiexec.
    EXPECT_EQ(m_command->file.string(), "C:\\windows\\System32\\msiexec.exe");
    EXPECT_NE(m_command->parameters.find((folder / "setup.msi").string()), std::string::npos);
    // What an archive held stays, even when its installer did not start.
    EXPECT_EQ(read_file(folder / "setup.msi"), "msi");
    EXPECT_EQ(read_file(folder / "sub" / "inner.exe"), "MZ inner");
    EXPECT_EQ(read_file(folder / "readme.txt"), "hello");
}

TEST_F(UpdaterInstallFiles, AnArchiveWithoutInstallerFails) {
    Result<void> result =
        install_package(make_zip({{"readme.txt", "hello"}, {"app.EXE", "MZ"}}), request(), platform(true));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "binary for the current target not found in the archive");
    EXPECT_TRUE(m_steps.empty());
}

TEST_F(UpdaterInstallFiles, AnArchiveNameThatLeavesTheFolderRefusesTheArchive) {
    const std::vector<std::uint8_t> archive = make_zip({{"setup.exe", "MZ fine"}, {"../x.exe", "MZ escape"}});
    // The bad name is caught before anything is written: setup.exe, listed first, is not extracted
    // either, and no step runs.
    Result<void> result = install_package(archive, request(), platform(true));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "invalid Zip archive: the entry `../x.exe` would be extracted outside its folder");
    EXPECT_FALSE(std::filesystem::exists(m_root / "temp" / "x.exe"));
    const std::filesystem::path folder = m_root / "temp" / "Brevix-0.2.3-updater-ABCDEF";
    EXPECT_FALSE(std::filesystem::exists(folder / "setup.exe"));
    EXPECT_TRUE(m_steps.empty());
}

TEST_F(UpdaterInstallFiles, ADamagedArchiveFailsWithTheReadersText) {
    std::vector<std::uint8_t> archive = make_zip({{"setup.exe", "MZ fine"}});
    archive[30 + 9 + 3] ^= 0xFF;  // a byte of the entry's data: its CRC no longer holds
    Result<void> result = install_package(archive, request(), platform(true));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("invalid Zip archive: the entry `setup.exe` is damaged", 0), 0u)
        << result.error();

    // Six bytes that start like a zip pass the kind check, then fail because the central directory
    // is missing.
    const std::vector<std::uint8_t> cut = {0x50, 0x4B, 0x03, 0x04, 0, 0};
    Result<void> truncated = install_package(cut, request(), platform(true));
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error(), "invalid Zip archive: the central directory cannot be found");
}

}  // namespace
}  // namespace brevix::shell::facilities

// The updater's settings at the program's own start: updater_app.exe is the
// start-up routine with the "updater" section changed, so a setting that the
// updater refuses stops the real start with its build-failure report.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/win_text.hpp"
#include "support/child_process.hpp"

namespace brevix::test_support {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::wstring kUpdaterApp = test_program_folder() + L"updater_app.exe";

constexpr std::string_view kSchemeRefused =
    "error while running Brevix: the facility \"updater\" failed to set up: Error deserializing "
    "'plugins.updater' within the Brevix configuration: The configured updater endpoint must use a secure "
    "protocol like `https`.";

// Starts the program with the members of `settings` replacing those of its
// "updater" section.
ChildProcess start_with(const Json& settings) {
    ChildProcess::Options options;
    options.variables[L"UPDATER_APP_SETTINGS"] = shell::widen(settings.dump());
    return ChildProcess(kUpdaterApp, options);
}

TEST(UpdaterStart, AnEndpointThatIsNotHttpsStopsTheStart) {
    struct Case {
        std::string name;
        Json endpoints;
    };
    const std::vector<Case> cases = {
        {"http", {"http://meet.brevix.example/download/latest.json"}},
        {"http after https",
         {"https://meet.brevix.example/download/latest.json",
          "http://meet.brevix.example/download/latest.json"}},
        // Any scheme but https.
        {"another scheme", {"ftp://meet.brevix.example/download/latest.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess program = start_with({{"endpoints", c.endpoints}});
        ASSERT_TRUE(program.started()) << program.start_error();
        EXPECT_EQ(program.wait(60s), 101u) << program.output();
        // The report names the start-up routine's place, then the message.
        const std::vector<std::string> lines = program.lines();
        const std::string* place = ChildProcess::find(lines, "thread 'main' (");
        ASSERT_NE(place, nullptr) << program.output();
        EXPECT_TRUE(place->ends_with(") panicked at src\\lib:112:10:")) << *place;
        const std::string* message = ChildProcess::find(lines, "error while running Brevix: ");
        ASSERT_NE(message, nullptr) << program.output();
        EXPECT_EQ(*message, kSchemeRefused);
        EXPECT_TRUE(program.visible_windows().empty());
    }
}

}  // namespace
}  // namespace brevix::test_support

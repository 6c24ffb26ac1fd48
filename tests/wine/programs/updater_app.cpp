// The program's start-up routine, unchanged but for the updater's settings:
// the members of the JSON object in UPDATER_APP_SETTINGS replace those of the
// configured "updater" section. Its arguments are the program's own, so the
// change comes from the environment. What the start says goes to standard
// error, as the program's own would.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "lib.hpp"
#include "shell/facilities/updater.hpp"
#include "shell/main_thread.hpp"

int main() {
    using namespace brevix;
    const char* settings = std::getenv("UPDATER_APP_SETTINGS");
    const nlohmann::json changes =
        nlohmann::json::parse(settings == nullptr ? "{}" : settings, nullptr, false);
    if (!changes.is_object()) return 2;

    detail::RunSeams seams;
    seams.adjust_context = [&changes](context::ApplicationContext& context) {
        nlohmann::json& section =
            context.configuration.facilities[std::string(shell::facilities::kUpdaterFacilityName)];
        for (const auto& [key, value] : changes.items())
            section[key] = value;
    };
    return shell::run_main_thread([&] { detail::run_with(seams); });
}

// A program that installs one update through the updater facility and
// nothing else, so the tests can watch how the process ends:
//   updater_host.exe PACKAGE VERSION [PROGRAM ARGUMENTS...]
// The package file is offered as the downloaded bytes of an update of
// VERSION; the arguments stand for those the program was started with. A
// started installer ends the process with exit code 0; a failed install
// writes its text to standard output and ends with exit code 3.
// With UPDATER_HOST_BALLOON set, a notification with that title is shown
// first, as a page's would be; once the shell has its icon, the line
// "balloon <window handle>" goes to standard output and the install begins
// (exit code 6 when the icon never comes).
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <utility>

#include "../support/notification_area.hpp"
#include "context/application_config.hpp"
#include "shell/app.hpp"
#include "shell/facilities/toast.hpp"
#include "shell/facilities/updater.hpp"
#include "shell/facilities/updater_check.hpp"
#include "shell/resources.hpp"

using namespace brevix;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    shell::Bytes package{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    shell::facilities::UpdaterFacility::Options options;
    std::vector<std::string> arguments{"C:\\Program Files\\Brevix\\brevix.exe"};
    for (int i = 3; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    options.program_arguments = arguments;
    auto owned = std::make_unique<shell::facilities::UpdaterFacility>(options);
    shell::facilities::UpdaterFacility* facility = owned.get();

    shell::AppBuilder builder{std::string("0123456789abcdefghij")};
    builder.facility(std::move(owned));
    context::ApplicationContext context;
    context.configuration.identifier = "example.brevix.updater-host";
    context.configuration.build.front_end_location = *base::parse_url("https://meet.brevix.example/");
    context.package_information.app_name = "Brevix";
    context.package_information.app_version = base::parse_version("0.2.2").value();
    context.configuration.facilities["updater"] =
        nlohmann::json{{"endpoints", {"https://localhost/latest.json"}}, {"pubkey", "unused"}};
    shell::Result<std::unique_ptr<shell::App>> app = std::move(builder).build(std::move(context));
    if (!app) return 4;
    const shell::AppHandle handle = app.value()->handle();

    auto record = std::make_shared<shell::facilities::UpdateRecord>();
    record->current_version = "0.2.2";
    record->version = argv[2];
    record->product_name = "Brevix";
    record->program_arguments = arguments;
    auto downloaded = std::make_shared<shell::facilities::DownloadedPackage>();
    downloaded->bytes = std::move(package);
    shell::ResourceTable& table = handle.state<shell::ResourceTables>().for_webview("main");
    const shell::ResourceId update_rid = table.add(record);
    const shell::ResourceId bytes_rid = table.add(downloaded);

    if (const char* title = std::getenv("UPDATER_HOST_BALLOON")) {
        shell::facilities::Toast toast;
        toast.title = title;
        toast.text = "An update is installed";
        shell::facilities::show_toast_in_background(std::move(toast));
        const HWND balloon = test_support::wait_for_toast(title);
        if (balloon == nullptr) return 6;
        std::printf("balloon %llu\n",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(balloon)));
        std::fflush(stdout);
    }

    std::promise<shell::CommandAnswer> answered;
    shell::CommandRequest request(
        "install", nlohmann::json{{"updateRid", update_rid}, {"bytesRid", bytes_rid}}, {}, "main", "main",
        handle, shell::CommandResponder([&answered](shell::CommandAnswer answer) {
            answered.set_value(std::move(answer));
        }));
    facility->handle("install", request);
    std::future<shell::CommandAnswer> answer = answered.get_future();
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return 5;
    const shell::CommandAnswer result = answer.get();
    std::printf("%s\n", result.kind == shell::CommandAnswer::Kind::Error
                            ? result.error.get<std::string>().c_str()
                            : result.json_text.c_str());
    std::fflush(stdout);
    return 3;
}

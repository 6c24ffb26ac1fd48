// A program under test on a local front end: the local server's front
// listener stands in for the front-end site, the browser behind the web view
// is told to reach the site's host there, and a second DevTools client
// drives the page the program shows.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "context/application_config.hpp"
#include "context/locations.hpp"
#include "shell/app.hpp"
#include "shell/known_folders.hpp"
#include "shell/win_text.hpp"
#include "support/child_process.hpp"
#include "support/local_server.hpp"
#include "support/page_driver.hpp"

namespace brevix::test_support {

inline const std::string kFrontEndHost = "meet.brevix.example";
inline const std::string kFrontEnd(context::k_front_end_location);

// The browser data folder of the program's window `main`.
inline std::filesystem::path web_view_data_folder() {
    const shell::Result<std::filesystem::path> local = shell::local_app_data_folder();
    return local.value() / std::string(context::kApplicationIdentifier) /
           std::string(shell::kWebViewDataFolderName);
}

// An HTML page that runs `script` first thing.
inline nlohmann::json page_route(const std::string& script, const std::string& body = {}) {
    return {{"status", 200},
            {"headers",
             nlohmann::json::array({nlohmann::json::array({"Content-Type", "text/html; charset=utf-8"}),
                                    nlohmann::json::array({"Cache-Control", "no-store"})})},
            {"body", "<!doctype html><html><head><meta charset=\"utf-8\"><title>Test page</title><script>" +
                         script + "</script></head><body>" + body + "</body></html>"}};
}

class FrontEndRun {
public:
    struct Options {
        std::wstring program = test_program_folder() + L"page_app.exe";
        std::wstring arguments;
        std::map<std::wstring, std::wstring> variables;
        // The page address the driver attaches to.
        std::string page = kFrontEnd;
    };

    FrontEndRun(const LocalServer& server, Options options) : m_options(std::move(options)) {
        PageDriver::forget_port(web_view_data_folder());
        m_options.variables[L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"] =
            shell::widen(server.front_end_browser_arguments(kFrontEndHost));
        m_process = std::make_unique<ChildProcess>(
            m_options.program, ChildProcess::Options{m_options.arguments, {}, m_options.variables});
    }

    // Attaches the driver to the page; false with the reason in `error()`.
    bool attach(std::chrono::milliseconds limit = std::chrono::seconds(90)) {
        if (!m_process->started()) {
            m_error = "the program did not start, error " + std::to_string(m_process->start_error());
            return false;
        }
        if (!m_driver.attach(web_view_data_folder(), m_options.page, limit)) {
            // A program that gives up closes its browser first and says why
            // only after it: the driver's failure can come before the reason.
            const DWORD code = m_process->wait(std::chrono::seconds(15));
            m_error = m_driver.error() + "\n" +
                      (code == STILL_ACTIVE ? std::string("the program still runs")
                                            : "the program ended with code " + std::to_string(code)) +
                      "\n" + m_process->output();
            return false;
        }
        // The target has its address from the start of the navigation; the
        // tests want the page that is there.
        if (m_driver.wait_for("document.readyState === 'complete'", limit).is_null()) {
            m_error = "the page never finished loading\n" + m_process->output();
            return false;
        }
        return true;
    }

    [[nodiscard]] const std::string& error() const { return m_error; }
    [[nodiscard]] ChildProcess& process() { return *m_process; }
    [[nodiscard]] const PageDriver& page() const { return m_driver; }

private:
    Options m_options;
    std::unique_ptr<ChildProcess> m_process;
    PageDriver m_driver;
    std::string m_error;
};

// A suite of tests of pages on the local front end, with one server for the
// whole suite.
class FrontEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_server({}); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server_started()) << "the local server did not start"; }

    static void start_server(const LocalServer::Options& options) {
        s_server = new LocalServer;
        if (!s_server->start(options)) {
            delete s_server;
            s_server = nullptr;
        }
    }
    [[nodiscard]] static bool server_started() { return s_server != nullptr; }
    static LocalServer& server() { return *s_server; }

private:
    static inline LocalServer* s_server = nullptr;
};

}  // namespace brevix::test_support

// A second DevTools client on the browser behind a program's web view: the
// test's own view of the page, to run scripts in it and read what they give
// back, as a person at the browser's developer tools would.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "webview/browser_launch.hpp"
#include "webview/cdp_connection.hpp"
#include "webview/devtools_socket_win.hpp"

namespace brevix::test_support {

class PageDriver {
public:
    struct Evaluation {
        bool ok = false;
        nlohmann::json value;  // the script's value, or null
        std::string error;     // the exception's text, or why nothing came back
    };

    PageDriver() = default;
    PageDriver(const PageDriver&) = delete;
    PageDriver& operator=(const PageDriver&) = delete;
    ~PageDriver() {
        if (m_socket) m_socket->close();
    }

    // A port file left by an earlier browser would point at a dead port:
    // call before the program under test starts.
    static void forget_port(const std::filesystem::path& user_data_folder) {
        std::error_code ignored;
        std::filesystem::remove(user_data_folder / "DevToolsActivePort", ignored);
    }

    // Waits for the browser of `user_data_folder` to listen, connects, and
    // attaches to its first page whose address starts with `url_prefix`.
    bool attach(const std::filesystem::path& user_data_folder, const std::string& url_prefix,
                std::chrono::milliseconds limit = std::chrono::seconds(90)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::optional<webview::detail::DevToolsEndpoint> endpoint;
        while (!endpoint) {
            std::ifstream file(user_data_folder / "DevToolsActivePort", std::ios::binary);
            if (file) {
                std::stringstream text;
                text << file.rdbuf();
                endpoint = webview::detail::parse_devtools_active_port(text.str());
            }
            if (endpoint) break;
            if (std::chrono::steady_clock::now() > deadline) return fail("the browser never listened");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::string error;
        m_socket = webview::detail::DevToolsSocket::connect(endpoint->port, endpoint->path,
                                                            std::chrono::seconds(10), error);
        if (!m_socket) return fail("no DevTools connection: " + error);
        std::weak_ptr<webview::detail::DevToolsSocket> weak = m_socket;
        m_cdp = std::make_shared<webview::detail::CdpConnection>([weak](std::string text) {
            const auto socket = weak.lock();
            return socket && socket->send_text(text);
        });
        std::weak_ptr<webview::detail::CdpConnection> weak_cdp = m_cdp;
        m_socket->start(
            [weak_cdp](std::string text) {
                if (const auto cdp = weak_cdp.lock()) cdp->receive(text);
            },
            [weak_cdp](std::string reason) {
                if (const auto cdp = weak_cdp.lock()) cdp->disconnect(reason);
            });

        while (std::chrono::steady_clock::now() < deadline) {
            const webview::detail::CdpReply targets =
                m_cdp->call("Target.getTargets", nlohmann::json::object(), {}, std::chrono::seconds(10));
            if (!targets.error.empty()) return fail("Target.getTargets: " + targets.error);
            for (const nlohmann::json& target :
                 targets.result.value("targetInfos", nlohmann::json::array())) {
                if (target.value("type", "") != "page") continue;
                if (!target.value("url", "").starts_with(url_prefix)) continue;
                const webview::detail::CdpReply attached = m_cdp->call(
                    "Target.attachToTarget", {{"targetId", target.at("targetId")}, {"flatten", true}}, {},
                    std::chrono::seconds(10));
                if (!attached.error.empty()) return fail("Target.attachToTarget: " + attached.error);
                m_session = attached.result.value("sessionId", "");
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return fail("no page at " + url_prefix);
    }

    [[nodiscard]] const std::string& error() const { return m_error; }

    // Runs `expression` in the page and waits for its value, awaiting a
    // promise; the value comes back as JSON.
    Evaluation evaluate(const std::string& expression,
                        std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        Evaluation evaluation;
        if (!m_cdp) {
            evaluation.error = "not attached";
            return evaluation;
        }
        const webview::detail::CdpReply reply = m_cdp->call(
            "Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
            m_session, limit);
        if (!reply.error.empty()) {
            evaluation.error = reply.error;
            return evaluation;
        }
        if (reply.result.contains("exceptionDetails")) {
            const nlohmann::json& details = reply.result.at("exceptionDetails");
            evaluation.error = details.contains("exception")
                                   ? details.at("exception").value("description", details.value("text", ""))
                                   : details.value("text", "exception");
            return evaluation;
        }
        evaluation.ok = true;
        evaluation.value = reply.result.at("result").value("value", nlohmann::json());
        return evaluation;
    }

    // Polls `expression` until it yields a truthy value; that value, or
    // null at the limit.
    nlohmann::json wait_for(const std::string& expression,
                            std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const Evaluation evaluation = evaluate(expression, std::chrono::seconds(10));
            const nlohmann::json& value = evaluation.value;
            const bool truthy =
                evaluation.ok && !value.is_null() && value != false && value != 0 && value != "";
            if (truthy) return value;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return nullptr;
    }

    // Sends any DevTools command to the page's session.
    webview::detail::CdpReply command(const std::string& method,
                                      nlohmann::json params = nlohmann::json::object(),
                                      std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        if (!m_cdp) return {nullptr, "not attached"};
        return m_cdp->call(method, std::move(params), m_session, limit);
    }

private:
    bool fail(std::string error) {
        m_error = std::move(error);
        return false;
    }

    std::shared_ptr<webview::detail::DevToolsSocket> m_socket;
    std::shared_ptr<webview::detail::CdpConnection> m_cdp;
    std::string m_session;
    std::string m_error;
};

}  // namespace brevix::test_support

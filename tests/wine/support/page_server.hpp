// A small plain-HTTP server of the Wine tests on 127.0.0.1, for pages the
// real browser loads: one request at a time, each answered by the test's
// handler from the request target, then the connection closed.
#pragma once

#include <winsock2.h>
//
#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>

namespace brevix::test_support {

struct PageAnswer {
    int status = 200;  // 200 or 404
    std::string body;
    std::string extra_headers;  // whole header lines, each ending in "\r\n"
};

class PageServer {
public:
    // Called on the server's thread with the request target (path and query).
    using Handler = std::function<PageAnswer(const std::string& target)>;

    explicit PageServer(Handler handler) : m_handler(std::move(handler)) {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        m_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        ::listen(m_listener, 16);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    // Fixed pages by path (the query is not looked at); any other path is
    // answered 404 "not here".
    explicit PageServer(std::map<std::string, std::string> pages)
        : PageServer([pages = std::move(pages)](const std::string& target) {
              const auto page = pages.find(target.substr(0, target.find('?')));
              if (page == pages.end()) return PageAnswer{404, "not here", {}};
              return PageAnswer{200, page->second, {}};
          }) {}

    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;
    ~PageServer() {
        m_stop = true;
        m_thread.join();
        ::closesocket(m_listener);
        ::WSACleanup();
    }

    // "http://127.0.0.1:<port>" and the path.
    [[nodiscard]] std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    [[nodiscard]] std::string root() const { return url("/"); }

private:
    void serve() {
        while (!m_stop) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(m_listener, &readable);
            timeval wait{0, 100000};
            if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
            const SOCKET client = ::accept(m_listener, nullptr, nullptr);
            if (client == INVALID_SOCKET) continue;
            std::string request;
            char buffer[4096];
            const DWORD timeout = 2000;
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                         sizeof timeout);
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int count = ::recv(client, buffer, sizeof buffer, 0);
                if (count <= 0) break;
                request.append(buffer, static_cast<std::size_t>(count));
            }
            const std::size_t start = request.find(' ') + 1;
            const PageAnswer answer = m_handler(request.substr(start, request.find(' ', start) - start));
            const std::string text =
                std::string(answer.status == 200 ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                "\r\nContent-Type: text/html; charset=utf-8\r\n" + answer.extra_headers +
                "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" +
                answer.body;
            ::send(client, text.data(), static_cast<int>(text.size()), 0);
            ::shutdown(client, SD_SEND);
            ::closesocket(client);
        }
    }

    Handler m_handler;
    SOCKET m_listener = INVALID_SOCKET;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace brevix::test_support

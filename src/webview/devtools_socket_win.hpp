// The WebSocket connection to the browser's debugging endpoint, over
// Winsock, with a reader thread that hands on each text message.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace brevix::webview::detail {

class DevToolsSocket : public std::enable_shared_from_this<DevToolsSocket> {
public:
    // Connects to 127.0.0.1:`port` and opens the WebSocket at `path`. Fills
    // `error` and returns nothing on failure.
    [[nodiscard]] static std::shared_ptr<DevToolsSocket> connect(int port, const std::string& path,
                                                                 std::chrono::milliseconds timeout,
                                                                 std::string& error);
    ~DevToolsSocket();
    DevToolsSocket(const DevToolsSocket&) = delete;
    DevToolsSocket& operator=(const DevToolsSocket&) = delete;

    // Starts the reader thread. `on_text` runs there for each text message;
    // `on_end` runs there once, when the connection has ended for any reason.
    void start(std::function<void(std::string)> on_text, std::function<void(std::string reason)> on_end);
    // Sends one text message; false when the connection is gone. Any thread.
    bool send_text(std::string_view text);
    // Closes the connection and waits for the reader thread, unless called
    // on it.
    void close();

private:
    explicit DevToolsSocket(SOCKET socket) : m_socket(socket) {}
    bool send_frame(unsigned char opcode, std::string_view payload);
    void read_loop(const std::function<void(std::string)>& on_text, std::string& end_reason);

    SOCKET m_socket;
    std::mutex m_send_mutex;
    bool m_send_closed = false;
    std::string m_pending;  // bytes read past the handshake
    std::thread m_reader;
};

}  // namespace brevix::webview::detail

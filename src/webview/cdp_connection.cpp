/*
 * Implements a DevTools protocol client over an injected sender. `send` numbers each command under
 * the mutex and records its reply handler in a pending map. `receive` parses each incoming text
 * and either hands a reply to the handler stored under its id or passes an event on. `disconnect`
 * answers every handler still pending with its reason, and `call` builds a blocking wait on top of
 * `send`. Handlers are always taken out of the map under the lock and run after it is released, so
 * a handler may send again without waiting on `m_mutex`.
 */
#include "webview/cdp_connection.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "base/json_parse.hpp"

namespace brevix::webview::detail {
namespace {

// Runs the handler if one was given and swallows `std::exception`, so one command's handler cannot
// abort the receiving thread or `disconnect`'s loop. Because the function is noexcept, anything
// else thrown ends the program.
void run_handler(const CdpConnection::ReplyHandler& handler, CdpReply reply) noexcept {
    if (!handler) return;
    try {
        handler(std::move(reply));
    } catch (const std::exception&) {
        // A handler's failure concerns that command only.
    }
}

}  // namespace

void CdpConnection::send(std::string_view method, nlohmann::json params, std::string_view session_id,
                         ReplyHandler on_reply) {
    // The id 0 is only a placeholder; the real id is written in once it has been taken under the
    // lock.
    nlohmann::json message = {{"id", 0}, {"method", method}, {"params", std::move(params)}};
    if (!session_id.empty()) message["sessionId"] = session_id;

    std::int64_t id = 0;
    {
        std::unique_lock lock(m_mutex);
        // Once disconnected, the handler is answered at once on the calling thread. The reason is
        // copied and the lock released first, so the handler runs unlocked.
        if (m_disconnected) {
            const std::string reason = m_disconnect_reason;
            lock.unlock();
            run_handler(on_reply, CdpReply{{}, reason});
            return;
        }
        // The handler is registered before the text goes out, so a reply that reaches the reader
        // thread before `m_sender` returns still finds it.
        id = m_next_id++;
        m_pending.emplace(id, std::move(on_reply));
    }
    message["id"] = id;
    // Invalid UTF-8 from the caller is replaced rather than thrown.
    if (m_sender(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) return;

    // On a failed send the entry is taken back out and answered with a closed-connection error. If
    // `receive` or `disconnect` already removed it, nothing more happens, so the handler still
    // runs only once.
    ReplyHandler handler;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_pending.find(id);
        if (it == m_pending.end()) return;  // disconnect() answered it meanwhile
        handler = std::move(it->second);
        m_pending.erase(it);
    }
    run_handler(handler, CdpReply{{}, "the browser connection is closed"});
}

CdpReply CdpConnection::call(std::string_view method, nlohmann::json params, std::string_view session_id,
                             std::chrono::milliseconds timeout) {
    // Shared through a `shared_ptr` so that the handler can still write into it after `call` has
    // returned on timeout.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<CdpReply> reply;
    };
    auto waiter = std::make_shared<Waiter>();
    send(method, std::move(params), session_id, [waiter](CdpReply reply) {
        std::lock_guard lock(waiter->mutex);
        waiter->reply = std::move(reply);
        waiter->done.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    // The predicate covers a reply stored before the wait starts and spurious wakeups. On timeout
    // the pending entry stays in the map, and a late reply lands in the abandoned waiter.
    if (!waiter->done.wait_for(lock, timeout, [&] { return waiter->reply.has_value(); })) {
        return CdpReply{{}, "the browser did not answer " + std::string(method) + " in time"};
    }
    return std::move(*waiter->reply);
}

void CdpConnection::receive(std::string_view text) {
    // Anything that does not parse to a JSON object is dropped.
    nlohmann::json message = base::parse_json_text(text, nullptr, false);
    if (!message.is_object()) return;

    // A message with an id is a reply. One whose id is not an integer, or matches no pending
    // command because `disconnect` already answered it, is ignored.
    if (const auto id = message.find("id"); id != message.end()) {
        if (!id->is_number_integer()) return;
        ReplyHandler handler;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_pending.find(id->get<std::int64_t>());
            if (it == m_pending.end()) return;
            handler = std::move(it->second);
            m_pending.erase(it);
        }
        CdpReply reply;
        // An `error` member wins over `result`, and an error without a string message gets a
        // generic text. A reply with neither becomes an empty-object result, so a success always
        // has an empty error.
        if (const auto error = message.find("error"); error != message.end()) {
            const auto text_it = error->find("message");
            reply.error = text_it != error->end() && text_it->is_string()
                              ? text_it->get<std::string>()
                              : std::string("the browser refused the command");
        } else if (const auto result = message.find("result"); result != message.end()) {
            reply.result = std::move(*result);
        } else {
            reply.result = nlohmann::json::object();
        }
        run_handler(handler, std::move(reply));
        return;
    }

    // Without an id the message is an event. It is dropped when it lacks a string method or when
    // no event handler is set.
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string() || !m_on_event) return;
    CdpEvent event;
    event.method = method->get<std::string>();
    if (const auto params = message.find("params"); params != message.end())
        event.params = std::move(*params);
    // Missing or non-object params become `{}`, so handlers can call `value()` on them without
    // throwing.
    if (!event.params.is_object()) event.params = nlohmann::json::object();
    if (const auto session = message.find("sessionId"); session != message.end() && session->is_string()) {
        event.session_id = session->get<std::string>();
    }
    try {
        m_on_event(event);
    } catch (const std::exception&) {
        // A malformed event must not end the connection.
    }
}

// Only the first call takes effect and its reason is kept for later sends. Pending handlers are
// swapped out under the lock and answered after it is released, in ascending id order.
void CdpConnection::disconnect(const std::string& reason) {
    std::map<std::int64_t, ReplyHandler> pending;
    {
        std::lock_guard lock(m_mutex);
        if (m_disconnected) return;
        m_disconnected = true;
        m_disconnect_reason = reason;
        pending.swap(m_pending);
    }
    for (auto& [id, handler] : pending)
        run_handler(handler, CdpReply{{}, reason});
}

}  // namespace brevix::webview::detail

// The program's start-up routine, unchanged, with a few commands of its own
// for tests that drive its page in the real browser:
//   test_echo     answers its arguments (JSON, or raw bytes as raw bytes)
//   test_json     {size}: answers {"text": <size characters>}
//   test_raw      {size}: answers <size> raw bytes counting 0..255
//   test_channel  {channel, count, largeEvery?}: sends {"n": i} for i < count
//                 over the page channel (every largeEvery-th one padded past
//                 the inline limit, so the page must pull it), then answers
//                 null
//   test_channel_values {channel, values}: sends each value of the list over
//                 the page channel as it is, then answers null
//   test_emit     {event, payload}: emits, answering null or the failure
//   test_current_url  answers the address the calling window's web view shows
//                 or is headed for
//   test_process  answers {"pid": <process id>, "arguments": <the argument
//                 list the process was started with, program path first>}
//   test_count    {name}: counts one more run under the name, answering the
//                 new count
//   test_slow     {name, ms}: counts like test_count, then answers the new
//                 count from another thread after ms milliseconds
//   test_counted  {name}: answers the count of the name, counting nothing
// Every other command goes to the program's own handler.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "lib.hpp"
#include "shell/channels.hpp"
#include "shell/command.hpp"
#include "shell/main_thread.hpp"
#include "shell/startup_snapshot.hpp"
#include "stream/invoke_handler.hpp"

namespace {

using brevix::shell::CommandRequest;

std::mutex g_counts_mutex;
std::map<std::string, int> g_counts;

int count_run(const std::string& name, int add) {
    const std::lock_guard lock(g_counts_mutex);
    return g_counts[name] += add;
}

bool test_command(CommandRequest& request) {
    const std::string& name = request.command();
    if (name == "test_echo") {
        if (request.has_raw_body())
            request.resolve_raw(std::get<brevix::shell::Bytes>(request.body()));
        else
            request.resolve(std::get<nlohmann::json>(request.body()));
        return true;
    }
    if (name == "test_json") {
        const auto size = request.arg_as<std::size_t>("size");
        if (!size) return request.reject(size.error()), true;
        request.resolve({{"text", std::string(size.value(), 'j')}});
        return true;
    }
    if (name == "test_raw") {
        const auto size = request.arg_as<std::size_t>("size");
        if (!size) return request.reject(size.error()), true;
        brevix::shell::Bytes bytes(size.value());
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i);
        request.resolve_raw(std::move(bytes));
        return true;
    }
    if (name == "test_channel") {
        const auto argument = request.arg("channel");
        const auto count = request.arg_as<int>("count");
        if (!argument || !count) return request.reject(!argument ? argument.error() : count.error()), true;
        const auto large_every = request.optional_arg<int>("largeEvery");
        if (!large_every) return request.reject(large_every.error()), true;
        const int every = large_every.value().value_or(0);
        auto channel = brevix::shell::PageChannel::from_argument(argument.value(), request.app(),
                                                                 request.webview_label());
        if (!channel) return request.reject(channel.error()), true;
        for (int i = 0; i < count.value(); ++i) {
            nlohmann::json message{{"n", i}};
            if (every > 0 && i % every == 0) message["pad"] = std::string(9000, 'p');
            if (auto sent = channel.value().send(message); !sent) return request.reject(sent.error()), true;
        }
        request.resolve(nullptr);
        return true;
    }
    if (name == "test_channel_values") {
        const auto argument = request.arg("channel");
        const auto values = request.arg("values");
        if (!argument || !values) return request.reject(!argument ? argument.error() : values.error()), true;
        auto channel = brevix::shell::PageChannel::from_argument(argument.value(), request.app(),
                                                                 request.webview_label());
        if (!channel) return request.reject(channel.error()), true;
        for (const nlohmann::json& value : values.value()) {
            if (auto sent = channel.value().send(value); !sent) return request.reject(sent.error()), true;
        }
        request.resolve(nullptr);
        return true;
    }
    if (name == "test_current_url") {
        const auto window = request.app().webview_window_by_label(request.webview_label());
        if (!window) return request.reject("no window"), true;
        const auto url = window->current_url();
        if (!url) return request.reject(url.error()), true;
        request.resolve(url.value());
        return true;
    }
    if (name == "test_emit") {
        const auto event = request.arg_as<std::string>("event");
        if (!event) return request.reject(event.error()), true;
        const auto payload = request.optional_arg<nlohmann::json>("payload");
        const auto emitted =
            request.app().emit(event.value(), payload ? payload.value().value_or(nullptr) : nullptr);
        if (!emitted) return request.reject(emitted.error()), true;
        request.resolve(nullptr);
        return true;
    }
    if (name == "test_count" || name == "test_counted") {
        const auto counted = request.arg_as<std::string>("name");
        if (!counted) return request.reject(counted.error()), true;
        request.resolve(count_run(counted.value(), name == "test_count" ? 1 : 0));
        return true;
    }
    if (name == "test_slow") {
        const auto counted = request.arg_as<std::string>("name");
        const auto ms = request.arg_as<int>("ms");
        if (!counted || !ms) return request.reject(!counted ? counted.error() : ms.error()), true;
        const int count = count_run(counted.value(), 1);
        std::thread([responder = request.responder(), count, ms = ms.value()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            responder.resolve(count);
        }).detach();
        return true;
    }
    if (name == "test_process") {
        request.resolve(
            {{"pid", ::GetCurrentProcessId()}, {"arguments", brevix::shell::startup_snapshot().arguments}});
        return true;
    }
    return false;
}

}  // namespace

int main() {
    brevix::detail::RunSeams seams;
    seams.adjust_builder = [](brevix::shell::AppBuilder& builder) {
        builder.invoke_handler([](CommandRequest& request) {
            return test_command(request) || brevix::stream::invoke_handler(request);
        });
    };
    return brevix::shell::run_main_thread([&] { brevix::detail::run_with(seams); });
}

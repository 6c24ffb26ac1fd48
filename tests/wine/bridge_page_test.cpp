// The script bridge in the real browser: a page of the local front end,
// shown by the program's own start-up routine, calls commands and listens
// for events through the page scripts the program injects.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge_names.hpp"
#include "support/front_end.hpp"

namespace brevix::test_support {
namespace {

using Json = nlohmann::json;

// A text as a script literal.
std::string js(const std::string& text) {
    // Serializing through the JSON library yields a double-quoted, escaped string, which scripts
    // read as a string literal: a'b keeps its apostrophe inside double quotes, and a backslash is
    // doubled. Every value spliced into a page script below goes through here, so quotes and
    // backslashes in it cannot end the literal early.
    return Json(text).dump();
}

// A script that defines `call`(cmd, payload): a page call sent by message
// with the invoke key, whose answers may travel over the page channel.
std::string message_call(const std::string& key) {
    // Gives a script fragment, not an expression: it declares the constant `call`, so it is pasted
    // into the body of an async function, once per evaluation. The invoke-key field name and the
    // key are both spliced in through js(), so the message carries the key under the program's own
    // field name. Resolve and reject are registered as callbacks, and their ids travel in the
    // message.
    return R"js(
      const call = (cmd, payload) => new Promise((resolve, reject) => {
        window.ipc.postMessage(JSON.stringify({
          cmd: cmd,
          callback: window.__BREVIX_INTERNALS__.transformCallback(resolve, true),
          error: window.__BREVIX_INTERNALS__.transformCallback(reject, true),
          payload: payload,
          options: {},
          )js" +
           js(std::string(shell::k_invoke_key_field)) + ": " + js(key) + R"js(,
        }));
      });
)js";
}

// Waits in the page, up to `seconds`, until `condition` (a script
// expression) holds; rejects with `what` otherwise.
const std::string k_until = R"js(
  window.until = (condition, what, seconds) => new Promise((resolve, reject) => {
    const end = Date.now() + (seconds || 45) * 1000;
    const check = () => {
      if (condition()) return resolve(true);
      if (Date.now() > end) return reject(new Error('never happened: ' + what));
      setTimeout(check, 20);
    };
    check();
  });
)js";

// Reads a variable of the bridge's closure through the debugger's view of
// the bridge's `postMessage`: the invoke key, which no page script can read.
std::optional<std::string> closure_invoke_key(const PageDriver& page) {
    // Pulls the remote object id out of a debugger reply. A reply with an error, or one lacking
    // result.objectId, yields an empty string, which every step below treats as failure.
    const auto object_id = [](const webview::detail::CdpReply& reply) -> std::string {
        return reply.error.empty() ? reply.result.value("result", Json::object()).value("objectId", "") : "";
    };
    // Evaluating with returnByValue false keeps the function as a remote object, so its internal
    // properties, including its closure scopes, can be listed.
    const std::string function_id = object_id(page.command(
        "Runtime.evaluate", {{"expression", "window." + std::string(shell::k_bridge_object) + ".postMessage"},
                             {"returnByValue", false}}));
    if (function_id.empty()) return std::nullopt;
    const webview::detail::CdpReply function =
        page.command("Runtime.getProperties", {{"objectId", function_id}, {"ownProperties", true}});
    std::string scopes_id;
    // Only the [[Scopes]] internal property is wanted; if several entries matched, the last one
    // would win.
    for (const Json& internal : function.result.value("internalProperties", Json::array())) {
        if (internal.value("name", "") == "[[Scopes]]")
            scopes_id = internal.value("value", Json::object()).value("objectId", "");
    }
    if (scopes_id.empty()) return std::nullopt;
    const webview::detail::CdpReply scopes =
        page.command("Runtime.getProperties", {{"objectId", scopes_id}, {"ownProperties", true}});
    // Each scope is opened in turn, and entries without an object id are skipped. The first string
    // variable named invokeKey found in any scope is the answer.
    for (const Json& scope : scopes.result.value("result", Json::array())) {
        const std::string scope_id = scope.value("value", Json::object()).value("objectId", "");
        if (scope_id.empty()) continue;
        const webview::detail::CdpReply variables =
            page.command("Runtime.getProperties", {{"objectId", scope_id}, {"ownProperties", true}});
        for (const Json& variable : variables.result.value("result", Json::array())) {
            const Json value = variable.value("value", Json::object());
            // The type check passes over a variable of that name that holds a non-string, such as
            // undefined.
            if (variable.value("name", "") == "invokeKey" && value.value("type", "") == "string")
                return value.value("value", "");
        }
    }
    // Reached when the function, its scopes or the variable cannot be found, so callers can fail
    // with a message instead of going on with no key.
    return std::nullopt;
}

// Counts lines of the program's output that contain `text`.
std::size_t lines_with(const std::vector<std::string>& lines, const std::string& text) {
    // Counts lines, not occurrences: a line holding the text twice counts once. The
    // one-line-per-refusal checks below rely on this.
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

class BridgePageTest : public FrontEndTest {
protected:
    // Runs before each test. A dead local server fails the test at once, and clearing the request
    // log makes requests() show only what the current test caused.
    void SetUp() override {
        ASSERT_TRUE(server_started()) << "the local server did not start";
        server().clear_requests();
    }
};

// Loads the front end's root page. It checks that the injected objects exist before the page's
// first script runs and that an invoke is answered.
TEST_F(BridgePageTest, AFrontEndPageSeesTheBridgeFirstAndGetsAnswers) {
    // The page's own first script records what it found at that moment, so the expectation below
    // proves the injected scripts ran before any page script.
    server().routes({{"/", page_route("window.firstSaw = [typeof window.__BREVIX__, "
                                      "typeof window.__BREVIX_INTERNALS__, window.isBrevix === true];")}});
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();

    // The page's first script already found the injected ones.
    EXPECT_EQ(run.page().evaluate("window.firstSaw").value, Json::array({"object", "object", true}));
    // A round trip through the program: the echo command hands back its payload, so a mixed array
    // holding a number, a string and null must come back unchanged.
    const PageDriver::Evaluation answer =
        run.page().evaluate("window.__BREVIX__.core.invoke('test_echo', {a: [1, 'two', null]})");
    // The program's output is printed with a failure, so the native side of a failed invoke can be
    // read.
    ASSERT_TRUE(answer.ok) << answer.error << "\n" << run.process().output();
    EXPECT_EQ(answer.value, (Json{{"a", {1, "two", nullptr}}}));

    // The browser asked the front-end site itself, over HTTPS.
    bool fetched = false;
    // Scans the server's request log for a GET of / on the listener named front. Any one matching
    // entry sets fetched.
    for (const Json& request : server().requests()) {
        fetched |= request.value("listener", "") == "front" && request.value("method", "") == "GET" &&
                   request.value("target", "") == "/";
    }
    EXPECT_TRUE(fetched);
}

// Blocks the protocol address with a content-security rule. It checks that the bridge, after one
// failed fetch, sends every later call by message.
TEST_F(BridgePageTest, APageThatCannotFetchTheProtocolFallsBackToTheMessageChannelForGood) {
    // A content-security rule of the page blocks the protocol address, as a
    // remote page may well have; the fetch fails inside the browser.
    Json route = page_route(R"js(
      window.fetched = [];
      const realFetch = window.fetch;
      window.fetch = function (url, init) {
        window.fetched.push(String(url));
        return realFetch.call(this, url, init);
      };
    )js");
    route["headers"].push_back(Json::array({"Content-Security-Policy", "connect-src 'self'"}));
    server().routes({{"/", route}});
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();

    // The probe fetch only confirms that the rule blocks the address. The log is emptied after it,
    // so fetchesForFirst counts just what the first invoke tried.
    const PageDriver::Evaluation result = run.page().evaluate(R"js((async () => {
      const core = window.__BREVIX__.core;
      const blocked = await window.fetch('http://ipc.localhost/test_echo', { method: 'POST' })
        .then(() => false, () => true);
      window.fetched.length = 0;
      const first = await core.invoke('test_echo', { n: 1 });
      const fetchesForFirst = window.fetched.length;
      const second = await core.invoke('test_echo', { n: 2 });
      const refused = await core.invoke('no_such_command').then(() => null, (failure) => failure);
      const raw = await core.invoke('test_raw', { size: 4 });
      return { blocked, first, fetchesForFirst, second, refused, raw, fetches: window.fetched.length };
    })())js");
    ASSERT_TRUE(result.ok) << result.error << "\n" << run.process().output();
    const Json& value = result.value;
    // Without the block, every call would pass through the protocol and the rest of the test would
    // prove nothing about the fallback.
    ASSERT_TRUE(value["blocked"].get<bool>()) << "the page's rule did not block the protocol address";
    EXPECT_EQ(value["first"], (Json{{"n", 1}}));
    EXPECT_EQ(value["fetchesForFirst"], 1) << "the first call tries the protocol once";
    // Every later call of the page goes straight to the message channel,
    // and its answers, failures and raw bytes come back as scripts.
    EXPECT_EQ(value["second"], (Json{{"n", 2}}));
    // The failure reaches the page as a plain text, so it compares equal to a string here.
    EXPECT_EQ(value["refused"], "Command no_such_command not found");
    EXPECT_EQ(value["raw"], Json::array({0, 1, 2, 3}));
    // One fetch in all: the failed attempt of the first call. Had the bridge tried the protocol
    // again per call, the count would have grown with each of the three later calls.
    EXPECT_EQ(value["fetches"], 1);
}

// Moves the window off the front-end origin to the same server over plain HTTP. From there,
// program and facility commands are refused by the access list, but the channel-fetch command is
// not checked.
TEST_F(BridgePageTest, APageOfAnUnlistedOriginIsRefusedButMayPullChannelData) {
    server().routes({{"/", page_route("window.loaded = true;")}});
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();

    // The same page, served over plain HTTP by a host the tables do not list.
    const std::string other = server().url("/", "plain");
    const webview::detail::CdpReply navigated = run.page().command("Page.navigate", {{"url", other}});
    // A failed navigation command stops the test before any waiting.
    ASSERT_TRUE(navigated.error.empty()) << navigated.error;
    // Waits for the new address, a complete document and the page's own flag, so the evaluation
    // below runs in the new page and not the old one.
    ASSERT_FALSE(run.page()
                     .wait_for("location.href === " + js(other) +
                               " && document.readyState === 'complete' && window.loaded === true")
                     .is_null())
        << run.process().output();

    // Builds a channel-fetch invoke with the channel-id header set in the call options. The id has
    // nothing queued under it, so the answer can only be a refusal or the queue's 'data not
    // found'.
    const std::string fetch_call = "shell.core.invoke(" + js(std::string(shell::k_channel_fetch_command)) +
                                   ", null, { headers: { " + js(std::string(shell::k_channel_id_header)) +
                                   ": '4000000000' } })";
    // settle turns each outcome into {ok} or {error}, so refusals can be compared as values
    // instead of failing the evaluation.
    const PageDriver::Evaluation result = run.page().evaluate(R"js((async () => {
      const settle = (promise) => promise.then((ok) => ({ ok }), (error) => ({ error }));
      const shell = window.__BREVIX__;
      return {
        program: await settle(shell.core.invoke('test_echo', { a: 1 })),
        facility: await settle(shell.app.getVersion()),
        fetch: await settle()js" + fetch_call + R"js(),
      };
    })())js");
    ASSERT_TRUE(result.ok) << result.error << "\n" << run.process().output();
    // Both a program command and a facility command are refused with the access list's message,
    // which names the full command.
    EXPECT_EQ(result.value["program"], (Json{{"error", "Command test_echo not allowed by ACL"}}));
    EXPECT_EQ(result.value["facility"], (Json{{"error", "Command plugin:app|version not allowed by ACL"}}));
    // Pulling channel data passes without an access check: the answer is
    // the queue's, not a refusal.
    EXPECT_EQ(result.value["fetch"], (Json{{"error", "data not found"}}));
}

// Sends one call by the protocol and one by message, each with a wrong key. It checks that neither
// is answered and that each yields one line on standard error, then uses the real key, read
// through the debugger, on the message path.
TEST_F(BridgePageTest, AWrongKeyGetsNoAnswerAndOneLineOnStandardError) {
    server().routes({{"/", page_route(k_until)}});
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();

    // One call by each path, each with a key of its own that is not the
    // program's.
    const std::string key_field(shell::k_invoke_key_field);
    // The fetch sets the callback and error header ids and a wrong key header. Its then and catch
    // both record an outcome, so 'pending' afterwards means the request never settled. The message
    // uses the same handler for both callback ids for the same reason.
    const PageDriver::Evaluation sent = run.page().evaluate(R"js((() => {
      window.wrong = { protocol: 'pending', message: 'pending' };
      fetch('http://ipc.localhost/test_echo', {
        method: 'POST',
        body: '{}',
        headers: {
          'Content-Type': 'application/json',
          )js" + js(std::string(shell::k_callback_header)) + R"js(: '1',
          )js" + js(std::string(shell::k_error_header)) + R"js(: '2',
          )js" + js(std::string(shell::k_invoke_key_header)) +
                                                            R"js(: 'wrong-protocol-key',
        },
      }).then(() => { window.wrong.protocol = 'answered'; }, () => { window.wrong.protocol = 'failed'; });
      const bridge = window.__BREVIX_INTERNALS__;
      const answered = () => { window.wrong.message = 'answered'; };
      window.ipc.postMessage(JSON.stringify({
        cmd: 'test_echo',
        callback: bridge.transformCallback(answered, true),
        error: bridge.transformCallback(answered, true),
        payload: {},
        options: {},
        )js" + js(key_field) + R"js(: 'wrong-message-key',
      }));
      return true;
    })())js");
    // Only the sending must succeed here; the outcomes are read later through window.wrong.
    ASSERT_TRUE(sent.ok) << sent.error;

    ChildProcess& program = run.process();
    // Polls the program's output until both refusal lines appear, so the later checks do not race
    // the program's logging.
    ASSERT_TRUE(program.wait_until([](const std::vector<std::string>& lines) {
        return lines_with(lines, "but received wrong-protocol-key") > 0 &&
               lines_with(lines, "but received wrong-message-key") > 0;
    })) << program.output();
    // The key as the debugger sees it in the bridge's closure; the page's
    // own scripts cannot reach it.
    const std::optional<std::string> found_key = closure_invoke_key(run.page());
    ASSERT_TRUE(found_key.has_value()) << "no invoke key in the bridge's closure";
    const std::string key = *found_key;

    // Calls are handled in their order, but an answer by fetch and an answer
    // by script reach the page by separate roads: once a later call by each
    // path is answered, the dropped ones have had every chance to answer.
    const PageDriver::Evaluation later = run.page().evaluate("(async () => {" + message_call(key) + R"js(
      await window.__BREVIX__.core.invoke('test_echo', 'later');
      await call('test_echo', 'later');
      return window.wrong;
    })())js");
    ASSERT_TRUE(later.ok) << later.error << "\n" << program.output();
    // Both stay pending: the wrong-key fetch got neither an answer nor a failure, and the
    // wrong-key message called neither of its registered callbacks.
    EXPECT_EQ(later.value, (Json{{"protocol", "pending"}, {"message", "pending"}}));

    const std::vector<std::string> lines = program.lines();
    // Exactly one line per refused call, so a repeated or a missing log line for either path fails
    // here.
    EXPECT_EQ(lines_with(lines, "but received wrong-protocol-key"), 1U) << program.output();
    EXPECT_EQ(lines_with(lines, "but received wrong-message-key"), 1U) << program.output();
    // Only the two refusal lines mention an expected value; no other output line carries one.
    EXPECT_EQ(lines_with(lines, " expected "), 2U) << program.output();
    for (const std::string& line : lines) {
        if (line.find("wrong-message-key") == std::string::npos) continue;
        // The message refusal line starts with the key field name and ends with the received key.
        // What lies between is not checked, except that, below, it must not contain the real key.
        EXPECT_TRUE(line.starts_with(key_field + " expected ")) << line;
        EXPECT_TRUE(line.ends_with(" but received wrong-message-key")) << line;
    }
    // The key read from the closure is 20 characters long. A key of that length also keeps the
    // next check meaningful, since a very short text could match unrelated output.
    EXPECT_EQ(key.size(), 20U);
    EXPECT_EQ(lines_with(lines, key), 0U) << "the key itself stays out of the output";

    // With the real key, a message that does not mark the protocol blocked
    // has its large answers queued and pulled over the channel-fetch
    // command, and its small raw answer evaluated inline.
    const PageDriver::Evaluation pulled = run.page().evaluate(R"js((async () => {
      const bridge = window.__BREVIX_INTERNALS__;
      const fetched = [];
      const realFetch = window.fetch;
      window.fetch = function (url, init) {
        fetched.push(decodeURIComponent(new URL(String(url)).pathname.slice(1)));
        return realFetch.call(this, url, init);
      };
      )js" + message_call(key) + R"js(
      try {
        const json = await call('test_json', { size: 10240 });
        const raw = await call('test_raw', { size: 2048 });
        const small = await call('test_raw', { size: 16 });
        const bytes = new Uint8Array(raw);
        let rawWhole = raw instanceof ArrayBuffer && bytes.length === 2048;
        bytes.forEach((byte, i) => { rawWhole = rawWhole && byte === i % 256; });
        return {
          jsonLength: json.text.length,
          jsonWhole: /^j*$/.test(json.text),
          rawWhole: rawWhole,
          small: small instanceof ArrayBuffer ? Array.from(new Uint8Array(small)) : small,
          fetched: fetched,
        };
      } finally {
        window.fetch = realFetch;
      }
    })())js");
    ASSERT_TRUE(pulled.ok) << pulled.error << "\n" << program.output();
    // 10240 characters, all 'j' as the regular expression in the page checks, so the pulled answer
    // arrived whole, not cut or mixed.
    EXPECT_EQ(pulled.value["jsonLength"], 10240);
    EXPECT_EQ(pulled.value["jsonWhole"], true);
    // rawWhole holds only if the answer is an ArrayBuffer of 2048 bytes where byte i equals i %
    // 256; for example, byte 300 is 44.
    EXPECT_EQ(pulled.value["rawWhole"], true);
    // The 16-byte answer arrives as an ArrayBuffer without any fetch, and the page turns it into a
    // plain array for comparison.
    EXPECT_EQ(pulled.value["small"], Json::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    const std::string fetch_command(shell::k_channel_fetch_command);
    // Exactly two fetches across the three message calls, both to the channel-fetch command: the
    // two large answers were pulled, the small one came inline, and no call went over the
    // protocol.
    EXPECT_EQ(pulled.value["fetched"], Json::array({fetch_command, fetch_command}));
}

// Checks event delivery inside one page. Two listeners share one dispatch, once removes itself
// after one delivery, unlisten stops delivery, and a name with a space is refused by listen, by
// the page's emit and by the native emit.
TEST_F(BridgePageTest, EventsReachEachListenerOfThePageOnceAndOnlyWhileListening) {
    server().routes({{"/", page_route(k_until)}});
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();

    // Each negative check pairs the listener under test with a control listener on the same event.
    // Waiting for the control proves the emit arrived, so an unchanged counter means the listener
    // was skipped, not merely slow.
    const PageDriver::Evaluation result = run.page().evaluate(R"js((async () => {
      const shell = window.__BREVIX__;
      const event = shell.event;
      const emitNative = (name, payload) => shell.core.invoke('test_emit', { event: name, payload: payload });

      // Two listeners of one page: one dispatch, the same object, each
      // handler seeing its own id while it runs.
      const calls = [];
      let firstObject = null;
      let secondObject = null;
      await event.listen('bridge-test', (e) => { calls.push(['first', e.id, e.payload]); firstObject = e; });
      await event.listen('bridge-test', (e) => { calls.push(['second', e.id, e.payload]); secondObject = e; });
      await emitNative('bridge-test', { x: 1 });
      await until(() => calls.length >= 2, 'the two listeners');
      const shared = firstObject === secondObject;
      const lastId = firstObject.id;
      const eventName = firstObject.event;

      // once: a second emit finds it gone; the control proves the emit came.
      let onceCount = 0;
      const control = [];
      await event.once('bridge-once', () => { onceCount += 1; });
      await event.listen('bridge-once', (e) => control.push(e.payload));
      await event.emit('bridge-once', 1);
      await until(() => control.length >= 1, 'the first once emit');
      await event.emit('bridge-once', 2);
      await until(() => control.length >= 2, 'the second once emit');

      // unlisten stops delivery.
      let offCount = 0;
      const offControl = [];
      const stop = await event.listen('bridge-off', () => { offCount += 1; });
      await event.listen('bridge-off', (e) => offControl.push(e.payload));
      await event.emit('bridge-off', 1);
      await until(() => offControl.length >= 1, 'the emit before unlisten');
      const beforeStop = offCount;
      await stop();
      await event.emit('bridge-off', 2);
      await until(() => offControl.length >= 2, 'the emit after unlisten');

      // A bad name can be neither listened for nor emitted.
      let badCount = 0;
      const listenFailure = await event.listen('bad name', () => { badCount += 1; })
        .then(() => null, (failure) => failure);
      const pageFailure = await event.emit('bad name', 1).then(() => null, (failure) => failure);
      const nativeFailure = await emitNative('bad name', 1).then(() => null, (failure) => failure);
      const goodControl = [];
      await event.listen('bridge-after', (e) => goodControl.push(e.payload));
      await emitNative('bridge-after', 3);
      await until(() => goodControl.length >= 1, 'the emit after the bad ones');

      return {
        calls: calls, shared: shared, lastId: lastId, eventName: eventName,
        onceCount: onceCount, control: control,
        beforeStop: beforeStop, offCount: offCount, offControl: offControl,
        badCount: badCount, listenFailure: listenFailure, pageFailure: pageFailure,
        nativeFailure: nativeFailure,
      };
    })())js");
    ASSERT_TRUE(result.ok) << result.error << "\n" << run.process().output();
    const Json& value = result.value;

    const Json& calls = value["calls"];
    // Exactly two handler calls for one emit; a third would mean a duplicate delivery.
    ASSERT_EQ(calls.size(), 2U) << calls.dump();
    EXPECT_NE(calls[0][1], calls[1][1]) << "each handler sees its own listener id";
    EXPECT_EQ(calls[0][2], (Json{{"x", 1}}));
    EXPECT_EQ(calls[1][2], (Json{{"x", 1}}));
    EXPECT_TRUE(value["shared"].get<bool>()) << "one dispatch hands both handlers the same object";
    // The shared object's id is set to each handler's id before that handler runs, so after both
    // have run it holds the second one's.
    EXPECT_EQ(value["lastId"], calls[1][1]) << "after the dispatch the object keeps the last handler's id";
    EXPECT_EQ(value["eventName"], "bridge-test");

    // once fired for the first emit only, while the control heard both payloads, 1 and 2.
    EXPECT_EQ(value["onceCount"], 1);
    EXPECT_EQ(value["control"], Json::array({1, 2}));

    // beforeStop and offCount are both 1: the unlistened handler saw the first emit and not the
    // second, which the control confirms arrived.
    EXPECT_EQ(value["beforeStop"], 1);
    EXPECT_EQ(value["offCount"], 1);
    EXPECT_EQ(value["offControl"], Json::array({1, 2}));

    // The same text for all three refusals, ending with the refused name. badCount 0 shows that
    // the refused listen registered nothing.
    const std::string bad = "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name";
    EXPECT_EQ(value["pageFailure"], bad);
    EXPECT_EQ(value["nativeFailure"], bad);
    EXPECT_EQ(value["listenFailure"], bad);
    EXPECT_EQ(value["badCount"], 0);
}

// A raw channel callback gets 1000 numbered messages and one end marker. Pulled messages can
// overtake inline ones, so the page sorts by index before checking. The page interface's Channel
// class, by contrast, must hand them on in order.
TEST_F(BridgePageTest, APageChannelDeliversEveryMessageWithItsIndexThenItsEnd) {
    server().routes({{"/", page_route(k_until)}});
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();

    // Every hundredth message is too large to go inline and is pulled, so
    // the messages may arrive out of order.
    const PageDriver::Evaluation result = run.page().evaluate(R"js((async () => {
      const shell = window.__BREVIX__;
      const bridge = window.__BREVIX_INTERNALS__;
      const received = [];
      let end = null;
      let afterEnd = 0;
      const id = bridge.transformCallback((raw) => {
        if (raw.end) {
          end = raw;
        } else {
          if (end !== null) afterEnd += 1;
          received.push(raw);
        }
      });
      await shell.core.invoke('test_channel', { channel: '__CHANNEL__:' + id, count: 1000, largeEvery: 100 });
      await until(() => end !== null && received.length >= 1000, 'the messages and the end', 60);
      received.sort((a, b) => a.index - b.index);
      const restored = received.every((raw, i) => raw.index === i && raw.message.n === i);
      const padded = received.filter((raw) => typeof raw.message.pad === 'string' && raw.message.pad.length === 9000)
        .map((raw) => raw.index);

      // The page interface's own channel hands them on in index order.
      const ordered = [];
      const channel = new shell.core.Channel((message) => ordered.push(message.n));
      await shell.core.invoke('test_channel', { channel: channel, count: 1000, largeEvery: 100 });
      await until(() => ordered.length >= 1000, 'the ordered channel', 60);
      return {
        count: received.length, restored: restored, padded: padded, end: end,
        ordered: ordered.every((n, i) => n === i) && ordered.length === 1000,
      };
    })())js",
                                                              std::chrono::seconds(150));
    // The evaluation's 150-second limit leaves room for both 60-second waits inside the page.
    ASSERT_TRUE(result.ok) << result.error << "\n" << run.process().output();
    const Json& value = result.value;
    EXPECT_EQ(value["count"], 1000);
    EXPECT_TRUE(value["restored"].get<bool>());
    // Expected padded indexes: every hundredth from 0, that is 0, 100, …, 900, ten in all, each
    // with a 9000-character pad.
    Json padded = Json::array();
    for (int i = 0; i < 1000; i += 100)
        padded.push_back(i);
    EXPECT_EQ(value["padded"], padded);
    // The end marker carries index 1000, one past the last message's 999, which equals the count.
    EXPECT_EQ(value["end"], (Json{{"end", true}, {"index", 1000}}));
    // ordered holds only if the Channel class passed the values of n from 0 to 999 in order, with
    // no gap and no duplicate.
    EXPECT_TRUE(value["ordered"].get<bool>());
}

// What the page's own code sees of a call: the page records its warnings and
// failures, and its fetch is the real one until a case replaces it.
const std::string k_page_watch = k_until + R"js(
  window.warnings = [];
  window.errors = [];
  window.sent = [];
  const realWarn = console.warn;
  console.warn = function (...args) {
    window.warnings.push(args.map(String).join(' '));
    return realWarn.apply(this, args);
  };
  const realError = console.error;
  console.error = function (...args) {
    window.errors.push(args.map(String).join(' '));
    return realError.apply(this, args);
  };
  const realFetch = window.fetch;
  const brokenBody = (response) => new Response(
    new ReadableStream({ start(controller) { controller.error(new TypeError('the body broke')); } }),
    { status: response.status, headers: response.headers });
  window.pageReady = true;
)js";

// Loads a page of the front end and waits until its scripts have run.
::testing::AssertionResult load(const FrontEndRun& run, const std::string& url) {
    // Navigation alone does not mean the new page ran its scripts. pageReady is set at the end of
    // k_page_watch, so waiting for it together with the new address and a complete document makes
    // sure the page's wrappers are in place.
    const webview::detail::CdpReply navigated = run.page().command("Page.navigate", {{"url", url}});
    if (!navigated.error.empty()) return ::testing::AssertionFailure() << navigated.error;
    if (run.page()
            .wait_for("location.href === " + js(url) +
                      " && document.readyState === 'complete' && window.pageReady === true")
            .is_null())
        return ::testing::AssertionFailure() << "the page " << url << " never loaded";
    return ::testing::AssertionSuccess();
}

// A page whose own code breaks the bridge's fetch makes the bridge send the
// call again by message. The first request may have reached the program
// all the same, before the copy or after it.
TEST_F(BridgePageTest, ACallSentAgainAfterItsFetchFailedRunsOnceAndSettlesWithItsOwnAnswer) {
    struct Case {
        const char* name;
        // Replaces the page's fetch.
        std::string wrapper;
        // Makes the one call under test and gives its settled outcome.
        std::string call;
        // Whether the bridge must log its 'protocol path failed' warning for this case.
        bool resent;
        Json direct;  // what the page's real fetch read, if it read anything
    };
    // quick makes one test_count call for the case's name and settles it into {ok} or {error}.
    // test_count answers with how many times it has run for that name, as the twins check below
    // shows, so 1 means this was the first run.
    const std::string quick =
        "core.invoke('test_count', { name: name }).then((ok) => ({ ok }), (error) => ({ error }))";
    // direct is [] when nothing was pushed to window.sent, since Promise.all of an empty list
    // gives []. [1] means the page itself read the first request's answer, which must then be the
    // only run. The abort case pushes nothing, so it also expects [].
    const std::vector<Case> cases = {
        {"a fetch left alone", "", quick, false, Json::array()},
        {"a wrapper that throws once the request is sent", R"js(
            window.fetch = async function (url, init) {
              window.sent.push(realFetch.call(window, url, init).then((response) => response.json()));
              throw new TypeError('the wrapper broke');
            };)js",
         quick, true, Json::array({1})},
        {"an answer body that breaks while it is read", R"js(
            window.fetch = function (url, init) {
              return realFetch.call(window, url, init).then((response) => {
                window.sent.push(response.clone().json());
                return brokenBody(response);
              });
            };)js",
         quick, true, Json::array({1})},
        {"a wrapper that aborts a slow command", R"js(
            window.fetch = function (url, init) {
              if (!String(url).endsWith('/test_slow')) return realFetch.call(window, url, init);
              const controller = new AbortController();
              window.abortSlow = () => controller.abort();
              return realFetch.call(window, url, Object.assign({}, init, { signal: controller.signal }));
            };)js",
         // Aborted only once the command runs, so that the first request
         // has surely reached the program.
         R"js((async () => {
            const pending = core.invoke('test_slow', { name: name, ms: 4000 })
              .then((ok) => ({ ok }), (error) => ({ error }));
            while ((await core.invoke('test_counted', { name: name })) < 1) {
              await new Promise((resolve) => setTimeout(resolve, 20));
            }
            window.abortSlow();
            return pending;
          })())js",
         true, Json::array()},
    };

    // Each case gets its own page /caseN, whose script is the watch script followed by the case's
    // wrapper. The wrapper uses realFetch and brokenBody declared by the watch script, so it must
    // come after it.
    std::map<std::string, Json> routes;
    for (std::size_t i = 0; i < cases.size(); ++i)
        routes["/case" + std::to_string(i)] = page_route(k_page_watch + cases[i].wrapper);
    routes["/"] = page_route(k_page_watch);
    server().routes(routes);
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // A fresh page per case resets window.sent, warnings and errors, and drops the previous
        // case's fetch wrapper.
        ASSERT_TRUE(load(run, kFrontEnd + "case" + std::to_string(i))) << run.process().output();
        // Each case uses a counter name of its own, so counts from earlier cases cannot add up.
        const std::string name = "case" + std::to_string(i);
        // Runs c.call, then waits up to 30 seconds for the page's own reads of the real fetch. A
        // missing answer shows up as 'no answer' and fails the direct check.
        const PageDriver::Evaluation result = run.page().evaluate(R"js((async () => {
          const core = window.__BREVIX__.core;
          const name = )js" + js(name) + R"js(;
          const outcome = await )js" + c.call + R"js(;
          // The real fetch's own answer, when the page kept it: the
          // request must not be left without one.
          const direct = await Promise.race([
            Promise.all(window.sent),
            new Promise((resolve) => setTimeout(() => resolve('no answer'), 30000)),
          ]);
          const counted = await core.invoke('test_counted', { name: name });
          // Two calls with the same arguments are two calls.
          const twins = await Promise.all([
            core.invoke('test_count', { name: name + '-twin' }),
            core.invoke('test_count', { name: name + '-twin' }),
          ]);
          return {
            outcome: outcome, direct: direct, counted: counted, twins: twins.sort(),
            resent: window.warnings.some((text) => text.includes('protocol path failed')),
            errors: window.errors,
          };
        })())js",
                                                                  std::chrono::seconds(90));
        ASSERT_TRUE(result.ok) << result.error << "\n" << run.process().output();
        const Json& value = result.value;
        EXPECT_EQ(value["resent"], c.resent) << "the case did not make the bridge send the call again";
        EXPECT_EQ(value["outcome"], (Json{{"ok", 1}}));
        EXPECT_EQ(value["counted"], 1) << "the command ran more than once";
        EXPECT_EQ(value["direct"], c.direct);
        // Two concurrent calls with equal arguments both run, giving counts 1 and 2; sorting makes
        // their arrival order irrelevant.
        EXPECT_EQ(value["twins"], Json::array({1, 2}));
        // Any console error logged during the case fails it.
        EXPECT_EQ(value["errors"], Json::array());
    }
}

// Only fetches of the channel-fetch command are wrapped, and each such response's body errors when
// read, counted in window.broken. The page must still get every message, and the bridge's resend
// warning must appear.
TEST_F(BridgePageTest, AChannelFetchSentAgainDeliversItsMessageAndTheChannelReachesItsEnd) {
    // The page pulls the large messages with the channel-fetch command, and
    // the first pull's answer body breaks while the page reads it.
    const std::string wrapper = "const fetchCommand = " + js(std::string(shell::k_channel_fetch_command)) +
                                R"js(;
      window.broken = 0;
      window.fetch = function (url, init) {
        const command = decodeURIComponent(new URL(String(url)).pathname.slice(1));
        if (command !== fetchCommand) return realFetch.call(window, url, init);
        return realFetch.call(window, url, init).then((response) => {
          window.broken += 1;
          return brokenBody(response);
        });
      };)js";
    // The wrapper is appended after the watch script so that it can use realFetch and brokenBody.
    server().routes({{"/", page_route(k_page_watch + wrapper)}});
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();

    const PageDriver::Evaluation result = run.page().evaluate(R"js((async () => {
      const bridge = window.__BREVIX_INTERNALS__;
      const received = [];
      let end = null;
      const id = bridge.transformCallback((raw) => {
        if (raw.end) end = raw; else received.push(raw);
      });
      const answer = await window.__BREVIX__.core.invoke(
        'test_channel', { channel: '__CHANNEL__:' + id, count: 3, largeEvery: 2 });
      const complete = await until(() => end !== null && received.length >= 3, 'the messages and the end')
        .catch(() => false);
      received.sort((a, b) => a.index - b.index);
      return {
        answer: answer, complete: complete, end: end, broken: window.broken, errors: window.errors,
        resent: window.warnings.some((text) => text.includes('protocol path failed')),
        messages: received.map((raw) => [raw.index, raw.message.n,
                                         typeof raw.message.pad === 'string' ? raw.message.pad.length : 0]),
      };
    })())js",
                                                              std::chrono::seconds(90));
    ASSERT_TRUE(result.ok) << result.error << "\n" << run.process().output();
    const Json& value = result.value;
    // At least one pull went through the wrapper and broke; without that, the remaining checks
    // would not exercise a resend.
    ASSERT_GE(value["broken"].get<int>(), 1) << "no pull of the channel's data was broken";
    EXPECT_EQ(value["resent"], true);
    // test_channel itself answers null; its messages come only through the channel callback.
    EXPECT_EQ(value["answer"], nullptr);
    // With count 3 and largeEvery 2, indexes 0 and 2 carry the 9000-character pad and are pulled,
    // while index 1 goes inline. Each entry is [index, n, pad length].
    EXPECT_EQ(value["messages"], Json::parse("[[0, 0, 9000], [1, 1, 0], [2, 2, 9000]]"));
    // The end marker's index, 3, equals the message count.
    EXPECT_EQ(value["end"], (Json{{"end", true}, {"index", 3}}));
    EXPECT_EQ(value["complete"], true);
    EXPECT_EQ(value["errors"], Json::array()) << "a pull was refused";
}

// Sends a set of JSON values by every road between page and program. Each must arrive as exactly
// the value sent, with its objects and arrays on the standard prototypes.
TEST_F(BridgePageTest, PayloadsAndAnswersArriveAsTheParsedJsonThatWasSent) {
    server().routes({{"/", page_route(k_until)}});
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();
    // The real key lets message_call send valid messages for the message roads below.
    const std::optional<std::string> key = closure_invoke_key(run.page());
    ASSERT_TRUE(key.has_value()) << "no invoke key in the bridge's closure";

    // Compact JSON with sorted keys, as the native side writes it back. A key
    // "__proto__" must stay an own property; everything else must come back
    // as it went.
    const std::vector<std::string> cases = {
        R"({"__proto__":{"x":1},"a":2})",
        R"([{"__proto__":null},{"a":{"__proto__":[1,2]}}])",
        R"({"__proto__":{"__proto__":{"y":"z"}}})",
        R"({"back":"C:\\dir\\","quote":"it's \"q\"","sep":"a)"
        "\xE2\x80\xA8"
        "b"
        "\xE2\x80\xA9"
        R"(c","tag":"</script><!--"})",
        R"({"emoji":")"
        "\xF0\x9F\x98\x80"
        R"(","nested":[[[]]]})",
        R"("it's a \\ string")",
        "12.5",
        "-7",
        "null",
        "true",
        "[]",
        "{}",
    };
    // The case texts are passed to the async function as one JSON array argument, so they reach
    // the page as strings. The page parses them with JSON.parse, which keeps __proto__ as an own
    // key rather than setting a prototype.
    const PageDriver::Evaluation result = run.page().evaluate(R"js((async (cases) => {
      const shell = window.__BREVIX__;
      const core = shell.core;
      const bridge = window.__BREVIX_INTERNALS__;
      // Every object and array on the standard prototype, all the way down.
      const standard = (v) => v === null || typeof v !== 'object' ||
        (Object.getPrototypeOf(v) === (Array.isArray(v) ? Array.prototype : Object.prototype) &&
         Object.keys(v).every((k) => standard(v[k])));
      const seen = (v) => ({ text: JSON.stringify(v), standard: standard(v) });
      const values = cases.map((text) => JSON.parse(text));
      const padded = values.map((value) => ({ pad: 'p'.repeat(9000), value: value }));
      const channel = async (list) => {
        const got = [];
        let end = false;
        const id = bridge.transformCallback((raw) => { if (raw.end) end = true; else got.push(raw); });
        await core.invoke('test_channel_values', { channel: '__CHANNEL__:' + id, values: list });
        await until(() => end && got.length >= list.length, 'the channel messages');
        return got.sort((a, b) => a.index - b.index).map((raw) => raw.message);
      };
      const result = {};

      // Events raised by the native side and by the page.
      const events = [];
      await shell.event.listen('payload-test', (event) => events.push(event.payload));
      for (const value of values) await core.invoke('test_emit', { event: 'payload-test', payload: value });
      for (const value of values) await shell.event.emit('payload-test', value);
      await until(() => events.length >= 2 * values.length, 'the events');
      result.nativeEvents = events.slice(0, values.length).map(seen);
      result.pageEvents = events.slice(values.length).map(seen);

      // The listener entry keeps the target the page gave.
      const target = JSON.parse('{"__proto__":{"x":1},"kind":"Any"}');
      const handler = bridge.transformCallback(() => {});
      const listenerId = await core.invoke('plugin:event|listen', { event: 'payload-entry', target, handler });
      // The native side writes the entry with a script of its own, which
      // may reach the page after the answer.
      const entryOf = () => {
        const forEvent = (window.__internal_unstable_listeners_object_id__ || {})['payload-entry'];
        return forEvent ? forEvent[listenerId] : undefined;
      };
      await until(() => entryOf() !== undefined, 'the listener entry of payload-entry');
      const entry = entryOf();
      result.entry = { target: seen(entry.target), handler: entry.handlerId === handler };

      // Channel messages, inline and pulled.
      result.channelInline = (await channel(values)).map(seen);
      result.channelPulled = (await channel(padded)).map((message) => seen(message.value));

      // Answers on the protocol path.
      result.protocolAnswers = [];
      for (const value of values) result.protocolAnswers.push(seen((await core.invoke('test_echo', { value })).value));

      // Answers to messages that may use the page channel: inline below its
      // limit, pulled above it.
      )js" + message_call(*key) + R"js(
      result.messageInline = [];
      for (const value of values) result.messageInline.push(seen((await call('test_echo', { value })).value));
      result.messagePulled = [];
      for (const value of padded) result.messagePulled.push(seen((await call('test_echo', value)).value));

      // Once the protocol fails, every answer comes back as a callback script,
      // and pulled channel messages come over the message channel too.
      const realFetch = window.fetch;
      window.fetch = (url, init) => String(url).startsWith('http://ipc.localhost/')
        ? Promise.reject(new TypeError('refused by the test')) : realFetch(url, init);
      result.fallbackAnswers = [];
      for (const value of values) result.fallbackAnswers.push(seen((await core.invoke('test_echo', { value })).value));
      result.fallbackPulled = (await channel(padded)).map((message) => seen(message.value));
      result.fallbackRefusal = await core.invoke('no_such_command').then(() => null, (failure) => failure);
      window.fetch = realFetch;
      return result;
    })()js" + Json(cases).dump() + ")",
                                                              std::chrono::seconds(120));
    ASSERT_TRUE(result.ok) << result.error << "\n" << run.process().output();
    // Each road must give back, for case i, a JSON.stringify equal to the case text and standard
    // true. Because the cases are compact with sorted keys, an unchanged value stringifies to the
    // same text; for example, "12.5" stays "12.5".
    Json expected = Json::array();
    for (const std::string& text : cases)
        expected.push_back({{"text", text}, {"standard", true}});
    // The nine roads: native and page events, inline and pulled channel messages, protocol
    // answers, inline and pulled message answers, and both answers and pulled channel messages
    // after the test refuses the protocol.
    for (const char* road :
         {"nativeEvents", "pageEvents", "channelInline", "channelPulled", "protocolAnswers", "messageInline",
          "messagePulled", "fallbackAnswers", "fallbackPulled"}) {
        SCOPED_TRACE(road);
        const Json& got = result.value[road];
        // A road that lost or doubled a value fails on the count before the per-value checks.
        ASSERT_EQ(got.size(), cases.size()) << got.dump();
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(got[i], expected[i]) << cases[i];
    }
    // The listener entry keeps its __proto__ key as an own property, and its handler id is the
    // callback id the page registered.
    EXPECT_EQ(result.value["entry"],
              (Json{{"target", {{"text", R"({"__proto__":{"x":1},"kind":"Any"})"}, {"standard", true}}},
                    {"handler", true}}));
    // After the protocol is refused, a failure still reaches the page as the same plain text.
    EXPECT_EQ(result.value["fallbackRefusal"], "Command no_such_command not found");
}

TEST_F(BridgePageTest, EmitToReachesTheRoomLinkListenerOnlyWhenAimedAtTheWholeApplication) {
    server().routes({{"/", page_route("")}});
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();

    // The address the program's window shows or is headed for: the
    // room-link listener navigates before the emit is answered.
    const auto window_address = [&]() -> Json {
        // Asks the program, not the page, for the window's address, since the page may be in the
        // middle of a navigation.
        const PageDriver::Evaluation address =
            run.page().evaluate("window.__BREVIX__.core.invoke('test_current_url')");
        EXPECT_TRUE(address.ok) << address.error;
        return address.value;
    };
    // The prefix of every refusal of emit_to's target. kinds is the list of six accepted kinds, as
    // the unknown-variant message names them.
    const std::string refused = "invalid args `target` for command `emit_to`: ";
    const std::string kinds =
        "expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`";
    struct Row {
        std::string name;
        Json target;  // null: "plugin:event|emit"
        bool navigates;
        std::string error;
    };
    // Targets for the whole application (no target, Any and App) reach the room-link listener,
    // which navigates. Targets naming the label main do not reach it, and neither do refused
    // targets.
    const std::vector<Row> rows = {
        {"emit", nullptr, true, ""},
        {"Any", {{"kind", "Any"}}, true, ""},
        {"App", {{"kind", "App"}}, true, ""},
        {"AnyLabel", {{"kind", "AnyLabel"}, {"label", "main"}}, false, ""},
        {"Window", {{"kind", "Window"}, {"label", "main"}}, false, ""},
        {"Webview", {{"kind", "Webview"}, {"label", "main"}}, false, ""},
        {"WebviewWindow", {{"kind", "WebviewWindow"}, {"label", "main"}}, false, ""},
        {"unknown kind", {{"kind", "Everywhere"}}, false, refused + "unknown variant `Everywhere`, " + kinds},
        {"no kind", Json::object(), false, refused + "missing field `kind`"},
        {"Window without a label", {{"kind", "Window"}}, false, refused + "missing field `label`"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        // Each row uses its own room, so a navigation caused by an earlier row cannot satisfy this
        // row's wait.
        const std::string room = "row" + std::to_string(i);
        // The window must be on the front end before each row. A navigating row leaves it at the
        // front end plus ?room=…, which still passes.
        const Json before = window_address();
        ASSERT_TRUE(before.is_string() && before.get<std::string>().starts_with(kFrontEnd)) << before.dump();
        // The payload is an array holding one link with the row's room; for example, the third row
        // uses room row2.
        Json arguments = {{"event", "deep-link://new-url"}, {"payload", {"varizidavi://join?room=" + room}}};
        if (!row.target.is_null()) arguments["target"] = row.target;
        // Without a target, the event goes through plugin:event|emit; with one, it goes through
        // emit_to with the target added to the arguments.
        const std::string command = row.target.is_null() ? "plugin:event|emit" : "plugin:event|emit_to";
        const PageDriver::Evaluation emitted =
            run.page().evaluate("window.__BREVIX__.core.invoke(" + js(command) + ", " + arguments.dump() +
                                ").then(() => ({ok: true}), (error) => ({error: error}))");
        // For navigating rows, the evaluation's result is not checked, because the navigation may
        // tear the page down before the invoke settles.
        if (row.navigates) {
            // The page may be gone before the answer reaches it.
            EXPECT_FALSE(run.page()
                             .wait_for("location.search === '?room=" + room +
                                       "' && document.readyState === 'complete'")
                             .is_null())
                << "the room-link listener did not run\n"
                << run.process().output();
            EXPECT_EQ(window_address(), kFrontEnd + "?room=" + room);
        } else {
            // Non-navigating rows must settle: {ok: true} for accepted targets, or {error: text}
            // for refused ones.
            ASSERT_TRUE(emitted.ok) << emitted.error << "\n" << run.process().output();
            const Json answer = row.error.empty() ? Json{{"ok", true}} : Json{{"error", row.error}};
            EXPECT_EQ(emitted.value, answer);
            // An unchanged address shows that the room-link listener did not run.
            EXPECT_EQ(window_address(), before) << "the room-link listener ran";
        }
    }
}

// Valid names include letters beyond ASCII and digits of categories Nd, Nl and No. Punctuation
// other than the four marks, combining marks and symbols are refused; for example, undertie is
// refused although '_' passes.
TEST_F(BridgePageTest, EventNamesAreLettersAndDigitsOfAnyScriptAndFourMarks) {
    server().routes({{"/", page_route(k_until)}});
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();

    const std::vector<std::pair<std::string, bool>> names = {
        {"stream-status", true},
        {"a_b:c/d-9", true},
        {"\xC3\xA9v\xC3\xA9nement", true},   // letters beyond ASCII
        {"\xE4\xBA\x8B\xE4\xBB\xB6", true},  // ideographs
        {"half\xC2\xBD", true},              // U+00BD, a number of category No
        {"square\xC2\xB2", true},            // U+00B2, No
        {"\xE2\x85\xAB", true},              // U+216B ROMAN NUMERAL TWELVE, Nl
        {"\xD9\xA3", true},                  // U+0663 ARABIC-INDIC DIGIT THREE, Nd
        {"mid\xC2\xB7"
         "dot",
         false},                           // U+00B7 MIDDLE DOT
        {"under\xE2\x80\xBFtie", false},   // U+203F UNDERTIE
        {"e\xCC\x81", false},              // U+0301 COMBINING ACUTE ACCENT
        {"smile\xF0\x9F\x98\x80", false},  // U+1F600, a symbol
        {"bad name", false},
        {"a.b", false},
    };
    // Only the names go to the page; whether each is valid stays on the C++ side.
    Json table = Json::array();
    for (const auto& [name, valid] : names)
        table.push_back(name);
    // For each name, registers a listener through plugin:event|listen with target Any and emits
    // the name's row number as payload. It waits for delivery only when both commands were
    // accepted, so a refused name costs no wait.
    const PageDriver::Evaluation result = run.page().evaluate(R"js((async (names) => {
      const core = window.__BREVIX__.core;
      const bridge = window.__BREVIX_INTERNALS__;
      const settle = (promise) => promise.then(() => 'ok', (failure) => failure);
      const heard = {};
      const rows = [];
      for (let i = 0; i < names.length; i++) {
        const name = names[i];
        const handler = bridge.transformCallback((event) => { heard[name] = event.payload; });
        const listen = await settle(core.invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler }));
        const emit = await settle(core.invoke('plugin:event|emit', { event: name, payload: i }));
        if (listen === 'ok' && emit === 'ok') await until(() => name in heard, 'the event ' + name);
        rows.push({ listen, emit, heard: name in heard ? heard[name] : null });
      }
      return rows;
    })()js" + table.dump() + ")");
    ASSERT_TRUE(result.ok) << result.error << "\n" << run.process().output();
    ASSERT_EQ(result.value.size(), names.size()) << result.value.dump();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& [name, valid] = names[i];
        SCOPED_TRACE(name);
        // The refusal text ends with the name itself, byte for byte.
        const Json refusal = "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + name;
        const Json outcome = valid ? Json("ok") : refusal;
        // A valid name gives 'ok' for both commands and the listener heard payload i. An invalid
        // one is refused by both, and heard is null.
        EXPECT_EQ(result.value[i],
                  (Json{{"listen", outcome}, {"emit", outcome}, {"heard", valid ? Json(i) : Json()}}));
    }
}

// One member of the page interface: a script that calls it (with `G` the
// global object), the commands it must send in their order, and, where they
// matter, the arguments of the first command or the value it gives.
struct InterfaceRow {
    // The expression to evaluate, written in terms of G, calls and until, which the test hands to
    // it.
    std::string call;
    // The exact sequence of command names sent; an empty list means the call must send none.
    std::vector<std::string> commands;
    // null leaves the arguments unchecked; otherwise they are compared with the first command's
    // arguments only.
    Json args = nullptr;
    // nullopt leaves the call's value unchecked.
    std::optional<Json> value = std::nullopt;
    std::vector<std::string> fail = {};  // commands the stand-in answers with a failure
};

// Turns a snake-case command into a method name; for example, set_always_on_top gives
// setAlwaysOnTop. A letter after '_' is raised by offset, so it must be a lowercase ASCII letter,
// as it is in every window command here.
std::string lower_camel(const std::string& snake) {
    std::string out;
    bool upper = false;
    for (const char c : snake) {
        if (c == '_') {
            upper = true;
        } else {
            out.push_back(upper ? static_cast<char>(c - 'a' + 'A') : c);
            upper = false;
        }
    }
    return out;
}

std::vector<InterfaceRow> interface_table() {
    // Some rows carry worked values. convertFileSrc percent-encodes C:\a b.txt into
    // C%3A%5Ca%20b.txt. When register_listener is refused, addPluginListener sends
    // registerListener next. Updater headers arrive as lowercased pairs, so X-A: b becomes [[x-a,
    // b]]. Window-creating rows wait for two calls because an event emit follows the create
    // command.
    std::vector<InterfaceRow> rows = {
        // core
        {"G.core.invoke('any_command')", {"any_command"}, Json::object()},
        {"new G.core.Resource(3).close()", {"plugin:resources|close"}, {{"rid", 3}}},
        {"G.core.addPluginListener('notification', 'ev', () => {})",
         {"plugin:notification|register_listener"}},
        {"G.core.addPluginListener('notification', 'ev', () => {})",
         {"plugin:notification|register_listener", "plugin:notification|registerListener"},
         nullptr,
         std::nullopt,
         {"plugin:notification|register_listener"}},
        {"G.core.addPluginListener('x', 'ev', () => {}).then((listener) => listener.unregister())",
         {"plugin:x|register_listener", "plugin:x|remove_listener"}},
        {"G.core.checkPermissions('x')", {"plugin:x|check_permissions"}},
        {"G.core.requestPermissions('x')", {"plugin:x|request_permissions"}},
        {"G.core.convertFileSrc('C:\\\\a b.txt')", {}, nullptr, "http://asset.localhost/C%3A%5Ca%20b.txt"},
        {"G.core.convertFileSrc('x', 'ipc')", {}, nullptr, "http://ipc.localhost/x"},
        {"G.core.isBrevix()", {}, nullptr, true},
        {"typeof G.core.transformCallback(() => {})", {}, nullptr, "number"},
        {"new G.core.Channel()[G.core.SERIALIZE_TO_IPC_FN]().startsWith('__CHANNEL__:')", {}, nullptr, true},
        // app
        {"G.app.defaultWindowIcon()", {"plugin:app|default_window_icon"}},
        {"G.app.exit()", {"plugin:app|exit"}, {{"code", 0}}},
        {"G.app.fetchDataStoreIdentifiers()", {"plugin:app|fetch_data_store_identifiers"}},
        {"G.app.getBundleType()", {"plugin:app|bundle_type"}},
        {"G.app.getIdentifier()", {"plugin:app|identifier"}},
        {"G.app.getName()", {"plugin:app|name"}},
        {"G.app.getVersion()", {"plugin:app|version"}},
        {"G.app.getBrevixVersion()", {"plugin:app|shell_version"}},
        {"G.app.hide()", {"plugin:app|app_hide"}},
        {"G.app.onBackButtonPress(() => {})", {"plugin:app|register_listener"}},
        {"G.app.removeDataStore('u')", {"plugin:app|remove_data_store"}, {{"uuid", "u"}}},
        {"G.app.setDockVisibility(true)", {"plugin:app|set_dock_visibility"}, {{"visible", true}}},
        {"G.app.setTheme('dark')", {"plugin:app|set_app_theme"}, {{"theme", "dark"}}},
        {"G.app.show()", {"plugin:app|app_show"}},
        {"G.app.supportsMultipleWindows()", {"plugin:app|supports_multiple_windows"}},
        {"G.app.BundleType",
         {},
         nullptr,
         Json{{"Nsis", "nsis"},
              {"Msi", "msi"},
              {"Deb", "deb"},
              {"Rpm", "rpm"},
              {"AppImage", "appimage"},
              {"App", "app"}}},
        // event
        {"G.event.emit('e', 1)", {"plugin:event|emit"}, {{"event", "e"}, {"payload", 1}}},
        {"G.event.emitTo('main', 'e', 1)",
         {"plugin:event|emit_to"},
         {{"target", {{"kind", "AnyLabel"}, {"label", "main"}}}, {"event", "e"}, {"payload", 1}}},
        {"G.event.listen('e', () => {})", {"plugin:event|listen"}},
        {"G.event.listen('e', () => {}).then((unlisten) => unlisten())",
         {"plugin:event|listen", "plugin:event|unlisten"}},
        {"G.event.once('e', () => {})", {"plugin:event|listen"}},
        // image
        {"G.image.Image.new([1, 2, 3, 4], 1, 1)",
         {"plugin:image|new"},
         {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}},
        {"G.image.Image.fromBytes(new Uint8Array([9]))",
         {"plugin:image|from_bytes"},
         {{"bytes", Json::array({9})}}},
        {"G.image.Image.fromPath('p')", {"plugin:image|from_path"}, {{"path", "p"}}},
        {"new G.image.Image(5).rgba()", {"plugin:image|rgba"}, {{"rid", 5}}},
        {"new G.image.Image(5).size()", {"plugin:image|size"}, {{"rid", 5}}},
        // menu
        {"G.menu.Menu.new()", {"plugin:menu|new"}},
        {"G.menu.Menu.default()", {"plugin:menu|create_default"}},
        {"G.menu.Submenu.new()", {"plugin:menu|new"}},
        {"G.menu.MenuItem.new()", {"plugin:menu|new"}},
        {"G.menu.CheckMenuItem.new()", {"plugin:menu|new"}},
        {"G.menu.IconMenuItem.new()", {"plugin:menu|new"}},
        {"G.menu.PredefinedMenuItem.new()", {"plugin:menu|new"}},
        {"new G.menu.Menu(5, 'm').append(new G.menu.MenuItem(6, 'i'))", {"plugin:menu|append"}},
        {"new G.menu.Menu(5, 'm').prepend(new G.menu.MenuItem(6, 'i'))", {"plugin:menu|prepend"}},
        {"new G.menu.Menu(5, 'm').insert(new G.menu.MenuItem(6, 'i'), 0)", {"plugin:menu|insert"}},
        {"new G.menu.Menu(5, 'm').remove(new G.menu.MenuItem(6, 'i'))", {"plugin:menu|remove"}},
        {"new G.menu.Menu(5, 'm').removeAt(0)", {"plugin:menu|remove_at"}},
        {"new G.menu.Menu(5, 'm').items()", {"plugin:menu|items"}},
        {"new G.menu.Menu(5, 'm').get('i')", {"plugin:menu|get"}},
        {"new G.menu.Menu(5, 'm').popup()", {"plugin:menu|popup"}},
        {"new G.menu.Menu(5, 'm').setAsAppMenu()", {"plugin:menu|set_as_app_menu"}},
        {"new G.menu.Menu(5, 'm').setAsWindowMenu()", {"plugin:menu|set_as_window_menu"}},
        {"new G.menu.Submenu(5, 's').setAsWindowsMenuForNSApp()",
         {"plugin:menu|set_as_windows_menu_for_nsapp"}},
        {"new G.menu.Submenu(5, 's').setAsHelpMenuForNSApp()", {"plugin:menu|set_as_help_menu_for_nsapp"}},
        {"new G.menu.Submenu(5, 's').setIcon(null)", {"plugin:menu|set_icon"}},
        {"new G.menu.Submenu(5, 's').text()", {"plugin:menu|text"}},
        {"new G.menu.Submenu(5, 's').setText('t')", {"plugin:menu|set_text"}},
        {"new G.menu.Submenu(5, 's').isEnabled()", {"plugin:menu|is_enabled"}},
        {"new G.menu.Submenu(5, 's').setEnabled(true)", {"plugin:menu|set_enabled"}},
        {"new G.menu.MenuItem(5, 'i').setAccelerator('Ctrl+A')", {"plugin:menu|set_accelerator"}},
        {"new G.menu.CheckMenuItem(5, 'c').isChecked()", {"plugin:menu|is_checked"}},
        {"new G.menu.CheckMenuItem(5, 'c').setChecked(true)", {"plugin:menu|set_checked"}},
        {"new G.menu.IconMenuItem(5, 'c').setIcon(null)", {"plugin:menu|set_icon"}},
        {"new G.menu.PredefinedMenuItem(5, 'p').text()", {"plugin:menu|text"}},
        // mocks: no command reaches the native side while they stand in
        {"(async () => { G.mocks.mockIPC((cmd) => 'mocked ' + cmd); try { return await G.app.getName(); } "
         "finally { G.mocks.clearMocks(); } })()",
         {},
         nullptr,
         "mocked plugin:app|name"},
        // path
        {"G.path.resolveResource('r')",
         {"plugin:path|resolve_directory"},
         {{"directory", 11}, {"path", "r"}}},
        {"G.path.basename('a.txt', '.txt')", {"plugin:path|basename"}, {{"path", "a.txt"}, {"ext", ".txt"}}},
        {"G.path.dirname('p')", {"plugin:path|dirname"}, {{"path", "p"}}},
        {"G.path.extname('p')", {"plugin:path|extname"}, {{"path", "p"}}},
        {"G.path.isAbsolute('p')", {"plugin:path|is_absolute"}, {{"path", "p"}}},
        {"G.path.normalize('p')", {"plugin:path|normalize"}, {{"path", "p"}}},
        {"G.path.join('a', 'b')", {"plugin:path|join"}, {{"paths", {"a", "b"}}}},
        {"G.path.resolve('a', 'b')", {"plugin:path|resolve"}, {{"paths", {"a", "b"}}}},
        {"[G.path.sep(), G.path.delimiter()]", {}, nullptr, Json::array({"\\", ";"})},
        // tray
        {"G.tray.TrayIcon.getById('t')", {"plugin:tray|get_by_id"}, {{"id", "t"}}},
        {"G.tray.TrayIcon.removeById('t')", {"plugin:tray|remove_by_id"}, {{"id", "t"}}},
        {"G.tray.TrayIcon.new()", {"plugin:tray|new"}},
        {"new G.tray.TrayIcon(5, 't').setIcon(null)", {"plugin:tray|set_icon"}},
        {"new G.tray.TrayIcon(5, 't').setMenu(null)", {"plugin:tray|set_menu"}},
        {"new G.tray.TrayIcon(5, 't').setTooltip('x')", {"plugin:tray|set_tooltip"}},
        {"new G.tray.TrayIcon(5, 't').setTitle('x')", {"plugin:tray|set_title"}},
        {"new G.tray.TrayIcon(5, 't').setVisible(true)", {"plugin:tray|set_visible"}},
        {"new G.tray.TrayIcon(5, 't').setTempDirPath('x')", {"plugin:tray|set_temp_dir_path"}},
        {"new G.tray.TrayIcon(5, 't').setIconAsTemplate(true)", {"plugin:tray|set_icon_as_template"}},
        {"new G.tray.TrayIcon(5, 't').setIconWithAsTemplate(null, true)",
         {"plugin:tray|set_icon_with_as_template"}},
        {"new G.tray.TrayIcon(5, 't').setMenuOnLeftClick(true)", {"plugin:tray|set_show_menu_on_left_click"}},
        {"new G.tray.TrayIcon(5, 't').setShowMenuOnLeftClick(true)",
         {"plugin:tray|set_show_menu_on_left_click"}},
        // webview
        {"G.webview.getAllWebviews()", {"plugin:webview|get_all_webviews"}},
        {"G.webview.getCurrentWebview().label", {}, nullptr, "main"},
        {"G.webview.getCurrentWebview().position()",
         {"plugin:webview|webview_position"},
         {{"label", "main"}}},
        {"G.webview.getCurrentWebview().size()", {"plugin:webview|webview_size"}, {{"label", "main"}}},
        {"G.webview.getCurrentWebview().close()", {"plugin:webview|webview_close"}, {{"label", "main"}}},
        {"G.webview.getCurrentWebview().hide()", {"plugin:webview|webview_hide"}, {{"label", "main"}}},
        {"G.webview.getCurrentWebview().show()", {"plugin:webview|webview_show"}, {{"label", "main"}}},
        {"G.webview.getCurrentWebview().setSize(new G.dpi.LogicalSize(1, 2))",
         {"plugin:webview|set_webview_size"}},
        {"G.webview.getCurrentWebview().setPosition(new G.dpi.LogicalPosition(1, 2))",
         {"plugin:webview|set_webview_position"}},
        {"G.webview.getCurrentWebview().setFocus()",
         {"plugin:webview|set_webview_focus"},
         {{"label", "main"}}},
        {"G.webview.getCurrentWebview().setAutoResize(true)",
         {"plugin:webview|set_webview_auto_resize"},
         {{"label", "main"}, {"value", true}}},
        {"G.webview.getCurrentWebview().setZoom(2)",
         {"plugin:webview|set_webview_zoom"},
         {{"label", "main"}, {"value", 2}}},
        {"G.webview.getCurrentWebview().setBackgroundColor('#fff')",
         {"plugin:webview|set_webview_background_color"},
         {{"label", "main"}, {"value", "#fff"}}},
        {"G.webview.getCurrentWebview().reparent('main')",
         {"plugin:webview|reparent"},
         {{"label", "main"}, {"window", "main"}}},
        {"G.webview.getCurrentWebview().clearAllBrowsingData()",
         {"plugin:webview|clear_all_browsing_data"},
         Json::object()},
        {"(async () => { new G.webview.Webview(G.window.getCurrentWindow(), 'w2', {}); "
         "await until(() => calls.length >= 2, 'the webview'); })()",
         {"plugin:webview|create_webview", "plugin:event|emit"},
         {{"windowLabel", "main"}, {"options", {{"label", "w2"}}}}},
        // webviewWindow
        {"(async () => { new G.webviewWindow.WebviewWindow('w2', {}); "
         "await until(() => calls.length >= 2, 'the webview window'); })()",
         {"plugin:webview|create_webview_window", "plugin:event|emit"},
         {{"options", {{"label", "w2"}}}}},
        {"G.webviewWindow.getAllWebviewWindows()", {"plugin:window|get_all_windows"}},
        {"G.webviewWindow.getCurrentWebviewWindow().label", {}, nullptr, "main"},
        {"G.webviewWindow.getCurrentWebviewWindow().setBackgroundColor('#fff')",
         {"plugin:window|set_background_color", "plugin:webview|set_webview_background_color"},
         {{"label", "main"}, {"value", "#fff"}}},
        {"G.webviewWindow.getCurrentWebviewWindow().setZoom(2)", {"plugin:webview|set_webview_zoom"}},
        {"G.webviewWindow.getCurrentWebviewWindow().isFocused()", {"plugin:window|is_focused"}},
        // window: module functions and the calls that go elsewhere
        {"G.window.availableMonitors()", {"plugin:window|available_monitors"}},
        {"G.window.currentMonitor()", {"plugin:window|current_monitor"}},
        {"G.window.cursorPosition()", {"plugin:window|cursor_position"}},
        {"G.window.getAllWindows()", {"plugin:window|get_all_windows"}},
        {"G.window.getCurrentWindow().label", {}, nullptr, "main"},
        {"G.window.monitorFromPoint(1, 2)", {"plugin:window|monitor_from_point"}, {{"x", 1}, {"y", 2}}},
        {"G.window.primaryMonitor()", {"plugin:window|primary_monitor"}},
        {"(async () => { new G.window.Window('w2', {}); await until(() => calls.length >= 2, 'the window'); "
         "})()",
         {"plugin:window|create", "plugin:event|emit"},
         {{"options", {{"label", "w2"}}}}},
        {"G.window.Window.getByLabel('main').then((w) => w.label)",
         {"plugin:window|get_all_windows"},
         nullptr,
         "main"},
        {"G.window.Window.getCurrent().label", {}, nullptr, "main"},
        {"G.window.Window.getAll()", {"plugin:window|get_all_windows"}},
        {"G.window.Window.getFocusedWindow()", {"plugin:window|get_all_windows", "plugin:window|is_focused"}},
        {"G.window.getCurrentWindow().clearEffects()",
         {"plugin:window|set_effects"},
         {{"label", "main"}, {"value", nullptr}}},
        {"G.window.getCurrentWindow().listen('e', () => {})", {"plugin:event|listen"}},
        {"G.window.getCurrentWindow().once('e', () => {})", {"plugin:event|listen"}},
        {"G.window.getCurrentWindow().emit('e', 1)", {"plugin:event|emit"}},
        {"G.window.getCurrentWindow().emitTo('main', 'e', 1)", {"plugin:event|emit_to"}},
        {"G.window.getCurrentWindow().onResized(() => {})", {"plugin:event|listen"}},
        {"G.window.getCurrentWindow().onMoved(() => {})", {"plugin:event|listen"}},
        {"G.window.getCurrentWindow().onCloseRequested(() => {})", {"plugin:event|listen"}},
        {"G.window.getCurrentWindow().onDragDropEvent(() => {})",
         {"plugin:event|listen", "plugin:event|listen", "plugin:event|listen", "plugin:event|listen"}},
        {"G.window.getCurrentWindow().onFocusChanged(() => {})",
         {"plugin:event|listen", "plugin:event|listen"}},
        {"G.window.getCurrentWindow().onScaleChanged(() => {})", {"plugin:event|listen"}},
        {"G.window.getCurrentWindow().onThemeChanged(() => {})", {"plugin:event|listen"}},
        // deepLink
        {"G.deepLink.getCurrent()", {"plugin:deep-link|get_current"}},
        {"G.deepLink.isRegistered('p')", {"plugin:deep-link|is_registered"}, {{"protocol", "p"}}},
        {"G.deepLink.register('p')", {"plugin:deep-link|register"}, {{"protocol", "p"}}},
        {"G.deepLink.unregister('p')", {"plugin:deep-link|unregister"}, {{"protocol", "p"}}},
        {"G.deepLink.onOpenUrl(() => {})", {"plugin:event|listen"}},
        // notification
        {"G.notification.active()", {"plugin:notification|get_active"}},
        {"G.notification.cancel([1])", {"plugin:notification|cancel"}, {{"notifications", Json::array({1})}}},
        {"G.notification.cancelAll()", {"plugin:notification|cancel"}, Json::object()},
        {"G.notification.channels()", {"plugin:notification|list_channels"}},
        {"G.notification.createChannel({ id: 'c', name: 'n' })",
         {"plugin:notification|create_channel"},
         {{"id", "c"}, {"name", "n"}}},
        {"(async () => { const real = window.Notification; window.Notification = { permission: 'default' }; "
         "try { return await G.notification.isPermissionGranted(); } finally { window.Notification = real; } "
         "})()",
         {"plugin:notification|is_permission_granted"}},
        {"(async () => { const real = window.Notification; window.Notification = { permission: 'granted' }; "
         "try { return await G.notification.isPermissionGranted(); } finally { window.Notification = real; } "
         "})()",
         {},
         nullptr,
         true},
        {"G.notification.onAction(() => {})", {"plugin:notification|register_listener"}},
        {"G.notification.onNotificationReceived(() => {})", {"plugin:notification|register_listener"}},
        {"G.notification.pending()", {"plugin:notification|get_pending"}},
        {"G.notification.registerActionTypes([])",
         {"plugin:notification|register_action_types"},
         {{"types", Json::array()}}},
        {"G.notification.removeActive([1])",
         {"plugin:notification|remove_active"},
         {{"notifications", Json::array({1})}}},
        {"G.notification.removeAllActive()", {"plugin:notification|remove_active"}, Json::object()},
        {"G.notification.removeChannel('c')", {"plugin:notification|delete_channel"}, {{"id", "c"}}},
        {"[G.notification.ScheduleEvery, G.notification.Importance, G.notification.Visibility]",
         {},
         nullptr,
         Json::array({Json{{"Year", "year"},
                           {"Month", "month"},
                           {"TwoWeeks", "twoWeeks"},
                           {"Week", "week"},
                           {"Day", "day"},
                           {"Hour", "hour"},
                           {"Minute", "minute"},
                           {"Second", "second"}},
                      Json{{"None", 0}, {"Min", 1}, {"Low", 2}, {"Default", 3}, {"High", 4}},
                      Json{{"Secret", -1}, {"Private", 0}, {"Public", 1}}})},
        {"['at', 'interval', 'every'].map((kind) => Object.entries(G.notification.Schedule[kind](1, 2))"
         ".filter(([, v]) => v !== undefined).map(([k]) => k))",
         {},
         nullptr,
         Json::array({Json::array({"at"}), Json::array({"interval"}), Json::array({"every"})})},
        // opener
        {"G.opener.openPath('p', 'w')", {"plugin:opener|open_path"}, {{"path", "p"}, {"with", "w"}}},
        {"G.opener.openUrl('u', 'w')", {"plugin:opener|open_url"}, {{"url", "u"}, {"with", "w"}}},
        {"G.opener.revealItemInDir('p')",
         {"plugin:opener|reveal_item_in_dir"},
         {{"paths", Json::array({"p"})}}},
        // process
        {"G.process.exit()", {"plugin:process|exit"}, {{"code", 0}}},
        {"G.process.relaunch()", {"plugin:process|restart"}},
        // updater
        {"G.updater.check({ headers: { 'X-A': 'b' } }).then((u) => [u.available, u.version, u.rid])",
         {"plugin:updater|check"},
         {{"headers", Json::array({Json::array({"x-a", "b"})})}},
         Json::array({true, "2.0.0", 9})},
        {"(async () => { const u = await G.updater.check(); await u.download(); await u.install(); })()",
         {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install"}},
        {"(async () => { const u = await G.updater.check(); await u.download(); await u.close(); })()",
         {"plugin:updater|check", "plugin:updater|download", "plugin:resources|close",
          "plugin:resources|close"}},
        {"(async () => { const u = await G.updater.check(); await u.downloadAndInstall(); })()",
         {"plugin:updater|check", "plugin:updater|download_and_install"}},
        {"(async () => { const u = await G.updater.check(); "
         "return u.install().then(() => 'installed', (e) => e.message); })()",
         {"plugin:updater|check"},
         nullptr,
         "Update.install called before Update.download"},
        // windowState
        {"G.windowState.filename()", {"plugin:window-state|filename"}},
        {"G.windowState.restoreState('main', 1)",
         {"plugin:window-state|restore_state"},
         {{"label", "main"}, {"flags", 1}}},
        {"G.windowState.restoreStateCurrent(2)",
         {"plugin:window-state|restore_state"},
         {{"label", "main"}, {"flags", 2}}},
        {"G.windowState.saveWindowState(4)", {"plugin:window-state|save_window_state"}, {{"flags", 4}}},
        {"G.windowState.StateFlags",
         {},
         nullptr,
         Json{{"SIZE", 1},
              {"POSITION", 2},
              {"MAXIMIZED", 4},
              {"VISIBLE", 8},
              {"DECORATIONS", 16},
              {"FULLSCREEN", 32},
              {"ALL", 63}}},
    };

    // Every directory function of the path module, with its directory's
    // number.
    const std::vector<std::pair<std::string, int>> directories = {
        {"audioDir", 1},      {"cacheDir", 2},    {"configDir", 3},        {"dataDir", 4},
        {"localDataDir", 5},  {"documentDir", 6}, {"downloadDir", 7},      {"pictureDir", 8},
        {"publicDir", 9},     {"videoDir", 10},   {"resourceDir", 11},     {"tempDir", 12},
        {"appConfigDir", 13}, {"appDataDir", 14}, {"appLocalDataDir", 15}, {"appCacheDir", 16},
        {"appLogDir", 17},    {"desktopDir", 18}, {"executableDir", 19},   {"fontDir", 20},
        {"homeDir", 21},      {"runtimeDir", 22}, {"templateDir", 23},
    };
    // One row per directory function; for example, tempDir() must send resolve_directory with
    // directory 12. resolveResource above uses 11, resourceDir's number.
    for (const auto& [name, number] : directories)
        rows.push_back({"G.path." + name + "()", {"plugin:path|resolve_directory"}, {{"directory", number}}});

    // Every window command has a method of the same name in lower camel
    // case on a window, except those of the module and the constructor.
    const std::vector<std::string> window_commands = {"activity_name",
                                                      "available_monitors",
                                                      "center",
                                                      "close",
                                                      "create",
                                                      "current_monitor",
                                                      "cursor_position",
                                                      "destroy",
                                                      "get_all_windows",
                                                      "hide",
                                                      "inner_position",
                                                      "inner_size",
                                                      "is_always_on_top",
                                                      "is_closable",
                                                      "is_decorated",
                                                      "is_enabled",
                                                      "is_focused",
                                                      "is_fullscreen",
                                                      "is_maximizable",
                                                      "is_maximized",
                                                      "is_minimizable",
                                                      "is_minimized",
                                                      "is_resizable",
                                                      "is_visible",
                                                      "maximize",
                                                      "minimize",
                                                      "monitor_from_point",
                                                      "outer_position",
                                                      "outer_size",
                                                      "primary_monitor",
                                                      "request_user_attention",
                                                      "scale_factor",
                                                      "scene_identifier",
                                                      "set_always_on_bottom",
                                                      "set_always_on_top",
                                                      "set_background_color",
                                                      "set_badge_count",
                                                      "set_badge_label",
                                                      "set_closable",
                                                      "set_content_protected",
                                                      "set_cursor_grab",
                                                      "set_cursor_icon",
                                                      "set_cursor_position",
                                                      "set_cursor_visible",
                                                      "set_decorations",
                                                      "set_effects",
                                                      "set_enabled",
                                                      "set_focus",
                                                      "set_focusable",
                                                      "set_fullscreen",
                                                      "set_fullscreen_on_monitor",
                                                      "set_icon",
                                                      "set_ignore_cursor_events",
                                                      "set_max_size",
                                                      "set_maximizable",
                                                      "set_min_size",
                                                      "set_minimizable",
                                                      "set_overlay_icon",
                                                      "set_position",
                                                      "set_progress_bar",
                                                      "set_resizable",
                                                      "set_shadow",
                                                      "set_simple_fullscreen",
                                                      "set_size",
                                                      "set_size_constraints",
                                                      "set_skip_taskbar",
                                                      "set_theme",
                                                      "set_title",
                                                      "set_title_bar_style",
                                                      "set_visible_on_all_workspaces",
                                                      "show",
                                                      "start_dragging",
                                                      "start_resize_dragging",
                                                      "theme",
                                                      "title",
                                                      "toggle_maximize",
                                                      "unmaximize",
                                                      "unminimize"};
    // A count check, so that dropping or adding a command name is noticed.
    EXPECT_EQ(window_commands.size(), 78U);
    // Module functions and the constructor are covered by rows above; skipping these seven of the
    // 78 commands leaves 71 generated rows.
    const std::vector<std::string> module_level = {
        "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "monitor_from_point", "primary_monitor", "create"};
    for (const std::string& command : window_commands) {
        if (std::ranges::find(module_level, command) != module_level.end()) continue;
        // Setters, request_user_attention and start_resize_dragging pass the argument 7 as value;
        // other methods send only the label.
        const bool takes_value = command.starts_with("set_") || command == "request_user_attention" ||
                                 command == "start_resize_dragging";
        // For example, set_title gives setTitle(7) with {label: main, value: 7}, and center gives
        // center(7) with {label: main}.
        rows.push_back({"G.window.getCurrentWindow()." + lower_camel(command) + "(7)",
                        {"plugin:window|" + command},
                        takes_value ? Json{{"label", "main"}, {"value", 7}} : Json{{"label", "main"}}});
    }
    return rows;
}

// What the members of each module and facility object are.
Json interface_members() {
    // The own property names expected on each object of the global, including the six facility
    // objects. The lists need not be sorted, since the test sorts them before comparing.
    return {
        {"core",
         {"Channel", "PluginListener", "Resource", "SERIALIZE_TO_IPC_FN", "addPluginListener",
          "checkPermissions", "convertFileSrc", "invoke", "isBrevix", "requestPermissions",
          "transformCallback"}},
        {"app",
         {"BundleType", "defaultWindowIcon", "exit", "fetchDataStoreIdentifiers", "getBrevixVersion",
          "getBundleType", "getIdentifier", "getName", "getVersion", "hide", "onBackButtonPress",
          "removeDataStore", "setDockVisibility", "setTheme", "show", "supportsMultipleWindows"}},
        {"dpi", {"LogicalPosition", "LogicalSize", "PhysicalPosition", "PhysicalSize", "Position", "Size"}},
        {"event", {"BrevixEvent", "emit", "emitTo", "listen", "once"}},
        {"image", {"Image", "transformImage"}},
        {"menu",
         {"CheckMenuItem", "IconMenuItem", "Menu", "MenuItem", "NativeIcon", "PredefinedMenuItem", "Submenu",
          "itemFromKind"}},
        {"mocks", {"clearMocks", "mockConvertFileSrc", "mockIPC", "mockWindows"}},
        {"path", {"BaseDirectory", "appCacheDir",   "appConfigDir",    "appDataDir",  "appLocalDataDir",
                  "appLogDir",     "audioDir",      "basename",        "cacheDir",    "configDir",
                  "dataDir",       "delimiter",     "desktopDir",      "dirname",     "documentDir",
                  "downloadDir",   "executableDir", "extname",         "fontDir",     "homeDir",
                  "isAbsolute",    "join",          "localDataDir",    "normalize",   "pictureDir",
                  "publicDir",     "resolve",       "resolveResource", "resourceDir", "runtimeDir",
                  "sep",           "tempDir",       "templateDir",     "videoDir"}},
        {"tray", Json::array({"TrayIcon"})},
        {"webview", {"Webview", "getAllWebviews", "getCurrentWebview"}},
        {"webviewWindow", {"WebviewWindow", "getAllWebviewWindows", "getCurrentWebviewWindow"}},
        {"window",
         {"CloseRequestedEvent", "Effect", "EffectState", "LogicalPosition", "LogicalSize",
          "PhysicalPosition", "PhysicalSize", "ProgressBarStatus", "UserAttentionType", "Window",
          "availableMonitors", "currentMonitor", "cursorPosition", "getAllWindows", "getCurrentWindow",
          "monitorFromPoint", "primaryMonitor"}},
        {"deepLink", {"getCurrent", "isRegistered", "onOpenUrl", "register", "unregister"}},
        {"notification",
         {"Importance", "Schedule", "ScheduleEvery", "Visibility", "active", "cancel", "cancelAll",
          "channels", "createChannel", "isPermissionGranted", "onAction", "onNotificationReceived", "pending",
          "registerActionTypes", "removeActive", "removeAllActive", "removeChannel", "requestPermission",
          "sendNotification"}},
        {"opener", {"openPath", "openUrl", "revealItemInDir"}},
        {"process", {"exit", "relaunch"}},
        {"updater", {"Update", "check"}},
        {"windowState", {"StateFlags", "filename", "restoreState", "restoreStateCurrent", "saveWindowState"}},
    };
}

TEST_F(BridgePageTest, ThePageInterfaceHasItsMembersAndCallsTheExactCommands) {
    server().routes({{"/", page_route(k_until)}});
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();

    // getOwnPropertyNames also lists non-enumerable members, while Object.keys gives only
    // enumerable ones. The modules list below therefore has twelve names, not eighteen: the six
    // facility objects are not enumerable.
    const PageDriver::Evaluation members = run.page().evaluate(R"js((() => {
      const G = window.__BREVIX__;
      const found = {};
      for (const name of Object.getOwnPropertyNames(G)) {
        found[name] = Object.getOwnPropertyNames(G[name]).sort();
      }
      return { modules: Object.keys(G).sort(), found: found };
    })())js");
    ASSERT_TRUE(members.ok) << members.error;
    EXPECT_EQ(members.value["modules"], Json::array({"app", "core", "dpi", "event", "image", "menu", "mocks",
                                                     "path", "tray", "webview", "webviewWindow", "window"}));
    const Json expected_members = interface_members();
    // Equal sizes mean that no object appears on the page without a row in the table.
    EXPECT_EQ(members.value["found"].size(), expected_members.size()) << members.value["found"].dump();
    for (const auto& [name, list] : expected_members.items()) {
        Json sorted = list;
        // For these ASCII names, this sort matches the page's default sort, so capitals come
        // before lowercase letters on both sides.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(members.value["found"].value(name, Json()), sorted) << name;
    }

    // The bridge underneath stays in place; the page's fetch stands in for
    // the protocol address, records every call and answers it, so no call
    // reaches the native side.
    const std::vector<InterfaceRow> rows = interface_table();
    // Only the call text and the commands to refuse go to the page; the expectations stay here.
    Json table = Json::array();
    for (const InterfaceRow& row : rows)
        table.push_back({{"call", row.call}, {"fail", row.fail}});
    const PageDriver::Evaluation result = run.page().evaluate(R"js((async (table) => {
      const G = window.__BREVIX__;
      const answers = {
        'plugin:menu|new': [5, 'm'], 'plugin:menu|create_default': [5, 'm'], 'plugin:menu|items': [],
        'plugin:tray|new': [5, 't'], 'plugin:window|get_all_windows': ['main'],
        'plugin:webview|get_all_webviews': [], 'plugin:window|available_monitors': [],
        'plugin:image|new': 5, 'plugin:image|from_bytes': 5, 'plugin:image|from_path': 5,
        'plugin:updater|check': { rid: 9, currentVersion: '1.0.0', version: '2.0.0', date: null, body: '',
                                  rawJson: {} },
        'plugin:updater|download': 11,
      };
      window.calls = [];
      let fail = [];
      const realFetch = window.fetch;
      window.fetch = async (url, init) => {
        const cmd = decodeURIComponent(new URL(String(url)).pathname.slice(1));
        let args = null;
        try { args = JSON.parse(init.body); } catch (e) { args = '<not JSON>'; }
        window.calls.push({ cmd: cmd, args: args });
        const failed = fail.includes(cmd);
        return new Response(JSON.stringify(failed ? 'refused' : (answers[cmd] === undefined ? null : answers[cmd])), {
          headers: { 'Content-Type': 'application/json', )js" + js(std::string(shell::k_answer_kind_header)) +
                                                                  R"js(: failed ? 'error' : 'ok' },
        });
      };
      const results = [];
      try {
        for (const row of table) {
          window.calls = [];
          fail = row.fail;
          const calls = window.calls;
          let value = null;
          let error = null;
          try {
            value = await (new Function('G', 'calls', 'until', 'return (' + row.call + ');'))(G, calls, window.until);
            const text = JSON.stringify(value);
            value = text === undefined ? null : JSON.parse(text);
          } catch (failure) {
            error = String(failure && failure.message || failure);
          }
          results.push({ calls: calls, value: value, error: error });
        }
      } finally {
        window.fetch = realFetch;
      }
      return results;
    })()js" + table.dump() + ")",
                                                              std::chrono::seconds(120));
    ASSERT_TRUE(result.ok) << result.error;
    // One result per row, in table order, so row i's expectations apply to result i.
    ASSERT_EQ(result.value.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const InterfaceRow& row = rows[i];
        const Json& got = result.value[i];
        SCOPED_TRACE(row.call);
        EXPECT_TRUE(got["error"].is_null()) << got["error"];
        Json commands = Json::array();
        for (const Json& call : got["calls"])
            commands.push_back(call["cmd"]);
        EXPECT_EQ(commands, Json(row.commands));
        // Arguments are compared only for the first command, and only when the row names them and
        // a command was sent.
        if (!row.args.is_null() && !got["calls"].empty()) {
            EXPECT_EQ(got["calls"][0]["args"], row.args);
        }
        // Checked only for rows that name a value, such as constant tables and calls that send no
        // command.
        if (row.value) {
            EXPECT_EQ(got["value"], *row.value);
        }
    }
}

// The six facility properties of the global object must be fixed: not writable, not enumerable and
// not configurable. In strict mode, each attempt to assign, delete or redefine one throws a
// TypeError.
TEST_F(BridgePageTest, APageCannotOverwriteTheFacilityObjects) {
    server().routes({{"/", page_route("")}});
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();

    // Strict mode turns a silently failed assignment or delete into a TypeError, so the tries list
    // records each refusal.
    const PageDriver::Evaluation result = run.page().evaluate(R"js((() => {
      'use strict';
      const G = window.__BREVIX__;
      const report = {};
      for (const name of ['deepLink', 'notification', 'opener', 'process', 'updater', 'windowState']) {
        const before = G[name];
        const d = Object.getOwnPropertyDescriptor(G, name);
        const tries = [];
        try { G[name] = {}; tries.push('assigned'); } catch (e) { tries.push(e.name); }
        try { delete G[name]; tries.push('deleted'); } catch (e) { tries.push(e.name); }
        try { Object.defineProperty(G, name, { value: {} }); tries.push('redefined'); } catch (e) { tries.push(e.name); }
        report[name] = {
          present: typeof before === 'object' && before !== null,
          same: G[name] === before,
          writable: d.writable, enumerable: d.enumerable, configurable: d.configurable,
          tries: tries,
        };
      }
      // The global object itself is an ordinary property the page may replace.
      window.__BREVIX__ = { mine: true };
      report.replaced = window.__BREVIX__.mine === true;
      return report;
    })())js");
    ASSERT_TRUE(result.ok) << result.error;
    for (const std::string name :
         {"deepLink", "notification", "opener", "process", "updater", "windowState"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(result.value[name], (Json{{"present", true},
                                            {"same", true},
                                            {"writable", false},
                                            {"enumerable", false},
                                            {"configurable", false},
                                            {"tries", {"TypeError", "TypeError", "TypeError"}}}));
    }
    // The global itself is an ordinary window property: replacing it with a new object succeeds.
    EXPECT_EQ(result.value["replaced"], true);
}

}  // namespace
}  // namespace brevix::test_support

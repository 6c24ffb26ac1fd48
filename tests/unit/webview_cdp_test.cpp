/*
 * Unit tests for the browser-protocol layer of the web view, driven entirely by scripted in-memory
 * senders, with no real browser. CdpConnection is checked for numbering commands, matching replies
 * by id, handing events on, disconnecting and blocking calls with timeouts. PageSession is
 * exercised through a fixture whose fake browser answers each command synchronously from inside
 * the sender. That fixture covers attach ordering, request interception, IPC bindings, URL
 * tracking, eval ordering, screencast frames, page loss and input translation, and url_host gets
 * its own table of cases.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "webview/base64.hpp"
#include "webview/cdp_connection.hpp"
#include "webview/page_session.hpp"

namespace brevix::webview::detail {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Collects what the connection sends.
struct Wire {
    // Every message the connection sent, parsed back from JSON so tests can compare structure
    // rather than text.
    std::vector<json> sent;
    // While false, the sender refuses, which is how a broken transport is simulated.
    bool open = true;
    CdpConnection::Sender sender() {
        // The lambda captures this, so the Wire must outlive every connection built from it.
        return [this](std::string text) {
            if (!open) return false;
            sent.push_back(json::parse(text));
            return true;
        };
    }
};

// Ids start at 1 and rise per send. A session id appears on the wire only when it is non-empty,
// and replies are routed by id no matter what order they arrive in.
TEST(CdpConnection, MatchesRepliesToCommandsInAnyOrder) {
    Wire wire;
    CdpConnection cdp(wire.sender());
    std::vector<std::string> log;
    cdp.send("A.one", {{"x", 1}}, {}, [&](CdpReply r) { log.push_back("one:" + r.result.dump() + r.error); });
    cdp.send("B.two", json::object(), "S1",
             [&](CdpReply r) { log.push_back("two:" + r.result.dump() + r.error); });
    ASSERT_EQ(wire.sent.size(), 2u);
    EXPECT_EQ(wire.sent[0], json::parse(R"({"id":1,"method":"A.one","params":{"x":1}})"));
    EXPECT_EQ(wire.sent[1], json::parse(R"({"id":2,"method":"B.two","params":{},"sessionId":"S1"})"));

    // An error reply reaches the callback with a null result and the error's message text, so the
    // log reads "two:nullNo such thing".
    cdp.receive(R"({"id":2,"error":{"code":-32000,"message":"No such thing"},"sessionId":"S1"})");
    cdp.receive(R"({"id":1,"result":{"ok":true}})");
    // A second reply for id 1 must be dropped, because the callback for a command fires at most
    // once.
    cdp.receive(R"({"id":1,"result":{"again":true}})");  // answered already
    EXPECT_EQ(log, (std::vector<std::string>{"two:nullNo such thing", R"(one:{"ok":true})"}));
}

// receive must never throw. Text that isn't JSON, non-object JSON, string ids, unknown ids and
// messages with neither id nor method are silently ignored.
TEST(CdpConnection, HandsEventsOnWithTheirSessionAndIgnoresGarbage) {
    Wire wire;
    CdpConnection cdp(wire.sender());
    std::vector<std::string> log;
    cdp.set_event_handler([&](const CdpEvent& e) {
        log.push_back(e.method + "|" + e.params.dump() + "|" + e.session_id);
        // A throwing handler must not escape receive, and later events must still be delivered.
        if (e.method == "Boom.now") throw std::runtime_error("handler failed");
    });
    for (const char* text :
         {"not json", "[1,2]", R"({"id":"7"})", R"({"id":99,"result":{}})", R"({"params":{}})",
          R"({"method":"Boom.now"})", R"({"method":"Page.x","params":{"a":1},"sessionId":"S"})",
          R"({"method":"Target.y","params":"odd"})"}) {
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(cdp.receive(text));
    }
    // Missing params and non-object params both arrive as {}, and a missing sessionId arrives as
    // an empty string.
    EXPECT_EQ(log, (std::vector<std::string>{"Boom.now|{}|", R"(Page.x|{"a":1}|S)", "Target.y|{}|"}));
}

// After disconnect, pending and later commands both get the disconnect reason, and nothing more
// goes out on the wire.
TEST(CdpConnection, DisconnectAnswersWaitingAndLaterCommands) {
    Wire wire;
    CdpConnection cdp(wire.sender());
    std::vector<std::string> errors;
    cdp.send("A.one", json::object(), {}, [&](CdpReply r) { errors.push_back(r.error); });
    cdp.disconnect("the browser ended");
    cdp.send("A.two", json::object(), {}, [&](CdpReply r) { errors.push_back(r.error); });
    EXPECT_EQ(errors, (std::vector<std::string>{"the browser ended", "the browser ended"}));
    // Only A.one was ever written, because A.two was answered locally without calling the sender.
    EXPECT_EQ(wire.sent.size(), 1u);

    Wire broken;
    broken.open = false;
    CdpConnection dead(broken.sender());
    std::string error;
    dead.send("A.one", json::object(), {}, [&](CdpReply r) { error = r.error; });
    // When the sender returns false, the callback receives this fixed message instead of waiting
    // for a reply.
    EXPECT_EQ(error, "the browser connection is closed");
}

TEST(CdpConnection, CallWaitsForTheReplyFromAnotherThread) {
    std::shared_ptr<CdpConnection> cdp;
    std::thread browser;
    // The sender starts a thread that replies 20 ms later, so call must block until receive
    // arrives from another thread. cdp is captured by reference because it is assigned only after
    // construction.
    cdp = std::make_shared<CdpConnection>([&](std::string text) {
        const auto id = json::parse(text)["id"].get<int>();
        browser = std::thread([&cdp, id] {
            std::this_thread::sleep_for(20ms);
            cdp->receive(json{{"id", id}, {"result", {{"value", 42}}}}.dump());
        });
        return true;
    });
    const CdpReply reply = cdp->call("Runtime.evaluate", json::object(), "S", 5s);
    // The thread is created inside the sender during call, so it can be joined only once call has
    // returned.
    browser.join();
    EXPECT_EQ(reply.error, "");
    EXPECT_EQ(reply.result, json::parse(R"({"value":42})"));

    // A sender that accepts but never replies makes call time out, and the error names the method.
    CdpConnection silent([](std::string) { return true; });
    EXPECT_EQ(silent.call("Page.enable", json::object(), "S", 10ms).error,
              "the browser did not answer Page.enable in time");
}

// A page session against a scripted browser that answers every command at
// once and records it.
class PageSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake browser replies from inside the sender, so the connection has to cope with
        // receive being re-entered during send. Commands other than the two listed get an empty
        // object as their result.
        cdp = std::make_shared<CdpConnection>([this](std::string text) {
            json message = json::parse(text);
            sent.push_back(message);
            const std::string method = message["method"];
            json result = json::object();
            if (method == "Target.getTargets") {
                // The browser target is listed first, so attach must choose the entry whose type
                // is page, giving MAIN, instead of taking the first one.
                result = json::parse(
                    R"({"targetInfos":[{"type":"browser","targetId":"B"},{"type":"page","targetId":"MAIN"}]})");
            } else if (method == "Target.attachToTarget") {
                // Every page-level command after attach is expected to carry this session id.
                result = {{"sessionId", "S"}};
            }
            cdp->receive(json{{"id", message["id"]}, {"result", result}}.dump());
            return true;
        });
        PageSession::Handlers handlers;
        handlers.on_request = [this](WebRequest request, Responder responder) {
            requests.push_back(std::move(request));
            responders.push_back(std::move(responder));
        };
        handlers.on_message = [this](std::string message, std::string url) {
            messages.push_back(message + "@" + url);
        };
        handlers.on_navigation = [this](std::string url) { navigations.push_back(std::move(url)); };
        handlers.on_frame = [this](ScreenFrame frame) { frames.push_back(std::move(frame)); };
        handlers.on_page_gone = [this] { ++gone; };
        session = std::make_shared<PageSession>(
            cdp, std::vector<std::string>{"ipc.localhost", "Brevix.localhost"}, std::move(handlers));
        // Routes every connection event to the session. PageSession does not install this itself,
        // so the tests wire it up here.
        cdp->set_event_handler([this](const CdpEvent& event) { session->handle_event(event); });
    }

    // Defaults to the page session "S". Passing an empty id omits sessionId, which mimics a
    // browser-level event.
    void event(const std::string& method, const json& params, const std::string& session_id = "S") {
        json message = {{"method", method}, {"params", params}};
        if (!session_id.empty()) message["sessionId"] = session_id;
        cdp->receive(message.dump());
    }
    // Lists the method names sent from index start onward, so a test can isolate the commands
    // caused by one action.
    std::vector<std::string> methods_since(std::size_t start) const {
        std::vector<std::string> out;
        for (std::size_t i = start; i < sent.size(); ++i)
            out.push_back(sent[i]["method"]);
        return out;
    }

    std::shared_ptr<CdpConnection> cdp;
    std::shared_ptr<PageSession> session;
    std::vector<json> sent;
    std::vector<WebRequest> requests;
    std::vector<Responder> responders;
    std::vector<std::string> messages;
    std::vector<std::string> navigations;
    std::vector<ScreenFrame> frames;
    int gone = 0;
};

// Everything is registered before the first document loads: IPC binding, IPC script, then the
// caller's scripts in their given order.
TEST_F(PageSessionTest, AttachRegistersEverythingBeforeTheFirstDocumentInOrder) {
    ASSERT_EQ(session->attach({"first()", "second()"}, 1s), "");
    EXPECT_EQ(methods_since(0),
              (std::vector<std::string>{
                  "Target.getTargets", "Target.attachToTarget", "Fetch.enable", "Page.enable",
                  "Runtime.enable", "Runtime.addBinding", "Page.addScriptToEvaluateOnNewDocument",
                  "Page.addScriptToEvaluateOnNewDocument", "Page.addScriptToEvaluateOnNewDocument"}));
    // flatten true makes later page commands carry a sessionId on the same connection.
    EXPECT_EQ(sent[1]["params"], json::parse(R"({"targetId":"MAIN","flatten":true})"));
    // Fetch.enable is sent without sessionId so it intercepts requests browser-wide.
    EXPECT_FALSE(sent[2].contains("sessionId"));  // the whole browser's requests
    // Each allowed host is lowercased and gets two patterns, one for a path after the host and one
    // for a port after it.
    EXPECT_EQ(sent[2]["params"]["patterns"],
              json::parse(R"([{"urlPattern":"*://ipc.localhost/*"},{"urlPattern":"*://ipc.localhost:*"},
                              {"urlPattern":"*://brevix.localhost/*"},{"urlPattern":"*://brevix.localhost:*"}])"));
    EXPECT_EQ(sent[5]["params"]["name"], k_ipc_binding);
    EXPECT_EQ(sent[6]["params"]["source"], ipc_script());
    EXPECT_EQ(sent[7]["params"]["source"], "first()");
    EXPECT_EQ(sent[8]["params"]["source"], "second()");
    for (std::size_t i = 3; i < sent.size(); ++i)
        EXPECT_EQ(sent[i]["sessionId"], "S");
    // Before any navigation the tracked address is about:blank.
    EXPECT_EQ(session->current_url(), "about:blank");
}

TEST_F(PageSessionTest, AttachReportsTheBrowsersRefusal) {
    // A browser that rejects every command. This test builds its own connection, so the fixture's
    // session is not involved.
    cdp = std::make_shared<CdpConnection>([this](std::string text) {
        const json message = json::parse(text);
        cdp->receive(json{{"id", message["id"]}, {"error", {{"message", "Not allowed"}}}}.dump());
        return true;
    });
    PageSession refused(cdp, {"ipc.localhost"}, {});
    // attach stops at the first failed command and reports it as "method: message".
    EXPECT_EQ(refused.attach({}, 1s), "Target.getTargets: Not allowed");
}

TEST_F(PageSessionTest, InterceptedRequestReachesTheHandlerAndIsFulfilledOnce) {
    ASSERT_EQ(session->attach({}, 1s), "");
    const std::size_t start = sent.size();
    // The request arrives as a browser-level event, hence the empty session id.
    event("Fetch.requestPaused",
          {{"requestId", "R1"},
           {"request",
            {{"url", "http://ipc.localhost/plugin%3Aupdater%7Ccheck"},
             {"method", "POST"},
             {"headers", {{"Content-Type", "application/json"}, {"Origin", "https://meet.brevix.example"}}},
             {"postData", "lossy"},
             {"postDataEntries",
              {{{"bytes", base64_encode("{\"a\":")}},
               {{"bytes", base64_encode(std::string("1}\0\xff", 4))}}}}}}},
          "");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].url, "http://ipc.localhost/plugin%3Aupdater%7Ccheck");
    EXPECT_EQ(requests[0].headers,
              (Headers{{"Content-Type", "application/json"}, {"Origin", "https://meet.brevix.example"}}));
    // The body comes from the base64-decoded postDataEntries joined in order: 5 bytes plus 4 bytes
    // gives 9. The lossy postData string is ignored.
    EXPECT_EQ(requests[0].body, std::string("{\"a\":1}\0\xff", 9));

    responders[0](
        WebResponse{200, {{"Brevix-Response", "ok"}, {"Content-Type", "application/json"}}, "null"});
    // The second call to the same responder must be ignored, which the count check below confirms.
    responders[0](WebResponse{500, {}, "again"});
    ASSERT_EQ(sent.size(), start + 1);
    EXPECT_FALSE(sent[start].contains("sessionId"));
    EXPECT_EQ(sent[start]["method"], "Fetch.fulfillRequest");
    // The response body is sent base64-encoded, and the headers become a name/value list in their
    // given order.
    EXPECT_EQ(sent[start]["params"], json::parse(R"({"requestId":"R1","responseCode":200,"body":"bnVsbA==",
        "responseHeaders":[{"name":"Brevix-Response","value":"ok"},{"name":"Content-Type","value":"application/json"}]})"));
}

TEST_F(PageSessionTest, RequestsElsewhereContinueAndUnhandledOnesNeverLeave) {
    ASSERT_EQ(session->attach({}, 1s), "");
    std::size_t start = sent.size();
    // Matches "*://ipc.localhost/*" through its path only.
    event("Fetch.requestPaused",
          {{"requestId", "R2"}, {"request", {{"url", "https://evil.example/a://ipc.localhost/b"}}}}, "");
    // The host is compared case-insensitively and the port is ignored, so this uppercase host with
    // a port still reaches the handler.
    event("Fetch.requestPaused",
          {{"requestId", "R3"}, {"request", {{"url", "http://BREVIX.localhost:8080/x"}, {"method", "GET"}}}},
          "");
    EXPECT_EQ(methods_since(start), std::vector<std::string>{"Fetch.continueRequest"});
    EXPECT_EQ(sent[start]["params"]["requestId"], "R2");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "http://BREVIX.localhost:8080/x");
    // With no post data at all, the body is an empty string.
    EXPECT_EQ(requests[0].body, "");

    // Without an on_request handler, an allowed request is failed instead of being left paused or
    // passed through.
    PageSession no_handler(cdp, {"ipc.localhost"}, {});
    start = sent.size();
    no_handler.handle_event(
        {"Fetch.requestPaused", {{"requestId", "R4"}, {"request", {{"url", "http://ipc.localhost/x"}}}}, ""});
    EXPECT_EQ(methods_since(start), std::vector<std::string>{"Fetch.failRequest"});
}

// Only bindingCalled events that match all of these are delivered: the page session, the IPC
// binding name, and a context created for the main frame and not yet cleared.
TEST_F(PageSessionTest, MessagesCountOnlyFromTheMainFramesContexts) {
    ASSERT_EQ(session->attach({}, 1s), "");
    // Sets the main frame's URL, which is then attached to each delivered message.
    event("Page.frameNavigated", {{"frame", {{"id", "MAIN"}, {"url", "https://meet.brevix.example/"}}}});
    event("Runtime.executionContextCreated", {{"context", {{"id", 1}, {"auxData", {{"frameId", "MAIN"}}}}}});
    // Context 2 belongs to a child frame, so payloads from it must be dropped.
    event("Runtime.executionContextCreated", {{"context", {{"id", 2}, {"auxData", {{"frameId", "CHILD"}}}}}});
    event("Runtime.bindingCalled",
          {{"name", k_ipc_binding}, {"payload", "{\"cmd\":1}"}, {"executionContextId", 1}});
    event("Runtime.bindingCalled",
          {{"name", k_ipc_binding}, {"payload", "from child"}, {"executionContextId", 2}});
    event("Runtime.bindingCalled", {{"name", "other"}, {"payload", "x"}, {"executionContextId", 1}});
    event("Runtime.bindingCalled",
          {{"name", k_ipc_binding}, {"payload", "other session"}, {"executionContextId", 1}}, "T");
    // Clearing contexts forgets context 1, so the later "stale" call is rejected.
    event("Runtime.executionContextsCleared", json::object());
    event("Runtime.bindingCalled",
          {{"name", k_ipc_binding}, {"payload", "stale"}, {"executionContextId", 1}});
    EXPECT_EQ(messages, std::vector<std::string>{"{\"cmd\":1}@https://meet.brevix.example/"});
}

TEST_F(PageSessionTest, TracksTheMainFramesAddress) {
    ASSERT_EQ(session->attach({}, 1s), "");
    // navigate updates current_url right away, before any browser event, and does not fire
    // on_navigation.
    session->navigate("https://meet.brevix.example/?room=a");
    EXPECT_EQ(sent.back()["method"], "Page.navigate");
    EXPECT_EQ(sent.back()["params"]["url"], "https://meet.brevix.example/?room=a");
    EXPECT_EQ(session->current_url(), "https://meet.brevix.example/?room=a");

    // For the main frame, urlFragment is appended to url to form the tracked address.
    event(
        "Page.frameNavigated",
        {{"frame", {{"id", "MAIN"}, {"url", "https://meet.brevix.example/?room=b"}, {"urlFragment", "#x"}}}});
    // A frame with parentId is a subframe, so neither the address nor the navigation list changes.
    event("Page.frameNavigated",
          {{"frame", {{"id", "F"}, {"parentId", "MAIN"}, {"url", "https://ads.example/"}}}});
    EXPECT_EQ(session->current_url(), "https://meet.brevix.example/?room=b#x");
    event("Page.navigatedWithinDocument", {{"frameId", "F"}, {"url", "https://ads.example/#y"}});
    // A same-document navigation in the main frame updates current_url but fires no on_navigation.
    // Only frameNavigated does that, as the single-entry list below shows.
    event("Page.navigatedWithinDocument",
          {{"frameId", "MAIN"}, {"url", "https://meet.brevix.example/?room=b#z"}});
    EXPECT_EQ(session->current_url(), "https://meet.brevix.example/?room=b#z");
    EXPECT_EQ(navigations, std::vector<std::string>{"https://meet.brevix.example/?room=b#x"});
}

TEST_F(PageSessionTest, ScriptsGoInTheirOrderAndBeforeWhatIsSentAfterThem) {
    ASSERT_EQ(session->attach({}, 1s), "");
    const std::size_t start = sent.size();
    // Each script ends in a line comment. Evals may be batched into fewer commands, but a comment
    // must not hide the steps after it, so each step has to end with a newline.
    for (int i = 0; i < 200; ++i)
        session->eval("step(" + std::to_string(i) + ") // " + std::to_string(i));
    session->navigate("https://meet.brevix.example/next");

    ASSERT_GT(sent.size(), start);
    EXPECT_EQ(sent.back()["method"], "Page.navigate");
    std::string expressions;
    // Every command between the evals and navigate must be a Runtime.evaluate on the page session.
    // The final command is navigate.
    for (std::size_t i = start; i + 1 < sent.size(); ++i) {
        EXPECT_EQ(sent[i]["method"], "Runtime.evaluate");
        EXPECT_EQ(sent[i]["sessionId"], "S");
        expressions += sent[i]["params"]["expression"].get<std::string>() + "\n";
    }
    std::size_t at = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string step = "step(" + std::to_string(i) + ") // " + std::to_string(i) + "\n";
        // Searching from the end of the previous match proves both that each step is present and
        // that the order holds.
        const std::size_t found = expressions.find(step, at);
        ASSERT_NE(found, std::string::npos) << "step " << i << " missing or out of order";
        at = found + step.size();
    }
}

TEST_F(PageSessionTest, ScreenFramesAreAcknowledgedAndDecoded) {
    ASSERT_EQ(session->attach({}, 1s), "");
    // Here sessionId is a numeric field inside params, the screencast frame's own id, which is
    // separate from the protocol session.
    event("Page.screencastFrame", {{"data", base64_encode("JPEG")},
                                   {"sessionId", 7},
                                   {"metadata", {{"deviceWidth", 1280}, {"deviceHeight", 800}}}});
    EXPECT_EQ(sent.back()["method"], "Page.screencastFrameAck");
    // The acknowledgement echoes that number, so the browser keeps sending frames.
    EXPECT_EQ(sent.back()["params"]["sessionId"], 7);
    ASSERT_EQ(frames.size(), 1u);
    // The base64 data is decoded into raw JPEG bytes, and the size comes from metadata.
    EXPECT_EQ(frames[0].jpeg, "JPEG");
    EXPECT_EQ(frames[0].width, 1280);
    EXPECT_EQ(frames[0].height, 800);
}

TEST_F(PageSessionTest, PageGoneIsReportedOnceAndOnlyForItsOwnTarget) {
    ASSERT_EQ(session->attach({}, 1s), "");
    // Detaching from some other session is not this page's loss.
    event("Target.detachedFromTarget", {{"sessionId", "OTHER"}}, "");
    event("Target.detachedFromTarget", {{"sessionId", "S"}}, "");
    // The page was already reported gone after the detach, so destroying its target must not count
    // again.
    event("Target.targetDestroyed", {{"targetId", "MAIN"}}, "");
    EXPECT_EQ(gone, 1);
}

TEST_F(PageSessionTest, InputBecomesProtocolEvents) {
    ASSERT_EQ(session->attach({}, 1s), "");
    // The fields are given in order: type, x, y, button, buttons, click count, modifiers, then two
    // wheel deltas.
    session->dispatch_mouse(
        {MouseInput::Type::pressed, 10, 20, MouseInput::Button::left, 1, 2, k_shift, 0, 0});
    // k_shift appears on the wire as 8, and integer coordinates are sent as doubles.
    EXPECT_EQ(sent.back()["params"], json::parse(R"({"type":"mousePressed","x":10.0,"y":20.0,"button":"left",
        "buttons":1,"clickCount":2,"modifiers":8})"));
    session->dispatch_mouse({MouseInput::Type::wheel, 1, 2, MouseInput::Button::none, 0, 0, 0, 0, 100});
    EXPECT_EQ(sent.back()["params"]["deltaY"], 100.0);
    // A key press becomes rawKeyDown. Code 0x25 is sent as both virtual codes (37) together with
    // the key name ArrowLeft, and k_control becomes 2.
    session->dispatch_key({KeyInput::Type::down, 0x25, "", k_control});
    EXPECT_EQ(sent.back()["params"], json::parse(R"({"type":"rawKeyDown","windowsVirtualKeyCode":37,
        "nativeVirtualKeyCode":37,"key":"ArrowLeft","modifiers":2})"));
    // A character event sends its text as both text and unmodifiedText.
    session->dispatch_key({KeyInput::Type::character, 0, "é", 0});
    EXPECT_EQ(sent.back()["params"],
              json::parse(R"({"type":"char","text":"é","unmodifiedText":"é","modifiers":0})"));
    EXPECT_EQ(sent.back()["sessionId"], "S");
}

TEST(WebViewUrlHost, TakesTheHostWithoutUserPortOrPath) {
    // url_host lowercases the host and drops userinfo and port. The host ends at the first path or
    // query, IPv6 brackets are kept, and a URL with no authority gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"http://ipc.localhost/x", "ipc.localhost"},
        {"http://IPC.LocalHost:8080/x", "ipc.localhost"},
        {"https://user:pw@ipc.localhost/x", "ipc.localhost"},
        {"http://evil.example/a://ipc.localhost/b", "evil.example"},
        {"http://evil.example?u=http://ipc.localhost/", "evil.example"},
        {"http://[::1]:80/", "[::1]"},
        {"about:blank", ""},
    };
    for (const auto& [url, host] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(url_host(url), host);
    }
}

}  // namespace
}  // namespace brevix::webview::detail

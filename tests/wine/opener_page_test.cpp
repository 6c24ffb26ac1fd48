// The link opener in the real browser: a page of the local front end asks
// for addresses to be opened, directly and by clicking links, and what the
// scope lets through reaches Wine's default browser, which the test points
// at a recorder program.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/bridge_names.hpp"
#include "shell/win_text.hpp"
#include "support/default_browser.hpp"
#include "support/front_end.hpp"

namespace brevix::test_support {
namespace {

using Json = nlohmann::json;

// The page keeps what it sees: every open_url call that leaves through the
// bridge with the answer that comes back (`opens`), and for every click
// whether the opener's handler, which runs before the page's own window
// listener, took it (`clicks`). The page then keeps every click from
// navigating, so that clicks the opener leaves alone change nothing.
std::string watching_script() {
    // The fetch wrapper picks out open_url calls by the decoded request address. It pushes the
    // call entry as soon as fetch is called, before any answer exists, so a click's call can be
    // counted right after the click. `ok` compares the answer-kind header with 'ok'. `answer` is
    // parsed as JSON or kept as text according to Content-Type, and `done` turns true only after
    // that body has been read.
    return R"(
window.opens = [];
window.clicks = [];
const realFetch = window.fetch;
window.fetch = function (input, init) {
  const answer = realFetch.apply(this, arguments);
  if (decodeURIComponent(String(input)).includes('open_url')) {
    const call = { url: JSON.parse(init.body).url, done: false };
    window.opens.push(call);
    // A copy of the answer: the bridge reads the original.
    answer.then((original) => {
      const response = original.clone();
      call.ok = response.headers.get(')" +
           std::string(shell::k_answer_kind_header) + R"(') === 'ok';
      const json = (response.headers.get('Content-Type') || '').startsWith('application/json');
      return (json ? response.json() : response.text()).then((data) => { call.answer = data; call.done = true; });
    });
  }
  return answer;
};
window.addEventListener('click', (event) => {
  const anchor = event.composedPath().find((node) => node.nodeName === 'A');
  window.clicks.push({ id: anchor ? anchor.id : null, taken: event.defaultPrevented });
  event.preventDefault();
});
)";
}

// Covers targets that go to a new window, upper-case text, a foreign host, other schemes, links
// without a target, a link whose own onclick prevents the click, an anchor reached through a child
// span, and one inside an open shadow root. In HTML, &amp; becomes a plain & in the address.
// display:block and padding give each link a box that the pointer can be aimed at.
const std::string kLinks = R"html(
<style>a { display: block; padding: 4px; font-size: 16px; }</style>
<a id="allowed" target="_blank" href="https://meet.brevix.example/room/abc?x=1&amp;y=two#frag">allowed</a>
<a id="upper" target="_blank" href="HTTPS://MEET.BREVIX.EXAMPLE/Upper?Q=1">upper</a>
<a id="other" target="_blank" href="https://other.example/page">other</a>
<a id="mailto" target="_blank" href="mailto:someone@example.com">mail</a>
<a id="tel" target="_blank" href="tel:+15550100">tel</a>
<a id="ftp" target="_blank" href="ftp://files.example/x">ftp</a>
<a id="plain" href="https://meet.brevix.example/plain">plain</a>
<a id="plain-other" href="https://other.example/plain">plain other</a>
<a id="prevented" target="_blank" href="https://meet.brevix.example/prevented"
   onclick="event.preventDefault()">prevented</a>
<a id="nested" target="_blank" href="https://meet.brevix.example/nested"><span id="inner">nested</span></a>
<div id="host"></div>
<script>
document.getElementById('host').attachShadow({ mode: 'open' }).innerHTML =
  '<a id="shadow" target="_blank" href="https://meet.brevix.example/shadow" style="display:block">shadow</a>';
</script>
)html";

// The recorder's file for one test, in the local server's folder.
std::wstring record_file(const LocalServer& server, const std::string& test) {
    // For example, test "direct" gives "opened-direct.jsonl". Each test has its own name, so
    // records from the two tests stay apart.
    return server.path("opened-" + test + ".jsonl");
}

// Returns {ok:true,value} or {ok:false,error}, so that a rejection is a value to compare. If the
// evaluation itself fails, it returns {"evaluation": error}, which matches no expected shape, and
// the test fails with that error shown.
Json open_url_outcome(const PageDriver& page, const std::string& url,
                      const std::optional<std::string>& with) {
    // The url and browser name are JSON-dumped, so quotes and backslashes are escaped in the
    // script. With nullopt no second argument is passed at all, while "" passes `, ""`.
    const std::string call = "window.__BREVIX__.opener.openUrl(" + Json(url).dump() +
                             (with ? ", " + Json(*with).dump() : std::string()) + ")";
    const PageDriver::Evaluation outcome =
        page.evaluate(call + ".then((value) => ({ok: true, value}), (error) => ({ok: false, error}))");
    return outcome.ok ? outcome.value : Json{{"evaluation", outcome.error}};
}

class OpenerPageTest : public FrontEndTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_started()) << "the local server did not start";
        // Each test then sees only the requests made during its own run.
        server().clear_requests();
    }
};

TEST_F(OpenerPageTest, OpenUrlHandsAddressesOfTheScopeToTheDefaultBrowserAndRefusesTheRest) {
    const RecordingBrowser browser(record_file(server(), "direct"));
    ASSERT_TRUE(browser.ready()) << shell::narrow(browser.command());
    server().routes({{"/", page_route(watching_script())}});
    // The run is attached to the page before any call is made, so run.page() can evaluate in it.
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();

    struct Refused {
        std::string url;
        std::optional<std::string> with;
        std::string refusal;
    };
    const Refused refused[] = {
        {"https://meet.brevix.example", {}, "Not allowed to open url https://meet.brevix.example"},
        {"HTTPS://meet.brevix.example/", {}, "Not allowed to open url HTTPS://meet.brevix.example/"},
        {"https://Meet.brevix.example/room", {}, "Not allowed to open url https://Meet.brevix.example/room"},
        {"mailto:someone@example.com", {}, "Not allowed to open url mailto:someone@example.com"},
        {"tel:+15550100", {}, "Not allowed to open url tel:+15550100"},
        {"https://other.example/", {}, "Not allowed to open url https://other.example/"},
        {"https://meet.brevix.example.other.example/",
         {},
         "Not allowed to open url https://meet.brevix.example.other.example/"},
        {"https://meet.brevix.example@other.example/",
         {},
         "Not allowed to open url https://meet.brevix.example@other.example/"},
        {"https://meet.brevix.example/room", "firefox",
         "Not allowed to open url https://meet.brevix.example/room with firefox"},
        {"https://meet.brevix.example/room", "",
         "Not allowed to open url https://meet.brevix.example/room with "},
    };
    for (const Refused& call : refused) {
        SCOPED_TRACE(call.url + (call.with ? " with " + *call.with : std::string()));
        EXPECT_EQ(open_url_outcome(run.page(), call.url, call.with),
                  (Json{{"ok", false}, {"error", call.refusal}}));
    }

    // The page may neither open files nor end the program.
    const std::pair<std::string, std::string> commands[] = {
        {"window.__BREVIX__.opener.openPath('C:\\\\windows\\\\win.ini')",
         "Command plugin:opener|open_path not allowed by ACL"},
        {"window.__BREVIX__.opener.revealItemInDir('C:\\\\windows')",
         "Command plugin:opener|reveal_item_in_dir not allowed by ACL"},
        {"window.__BREVIX__.process.exit(3)", "Command plugin:process|exit not allowed by ACL"},
    };
    // These calls go straight through evaluate rather than open_url_outcome. outcome.error is
    // printed when the evaluation itself fails, which leaves outcome.value unlike the expected
    // refusal.
    for (const auto& [call, refusal] : commands) {
        SCOPED_TRACE(call);
        const PageDriver::Evaluation outcome = run.page().evaluate(
            call + ".then((value) => ({ok: true, value}), (error) => ({ok: false, error}))");
        EXPECT_EQ(outcome.value, (Json{{"ok", false}, {"error", refusal}})) << outcome.error;
    }
    // Shows that the refused exit(3) did not end the program.
    EXPECT_TRUE(run.process().running());

    // Opened last, so that a refused address that had been opened all the
    // same would be in the record by the time these are.
    const std::vector<std::string> opened = {"https://meet.brevix.example/room/abc?x=1&y=two#frag",
                                             "https://meet.brevix.example/", "http://localhost:3010/dev?a=b"};
    for (const std::string& url : opened) {
        SCOPED_TRACE(url);
        // A granted call resolves with no value, which the wrapper turns into null.
        EXPECT_EQ(open_url_outcome(run.page(), url, std::nullopt), (Json{{"ok", true}, {"value", nullptr}}));
    }
    // Each record is a one-element JSON array holding the address. Both lists are sorted because
    // the record's order need not follow the order of the calls.
    std::vector<Json> received = browser.wait_for(opened.size());
    std::vector<Json> expected;
    for (const std::string& url : opened)
        expected.push_back(Json::array({url}));
    std::ranges::sort(received);
    std::ranges::sort(expected);
    EXPECT_EQ(received, expected) << run.process().output();
}

TEST_F(OpenerPageTest, NewWindowLinkClicksAreDivertedToTheOpenerAndOthersAreLeftToThePage) {
    const RecordingBrowser browser(record_file(server(), "clicks"));
    ASSERT_TRUE(browser.ready()) << shell::narrow(browser.command());
    server().routes({{"/", page_route(watching_script(), kLinks)}});
    FrontEndRun run(server(), {});
    ASSERT_TRUE(run.attach()) << run.error();
    const PageDriver& page = run.page();

    enum class Press { left, middle };
    // Bit values of the DevTools Input.dispatchMouseEvent modifiers field.
    constexpr int kAlt = 1, kCtrl = 2, kMeta = 4, kShift = 8;
    // An empty `url` means no open_url call is expected. A null `answer` means the opener resolved
    // the call. A string `answer` is the expected refusal text.
    struct Click {
        std::string selector;  // where the pointer goes
        std::string link;      // the anchor's id
        Press press = Press::left;
        int modifiers = 0;
        // The address the opener was asked to open and its answer; no call
        // at all when empty.
        std::string url;
        Json answer = nullptr;
    };
    // Links with target _blank, and plain links clicked with Ctrl or Shift, are diverted. This
    // includes refused addresses, whose call still goes out. Plain links without a modifier, Alt,
    // Meta, the middle button, ftp and the self-prevented link stay with the page.
    const Click clicks[] = {
        {"#allowed", "allowed", Press::left, 0, "https://meet.brevix.example/room/abc?x=1&y=two#frag"},
        // The browser hands the address on in its normal form.
        {"#upper", "upper", Press::left, 0, "https://meet.brevix.example/Upper?Q=1"},
        {"#other", "other", Press::left, 0, "https://other.example/page",
         "Not allowed to open url https://other.example/page"},
        {"#mailto", "mailto", Press::left, 0, "mailto:someone@example.com",
         "Not allowed to open url mailto:someone@example.com"},
        {"#tel", "tel", Press::left, 0, "tel:+15550100", "Not allowed to open url tel:+15550100"},
        {"#plain", "plain", Press::left, kCtrl, "https://meet.brevix.example/plain"},
        {"#plain-other", "plain-other", Press::left, kShift, "https://other.example/plain",
         "Not allowed to open url https://other.example/plain"},
        {"#inner", "nested", Press::left, 0, "https://meet.brevix.example/nested"},
        {"#host", "shadow", Press::left, 0, "https://meet.brevix.example/shadow"},
        // Left to the page.
        {"#plain", "plain", Press::left, 0, ""},
        {"#plain-other", "plain-other", Press::left, 0, ""},
        {"#allowed", "allowed", Press::left, kAlt, ""},
        {"#allowed", "allowed", Press::left, kMeta, ""},
        {"#allowed", "allowed", Press::middle, 0, ""},
        {"#ftp", "ftp", Press::left, 0, ""},
        {"#prevented", "prevented", Press::left, 0, ""},
    };

    // `calls` counts open_url entries expected so far, and `seen` counts clicks sent. Each click
    // is checked against these running totals.
    std::size_t calls = 0;
    std::size_t seen = 0;
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.selector + " modifiers " + std::to_string(click.modifiers) +
                     (click.press == Press::middle ? " middle button" : ""));
        if (click.press == Press::middle) {
            // The browser gives the middle button no "click" of its own.
            ASSERT_TRUE(
                page.evaluate("document.querySelector('" + click.selector +
                              "').dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, "
                              "composed: true, button: 1}))")
                    .ok);
        } else {
            // The point is taken 8 pixels in from the left edge at half height, after scrolling
            // the element into view. Clicking #host therefore lands on the shadow link drawn
            // inside it.
            const PageDriver::Evaluation box = page.evaluate(
                "(() => { const element = document.querySelector('" + click.selector +
                "'); element.scrollIntoView({block: 'center'}); const box = element.getBoundingClientRect(); "
                "return {x: box.left + 8, y: box.top + box.height / 2}; })()");
            ASSERT_TRUE(box.ok) << box.error;
            // A press followed by a release at the same point makes the browser fire a single
            // click.
            for (const char* type : {"mousePressed", "mouseReleased"}) {
                const auto sent = page.command("Input.dispatchMouseEvent", {{"type", type},
                                                                            {"x", box.value.at("x")},
                                                                            {"y", box.value.at("y")},
                                                                            {"button", "left"},
                                                                            {"buttons", 1},
                                                                            {"clickCount", 1},
                                                                            {"modifiers", click.modifiers}});
                ASSERT_TRUE(sent.error.empty()) << sent.error;
            }
        }
        ++seen;
        // Waits until the page's listener has recorded this click. A null result from wait_for
        // fails the test.
        ASSERT_FALSE(page.wait_for("window.clicks.length >= " + std::to_string(seen)).is_null());
        const Json last = page.evaluate("window.clicks[window.clicks.length - 1]").value;
        // The id comes from the first anchor on the composed path. #inner reports "nested" and
        // #host reports "shadow".
        EXPECT_EQ(last.value("id", Json()), click.link);
        const bool diverted = !click.url.empty();
        // A link whose own handler prevented the click is still not taken
        // by the opener: no call follows.
        EXPECT_EQ(last.value("taken", false), diverted || click.link == "prevented");

        // The call leaves in the click's own handler.
        const Json opens = page.evaluate("window.opens").value;
        ASSERT_TRUE(opens.is_array());
        // Exactly one new entry appears for a diverted click and none otherwise. This is checked
        // before any answer has been awaited.
        ASSERT_EQ(opens.size(), calls + (diverted ? 1 : 0)) << opens.dump();
        if (diverted) {
            EXPECT_EQ(opens.back().value("url", ""), click.url);
            ++calls;
        }
    }

    // Answers arrive asynchronously, so every entry must have read its answer before `ok` and
    // `answer` are compared.
    ASSERT_FALSE(page.wait_for("window.opens.every((call) => call.done)").is_null());
    const Json opens = page.evaluate("window.opens").value;
    std::vector<Json> expected_records;
    std::size_t index = 0;
    for (const Click& click : clicks) {
        if (click.url.empty()) continue;
        SCOPED_TRACE(click.url);
        // `index` only advances for clicks that have a url, so it pairs each entry with its click
        // in click order.
        const Json& call = opens.at(index++);
        // The fallback values are chosen so that a missing `ok` field, or a missing answer shown
        // as "missing", fails the comparison.
        EXPECT_EQ(call.value("ok", !click.answer.is_null()), click.answer.is_null());
        EXPECT_EQ(call.value("answer", Json("missing")), click.answer);
        // Only calls that the opener resolved are expected in the recorder's file. For example,
        // #other is refused and leaves no record.
        if (click.answer.is_null()) expected_records.push_back(Json::array({click.url}));
    }

    // Only what the scope let through reached the browser, and nothing
    // else opened a window of its own.
    std::vector<Json> received = browser.wait_for(expected_records.size());
    std::ranges::sort(received);
    std::ranges::sort(expected_records);
    EXPECT_EQ(received, expected_records) << run.process().output();
    const auto targets = page.command("Target.getTargets");
    ASSERT_TRUE(targets.error.empty()) << targets.error;
    std::size_t pages = 0;
    // Only targets of type "page" are counted. A single one means no click opened a window or tab
    // beside the test page.
    for (const Json& target : targets.result.value("targetInfos", Json::array()))
        pages += target.value("type", "") == "page" ? 1 : 0;
    EXPECT_EQ(pages, 1u) << targets.result.dump();
}

}  // namespace
}  // namespace brevix::test_support

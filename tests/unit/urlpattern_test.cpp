#include "base/urlpattern.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url.hpp"

namespace brevix::base {
namespace {

// The expected values of these tables are what a browser's URLPattern
// gives for the same pattern and URL.

// protocol, username, password, hostname, port, pathname, search, hash
using Components = std::array<std::string_view, 8>;
constexpr std::optional<Components> kFails = std::nullopt;
constexpr std::optional<std::string_view> kNoMatch = std::nullopt;

struct PatternCase {
    std::string_view text = {};  // a constructor string, unless `init` is given
    std::optional<UrlPatternInit> init = std::nullopt;
    bool ignore_case = false;
    std::optional<Components> components = std::nullopt;  // std::nullopt: the pattern must not compile
    // Each URL with the groups of its match, or kNoMatch. Groups are listed
    // for the components whose pattern is not "*", as "component.name=value"
    // sorted by name, "<none>" for a group that took no part in the match.
    std::vector<std::pair<std::string_view, std::optional<std::string_view>>> inputs = {};
};

Components components_of(const UrlPattern& p) {
    return {p.protocol(), p.username(), p.password(), p.hostname(),
            p.port(),     p.pathname(), p.search(),   p.hash()};
}

std::string describe_groups(const UrlPattern& pattern, const UrlPatternResult& result) {
    const Components patterns = components_of(pattern);
    const std::array<std::pair<std::string_view, const UrlPatternComponentResult*>, 8> parts{{
        {"protocol", &result.protocol},
        {"username", &result.username},
        {"password", &result.password},
        {"hostname", &result.hostname},
        {"port", &result.port},
        {"pathname", &result.pathname},
        {"search", &result.search},
        {"hash", &result.hash},
    }};
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (patterns[i] == "*") continue;
        auto groups = parts[i].second->groups;
        std::sort(groups.begin(), groups.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, value] : groups) {
            if (!out.empty()) out += ' ';
            out += std::string(parts[i].first) + "." + name + "=" + value.value_or("<none>");
        }
    }
    return out;
}

void check_cases(const std::vector<PatternCase>& cases) {
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.init ? std::string("(component dictionary)") : std::string(c.text));
        const UrlPatternOptions options{.ignore_case = c.ignore_case};
        const std::optional<UrlPattern> pattern =
            c.init ? UrlPattern::parse(*c.init, options) : UrlPattern::parse(c.text, options);
        if (!c.components) {
            EXPECT_FALSE(pattern.has_value());
            continue;
        }
        if (!pattern) {
            ADD_FAILURE() << "does not compile";
            continue;
        }
        EXPECT_EQ(components_of(*pattern), *c.components);
        for (const auto& [url, groups] : c.inputs) {
            SCOPED_TRACE(url);
            EXPECT_EQ(pattern->test(url), groups.has_value());
            const std::optional<UrlPatternResult> result = pattern->exec(url);
            EXPECT_EQ(result ? std::optional<std::string>(describe_groups(*pattern, *result)) : std::nullopt,
                      groups ? std::optional<std::string>(*groups) : std::nullopt);
        }
    }
}

// The two origins the access tables compile, as the standard alone compiles them.
const std::vector<PatternCase> kApplicationOriginsCases = {
    {.text = "https://meet.brevix.example",
     .components = Components{"https", "*", "*", "meet.brevix.example", "", "*", "*", "*"},
     .inputs = {{"https://meet.brevix.example/", ""},
                {"https://meet.brevix.example/room/1?x=1#y", ""},
                {"https://meet.brevix.example:8443/", kNoMatch},
                {"https://meet.brevix.example:443/a", ""},
                {"http://meet.brevix.example/", kNoMatch},
                {"https://other.brevix.example/", kNoMatch},
                {"https://meet.brevix.example.evil.test/", kNoMatch},
                {"https://user@meet.brevix.example/", ""}}},
    {.text = "http://localhost:3010",
     .components = Components{"http", "*", "*", "localhost", "3010", "*", "*", "*"},
     .inputs = {{"http://localhost:3010/", ""},
                {"http://localhost:3010/a/b?c#d", ""},
                {"http://localhost:3011/", kNoMatch},
                {"https://localhost:3010/", kNoMatch},
                {"http://localhost/", kNoMatch},
                {"http://127.0.0.1:3010/", kNoMatch}}},
};

// How a constructor string splits into components, and what the absent ones become.
const std::vector<PatternCase> kConstructorStringsCases = {
    {.text = "https://example.com/",
     .components = Components{"https", "*", "*", "example.com", "", "/", "*", "*"},
     .inputs = {{"https://example.com/", ""},
                {"https://example.com/a", kNoMatch},
                {"https://example.com/?q", ""}}},
    {.text = "https://example.com:8080/foo?bar#baz",
     .components = Components{"https", "*", "*", "example.com", "8080", "/foo", "bar", "baz"},
     .inputs = {{"https://example.com:8080/foo?bar#baz", ""},
                {"https://example.com:8080/foo?bar", kNoMatch},
                {"https://example.com/foo?bar#baz", kNoMatch}}},
    {.text = "https://example.com?q",
     .components = Components{"https", "*", "*", "example.com", "", "/", "q", "*"},
     .inputs = {{"https://example.com/?q", ""}, {"https://example.com/x?q", kNoMatch}}},
    {.text = "https://example.com#h",
     .components = Components{"https", "*", "*", "example.com", "", "/", "", "h"},
     .inputs = {{"https://example.com/#h", ""}, {"https://example.com/?a#h", kNoMatch}}},
    {.text = "https://example.com:443/*",
     .components = Components{"https", "*", "*", "example.com", "", "/*", "*", "*"},
     .inputs = {{"https://example.com/x", "pathname.0=x"}}},
    {.text = "http://example.com:80/*",
     .components = Components{"http", "*", "*", "example.com", "", "/*", "*", "*"},
     .inputs = {{"http://example.com/x", "pathname.0=x"}, {"http://example.com:8080/x", kNoMatch}}},
    {.text = "ws://example.com:80/*",
     .components = Components{"ws", "*", "*", "example.com", "", "/*", "*", "*"},
     .inputs = {{"ws://example.com/x", "pathname.0=x"}}},
    {.text = "foo://example.com:80/*",
     .components = Components{"foo", "*", "*", "example.com", "80", "/*", "*", "*"},
     .inputs = {{"foo://example.com:80/x", "pathname.0=x"}, {"foo://example.com/x", kNoMatch}}},
    {.text = "https://user:pass@example.com/*",
     .components = Components{"https", "user:pass", "*", "example.com", "", "/*", "*", "*"},
     .inputs = {{"https://user:pass@example.com/a", kNoMatch},
                {"https://user@example.com/a", kNoMatch},
                {"https://userX@example.com/a", "username.pass=X pathname.0=a"}}},
    {.text = "https://user\\:pass@example.com/*",
     .components = Components{"https", "user", "pass", "example.com", "", "/*", "*", "*"},
     .inputs = {{"https://user:pass@example.com/a", "pathname.0=a"},
                {"https://user:other@example.com/a", kNoMatch}}},
    {.text = "https://[\\:\\:1]:8080/*",
     .components = Components{"https", "*", "*", "[\\:\\:1]", "8080", "/*", "*", "*"},
     .inputs = {{"https://[::1]:8080/a", "pathname.0=a"}, {"https://[::2]:8080/a", kNoMatch}}},
    {.text = "https://[\\:\\:AB]/*",
     .components = Components{"https", "*", "*", "[\\:\\:ab]", "", "/*", "*", "*"},
     .inputs = {{"https://[::ab]/a", "pathname.0=a"}}},
    {.text = "data\\:foo*",
     .components = Components{"data", "*", "*", "", "", "foo*", "*", "*"},
     .inputs = {{"data:foobar", "pathname.0=bar"}, {"data:bar", kNoMatch}}},
    {.text = "mailto\\:*",
     .components = Components{"mailto", "*", "*", "", "", "*", "*", "*"},
     .inputs = {{"mailto:a@b.example", ""}}},
    {.text = "javascript\\:*",
     .components = Components{"javascript", "*", "*", "", "", "*", "*", "*"},
     .inputs = {{"javascript:alert(1)", ""}}},
    {.text = "file:///home/*",
     .components = Components{"file", "*", "*", "", "", "/home/*", "*", "*"},
     .inputs = {{"file:///home/user/x", "pathname.0=user/x"}, {"file:///etc/passwd", kNoMatch}}},
    {.text = "/foo", .components = kFails},
    {.text = "foo", .components = kFails},
    {.text = "", .components = kFails},
    {.text = "example.com/*", .components = kFails},
    {.text = "https://example.com/foo/bar",
     .components = Components{"https", "*", "*", "example.com", "", "/foo/bar", "*", "*"},
     .inputs = {{"https://example.com/foo/bar", ""}, {"https://example.com/foo/bar/", kNoMatch}}},
    {.text = "https://example.com/*\\?q=*",
     .components = Components{"https", "*", "*", "example.com", "", "/*", "q=*", "*"},
     .inputs = {{"https://example.com/a?q=1", "pathname.0=a search.0=1"},
                {"https://example.com/a?r=1", kNoMatch},
                {"https://example.com/a", kNoMatch}}},
    {.text = "https://example.com/*?*",
     .components = Components{"https", "*", "*", "example.com", "", "/*?*", "*", "*"},
     .inputs = {{"https://example.com/a?q=1", "pathname.0=a pathname.1="}}},
    {.text = "https://example.com:*/*",
     .components = Components{"https", "*", "*", "example.com", "*", "/*", "*", "*"},
     .inputs = {{"https://example.com:8080/a", "pathname.0=a"}, {"https://example.com/a", "pathname.0=a"}}},
    {.text = "https://example.com:(80|8080)/*",
     .components = Components{"https", "*", "*", "example.com", "(80|8080)", "/*", "*", "*"},
     .inputs = {{"https://example.com:8080/a", "port.0=8080 pathname.0=a"},
                {"https://example.com:81/a", kNoMatch}}},
    {.text = "https://example.com:8080?x",
     .components = Components{"https", "*", "*", "example.com", "8080", "/", "x", "*"},
     .inputs = {{"https://example.com:8080/?x", ""}}},
    {.text = "https://example.com#frag?x", .components = kFails},
    {.text = "https://*:*@example.com/*",
     .components = Components{"https", "*", "*", "example.com", "", "/*", "*", "*"},
     .inputs = {{"https://u:p@example.com/", "pathname.0="}, {"https://example.com/", "pathname.0="}}},
    {.text = "foo:bar/baz", .components = kFails},
    {.text = "about\\:blank",
     .components = Components{"about", "*", "*", "", "", "blank", "*", "*"},
     .inputs = {{"about:blank", ""}, {"about:blank?x", ""}}},
    {.text = "urn\\:isbn\\:*",
     .components = Components{"urn", "*", "*", "", "", "isbn\\:*", "*", "*"},
     .inputs = {{"urn:isbn:0451450523", "pathname.0=0451450523"}}},
    {.text = "{https://}?example.com", .components = kFails},
    {.text = "https://example.com/%E2%82%AC",
     .components = Components{"https", "*", "*", "example.com", "", "/%E2%82%AC", "*", "*"},
     .inputs = {{"https://example.com/%E2%82%AC", ""}, {"https://example.com/€", ""}}},
    {.text = "https://example.com/a%2Fb",
     .components = Components{"https", "*", "*", "example.com", "", "/a%2Fb", "*", "*"},
     .inputs = {{"https://example.com/a%2Fb", ""}, {"https://example.com/a/b", kNoMatch}}},
};

// Fixed text goes through the URL parser: case, IDNA, IPv4, dot segments, percent-encoding, default ports.
const std::vector<PatternCase> kCanonicalizationCases = {
    {.text = "HTTPS://EXAMPLE.COM/Path",
     .components = Components{"https", "*", "*", "example.com", "", "/Path", "*", "*"},
     .inputs = {{"https://example.com/Path", ""}, {"https://example.com/path", kNoMatch}}},
    {.text = "https://example.com/caf%C3%A9",
     .components = Components{"https", "*", "*", "example.com", "", "/caf%C3%A9", "*", "*"},
     .inputs = {{"https://example.com/caf%C3%A9", ""}, {"https://example.com/café", ""}}},
    {.text = "https://example.com/café",
     .components = Components{"https", "*", "*", "example.com", "", "/caf%C3%A9", "*", "*"},
     .inputs = {{"https://example.com/caf%C3%A9", ""}}},
    {.text = "https://exa mple.com/*", .components = kFails},
    {.text = "https://example.com:99999/*", .components = kFails},
    {.text = "https://example.com:abc/*",
     .components = Components{"https", "*", "*", "example.com:abc", "", "/*", "*", "*"}},
    {.text = "ht tp://example.com/*", .components = kFails},
    {.text = "https://bücher.example/*",
     .components = Components{"https", "*", "*", "xn--bcher-kva.example", "", "/*", "*", "*"},
     .inputs = {{"https://xn--bcher-kva.example/a", "pathname.0=a"},
                {"https://bücher.example/a", "pathname.0=a"}}},
    {.text = "https://1.2.3/*",
     .components = Components{"https", "*", "*", "1.2.0.3", "", "/*", "*", "*"},
     .inputs = {{"https://1.2.0.3/a", "pathname.0=a"}}},
    {.text = "https://example.com/a/./b/../c",
     .components = Components{"https", "*", "*", "example.com", "", "/a/c", "*", "*"},
     .inputs = {{"https://example.com/a/c", ""}}},
    {.text = "https://example.com/a\\\\b",
     .components = Components{"https", "*", "*", "example.com", "", "/a/b", "*", "*"},
     .inputs = {{"https://example.com/a/b", ""}}},
    {.text = "https://example.com/a b",
     .components = Components{"https", "*", "*", "example.com", "", "/a%20b", "*", "*"},
     .inputs = {{"https://example.com/a%20b", ""}}},
    {.text = "https://example.com/?a=b c&d='e'",
     .components = Components{"https", "*", "*", "example.com", "", "/", "a=b%20c&d=%27e%27", "*"},
     .inputs = {{"https://example.com/?a=b%20c&d=%27e%27", ""}}},
    {.text = "https://example.com/#a b",
     .components = Components{"https", "*", "*", "example.com", "", "/", "", "a%20b"},
     .inputs = {{"https://example.com/#a%20b", ""}}},
    {.text = "https://example.com:0443/*",
     .components = Components{"https", "*", "*", "example.com", "", "/*", "*", "*"},
     .inputs = {{"https://example.com/a", "pathname.0=a"}}},
    {.init = UrlPatternInit{.protocol = "https", .port = "0443"},
     .components = Components{"https", "*", "*", "*", "", "*", "*", "*"}},
    {.init = UrlPatternInit{.protocol = "HTTPS", .port = "443"},
     .components = Components{"https", "*", "*", "*", "443", "*", "*", "*"}},
    {.init = UrlPatternInit{.protocol = "http", .port = "80abc"},
     .components = Components{"http", "*", "*", "*", "80", "*", "*", "*"}},
    {.init = UrlPatternInit{.protocol = "https", .port = "4{4}3"},
     .components = Components{"https", "*", "*", "*", "443", "*", "*", "*"}},
    {.init = UrlPatternInit{.protocol = "http{s}?", .port = "443"},
     .components = Components{"http{s}?", "*", "*", "*", "443", "*", "*", "*"},
     .inputs = {{"https://example.com/", kNoMatch},
                {"https://example.com:443/", kNoMatch},
                {"http://example.com:443/", ""}}},
};

// "*" as a whole component, inside one, and next to fixed text.
const std::vector<PatternCase> kWildcardsCases = {
    {.text = "https://*.example.com/*",
     .components = Components{"https", "*", "*", "*.example.com", "", "/*", "*", "*"},
     .inputs = {{"https://a.example.com/x", "hostname.0=a pathname.0=x"},
                {"https://a.b.example.com/", "hostname.0=a.b pathname.0="},
                {"https://example.com/", kNoMatch},
                {"https://.example.com/", "hostname.0= pathname.0="}}},
    {.text = "https://example.com/*.png",
     .components = Components{"https", "*", "*", "example.com", "", "/*.png", "*", "*"},
     .inputs = {{"https://example.com/a.png", "pathname.0=a"},
                {"https://example.com/a/b.png", "pathname.0=a/b"},
                {"https://example.com/a.jpg", kNoMatch},
                {"https://example.com/.png", "pathname.0="}}},
    {.text = "*://example.com/*",
     .components = Components{"*", "*", "*", "example.com", "", "/*", "*", "*"},
     .inputs = {{"http://example.com/", "pathname.0="},
                {"wss://example.com/a", "pathname.0=a"},
                {"foo://example.com/a", "pathname.0=a"}}},
    {.text = "https://example.com/(.*)",
     .components = Components{"https", "*", "*", "example.com", "", "/*", "*", "*"},
     .inputs = {{"https://example.com/", "pathname.0="}, {"https://example.com/a/b", "pathname.0=a/b"}}},
    {.text = "https://example.com/**",
     .components = Components{"https", "*", "*", "example.com", "", "/**", "*", "*"},
     .inputs = {{"https://example.com/a", "pathname.0=a"}}},
    {.text = "https://example.com/*/*",
     .components = Components{"https", "*", "*", "example.com", "", "/*/*", "*", "*"},
     .inputs = {{"https://example.com/a/b", "pathname.0=a pathname.1=b"},
                {"https://example.com/a", kNoMatch}}},
    {.text = "https://example.com/foo/*?",
     .components = Components{"https", "*", "*", "example.com", "", "/foo/*?", "*", "*"},
     .inputs = {{"https://example.com/foo/", "pathname.0="},
                {"https://example.com/foo", "pathname.0=<none>"},
                {"https://example.com/foo/x/y", "pathname.0=x/y"}}},
    {.text = "https://example.com/foo*",
     .components = Components{"https", "*", "*", "example.com", "", "/foo*", "*", "*"},
     .inputs = {{"https://example.com/foo", "pathname.0="},
                {"https://example.com/foobar", "pathname.0=bar"},
                {"https://example.com/foo/bar", "pathname.0=/bar"}}},
};

// ":name" segment groups, names that are not identifiers, and duplicate names.
const std::vector<PatternCase> kNamedGroupsCases = {
    {.text = "https://example.com/:id",
     .components = Components{"https", "*", "*", "example.com", "", "/:id", "*", "*"},
     .inputs = {{"https://example.com/123", "pathname.id=123"},
                {"https://example.com/", kNoMatch},
                {"https://example.com/a/b", kNoMatch}}},
    {.text = "https://example.com/users/:user/posts/:post",
     .components = Components{"https", "*", "*", "example.com", "", "/users/:user/posts/:post", "*", "*"},
     .inputs = {{"https://example.com/users/ann/posts/42", "pathname.post=42 pathname.user=ann"},
                {"https://example.com/users/ann/posts/", kNoMatch},
                {"https://example.com/users//posts/1", kNoMatch}}},
    {.text = "https://example.com/:id(\\d+)",
     .components = Components{"https", "*", "*", "example.com", "", "/:id(\\d+)", "*", "*"},
     .inputs = {{"https://example.com/123", "pathname.id=123"}, {"https://example.com/12a", kNoMatch}}},
    {.text = "https://example.com/:a-:b",
     .components = Components{"https", "*", "*", "example.com", "", "/:a-:b", "*", "*"},
     .inputs = {{"https://example.com/x-y", "pathname.a=x pathname.b=y"},
                {"https://example.com/x-y-z", "pathname.a=x pathname.b=y-z"},
                {"https://example.com/xy", kNoMatch}}},
    {.text = "https://example.com/:file.:ext",
     .components = Components{"https", "*", "*", "example.com", "", "/:file.:ext", "*", "*"},
     .inputs = {{"https://example.com/a.b.c", "pathname.ext=b.c pathname.file=a"},
                {"https://example.com/readme", kNoMatch}}},
    {.text = "https://:sub.example.com/*",
     .components = Components{"https", "*", "*", ":sub.example.com", "", "/*", "*", "*"},
     .inputs = {{"https://www.example.com/", "hostname.sub=www pathname.0="},
                {"https://a.b.example.com/", kNoMatch}}},
    {.text = "https://{:sub.}?example.com/*",
     .components = Components{"https", "*", "*", "{:sub.}?example.com", "", "/*", "*", "*"},
     .inputs = {{"https://www.example.com/", "hostname.sub=www pathname.0="},
                {"https://example.com/", "hostname.sub=<none> pathname.0="}}},
    {.text = "https://example.com/:café",
     .components = Components{"https", "*", "*", "example.com", "", "/:café", "*", "*"},
     .inputs = {{"https://example.com/x", "pathname.café=x"}}},
    {.text = "https://example.com/:id:id", .components = kFails},
    {.text = "https://example.com/:", .components = kFails},
    {.text = "https://example.com/:1x", .components = kFails},
    {.text = "https://example.com/:a\\1",
     .components = Components{"https", "*", "*", "example.com", "", "{/:a}1", "*", "*"},
     .inputs = {{"https://example.com/x1", "pathname.a=x"}}},
    {.text = "https://example.com/(\\d+)/:name",
     .components = Components{"https", "*", "*", "example.com", "", "/(\\d+)/:name", "*", "*"},
     .inputs = {{"https://example.com/12/ann", "pathname.0=12 pathname.name=ann"}}},
    {.text = "https://example.com/:a(foo|bar)",
     .components = Components{"https", "*", "*", "example.com", "", "/:a(foo|bar)", "*", "*"},
     .inputs = {{"https://example.com/foo", "pathname.a=foo"}, {"https://example.com/baz", kNoMatch}}},
};

// The "?", "+" and "*" modifiers on groups, with and without the "/" prefix.
const std::vector<PatternCase> kOptionalAndRepeatedPartsCases = {
    {.text = "https://example.com/foo/:bar?",
     .components = Components{"https", "*", "*", "example.com", "", "/foo/:bar?", "*", "*"},
     .inputs = {{"https://example.com/foo", "pathname.bar=<none>"},
                {"https://example.com/foo/", kNoMatch},
                {"https://example.com/foo/x", "pathname.bar=x"},
                {"https://example.com/foo/x/y", kNoMatch}}},
    {.text = "https://example.com/:path+",
     .components = Components{"https", "*", "*", "example.com", "", "/:path+", "*", "*"},
     .inputs = {{"https://example.com/a", "pathname.path=a"},
                {"https://example.com/a/b/c", "pathname.path=a/b/c"},
                {"https://example.com/", kNoMatch}}},
    {.text = "https://example.com/:path*",
     .components = Components{"https", "*", "*", "example.com", "", "/:path*", "*", "*"},
     .inputs = {{"https://example.com/", kNoMatch},
                {"https://example.com/a/b", "pathname.path=a/b"},
                {"https://example.com", kNoMatch}}},
    {.text = "https://example.com/foo{/:bar}*",
     .components = Components{"https", "*", "*", "example.com", "", "/foo/:bar*", "*", "*"},
     .inputs = {{"https://example.com/foo", "pathname.bar=<none>"},
                {"https://example.com/foo/a/b", "pathname.bar=a/b"},
                {"https://example.com/foobar", kNoMatch}}},
    {.text = "https://example.com/{foo}?bar",
     .components = Components{"https", "*", "*", "example.com", "", "/{foo}?bar", "*", "*"},
     .inputs = {{"https://example.com/bar", ""},
                {"https://example.com/foobar", ""},
                {"https://example.com/foo/bar", kNoMatch}}},
    {.text = "https://example.com/{foo}+bar",
     .components = Components{"https", "*", "*", "example.com", "", "/{foo}+bar", "*", "*"},
     .inputs = {{"https://example.com/foofoobar", ""}, {"https://example.com/bar", kNoMatch}}},
    {.text = "https://example.com/book{s}?",
     .components = Components{"https", "*", "*", "example.com", "", "/book{s}?", "*", "*"},
     .inputs = {{"https://example.com/book", ""},
                {"https://example.com/books", ""},
                {"https://example.com/bookss", kNoMatch}}},
    {.text = "https://example.com/{:a.}*:b",
     .components = Components{"https", "*", "*", "example.com", "", "/{:a.}*:b", "*", "*"},
     .inputs = {{"https://example.com/x.y.z", "pathname.a=x.y pathname.b=z"},
                {"https://example.com/z", "pathname.a=<none> pathname.b=z"}}},
    {.text = "https://example.com/(\\d+)+",
     .components = Components{"https", "*", "*", "example.com", "", "/(\\d+)+", "*", "*"},
     .inputs = {{"https://example.com/1/2/3", "pathname.0=1/2/3"}, {"https://example.com/1/a", kNoMatch}}},
    {.text = "https://example.com/:n(\\d+)*",
     .components = Components{"https", "*", "*", "example.com", "", "/:n(\\d+)*", "*", "*"},
     .inputs = {{"https://example.com/", kNoMatch}, {"https://example.com/1/22", "pathname.n=1/22"}}},
    {.text = "https://example.com/foo/(.*)?",
     .components = Components{"https", "*", "*", "example.com", "", "/foo/*?", "*", "*"},
     .inputs = {{"https://example.com/foo", "pathname.0=<none>"},
                {"https://example.com/foo/bar/baz", "pathname.0=bar/baz"}}},
};

// Backslash escapes, and characters of the pattern syntax left unbalanced.
const std::vector<PatternCase> kEscapingCases = {
    {.text = "https://example.com/\\:literal",
     .components = Components{"https", "*", "*", "example.com", "", "/\\:literal", "*", "*"},
     .inputs = {{"https://example.com/:literal", ""}, {"https://example.com/x", kNoMatch}}},
    {.text = "https://example.com/\\*",
     .components = Components{"https", "*", "*", "example.com", "", "/\\*", "*", "*"},
     .inputs = {{"https://example.com/*", ""}, {"https://example.com/a", kNoMatch}}},
    {.text = "https://example.com/a\\?b",
     .components = Components{"https", "*", "*", "example.com", "", "/a", "b", "*"},
     .inputs = {{"https://example.com/a%3Fb", kNoMatch}, {"https://example.com/ab", kNoMatch}}},
    {.text = "https://example.com/\\(x\\)",
     .components = Components{"https", "*", "*", "example.com", "", "/\\(x\\)", "*", "*"},
     .inputs = {{"https://example.com/(x)", ""}}},
    {.text = "https://example.com/\\{x\\}",
     .components = Components{"https", "*", "*", "example.com", "", "/%7Bx%7D", "*", "*"},
     .inputs = {{"https://example.com/%7Bx%7D", ""}, {"https://example.com/{x}", ""}}},
    {.text = "https://example.com/a+b", .components = kFails},
    {.text = "https://example.com/a\\", .components = kFails},
    {.text = "https://example.com/(a", .components = kFails},
    {.text = "https://example.com/{a", .components = kFails},
    {.text = "https://example.com/a}", .components = kFails},
    {.text = "https://example.com/a?b",
     .components = Components{"https", "*", "*", "example.com", "", "/a", "b", "*"}},
};

// Regular expression groups: what the tokenizer and the "v" flag accept.
const std::vector<PatternCase> kCustomRegexpGroupsCases = {
    {.text = "https://example.com/((a))", .components = kFails},
    {.text = "https://example.com/(a(?:b))",
     .components = Components{"https", "*", "*", "example.com", "", "/(a(?:b))", "*", "*"},
     .inputs = {{"https://example.com/ab", "pathname.0=ab"}}},
    {.text = "https://example.com/([)", .components = kFails},
    {.text = "https://example.com/(?a)", .components = kFails},
    {.text = "https://example.com/()", .components = kFails},
    {.text = "https://example.com/([|])", .components = kFails},
    {.text = "https://example.com/(\\-)", .components = kFails},
    {.text = "https://example.com/([a-z--x])", .components = kFails},
    {.text = "https://example.com/([\\w&&[a-c]])",
     .components = Components{"https", "*", "*", "example.com", "", "/([\\w&&[a-c]])", "*", "*"},
     .inputs = {{"https://example.com/b", "pathname.0=b"}, {"https://example.com/d", kNoMatch}}},
    {.text = "https://example.com/(a{2,3})",
     .components = Components{"https", "*", "*", "example.com", "", "/(a{2,3})", "*", "*"},
     .inputs = {{"https://example.com/aa", "pathname.0=aa"}, {"https://example.com/aaaa", kNoMatch}}},
    {.text = "https://example.com/(a{3,2})", .components = kFails},
    {.text = "https://example.com/(a{)", .components = kFails},
    {.text = "https://example.com/(\\d+(?=x)x)",
     .components = Components{"https", "*", "*", "example.com", "", "/(\\d+(?=x)x)", "*", "*"},
     .inputs = {{"https://example.com/1x", "pathname.0=1x"}}},
    {.text = "https://example.com/((?<=a)b)",
     .components = Components{"https", "*", "*", "example.com", "", "/((?<=a)b)", "*", "*"}},
    {.text = "https://example.com/(a(?<=a)b)",
     .components = Components{"https", "*", "*", "example.com", "", "/(a(?<=a)b)", "*", "*"},
     .inputs = {{"https://example.com/ab", "pathname.0=ab"}}},
    {.text = "https://example.com/(é)", .components = kFails},
    {.text = "https://example.com/(\\u0041)",
     .components = Components{"https", "*", "*", "example.com", "", "/(\\u0041)", "*", "*"},
     .inputs = {{"https://example.com/A", "pathname.0=A"}}},
    {.text = "https://example.com/(\\x41|\\u{42})",
     .components = Components{"https", "*", "*", "example.com", "", "/(\\x41|\\u{42})", "*", "*"},
     .inputs = {{"https://example.com/A", "pathname.0=A"}, {"https://example.com/B", "pathname.0=B"}}},
    {.text = "https://example.com/([^])",
     .components = Components{"https", "*", "*", "example.com", "", "/([^])", "*", "*"},
     .inputs = {{"https://example.com/a", "pathname.0=a"}}},
    {.text = "https://example.com/(.)",
     .components = Components{"https", "*", "*", "example.com", "", "/(.)", "*", "*"},
     .inputs = {{"https://example.com/a", "pathname.0=a"}}},
};

// Matching is case-sensitive unless ignore_case, which covers pathname, search and hash only.
const std::vector<PatternCase> kCaseSensitivityCases = {
    {.text = "https://example.com/Foo",
     .components = Components{"https", "*", "*", "example.com", "", "/Foo", "*", "*"},
     .inputs = {{"https://example.com/Foo", ""}, {"https://example.com/foo", kNoMatch}}},
    {.text = "https://example.com/Foo",
     .ignore_case = true,
     .components = Components{"https", "*", "*", "example.com", "", "/Foo", "*", "*"},
     .inputs = {{"https://example.com/Foo", ""},
                {"https://example.com/foo", ""},
                {"https://example.com/FOO", ""}}},
    {.text = "https://example.com/:x(A+)",
     .ignore_case = true,
     .components = Components{"https", "*", "*", "example.com", "", "/:x(A+)", "*", "*"},
     .inputs = {{"https://example.com/aA", "pathname.x=aA"}}},
    {.text = "https://example.com/?Q#H",
     .ignore_case = true,
     .components = Components{"https", "*", "*", "example.com", "", "/", "Q", "H"},
     .inputs = {{"https://example.com/?q#h", ""}}},
    {.text = "HTTPS://Example.COM/*",
     .ignore_case = true,
     .components = Components{"https", "*", "*", "example.com", "", "/*", "*", "*"},
     .inputs = {{"https://example.com/", "pathname.0="}}},
    {.text = "https://EXAMPLE.com/:x",
     .ignore_case = true,
     .components = Components{"https", "*", "*", "example.com", "", "/:x", "*", "*"},
     .inputs = {{"https://example.com/a", "pathname.x=a"}, {"https://Example.COM/a", "pathname.x=a"}}},
    {.text = "https://example.com/*",
     .components = Components{"https", "*", "*", "example.com", "", "/*", "*", "*"},
     .inputs = {{"https://example.com/ANY", "pathname.0=ANY"}}},
};

// Patterns given component by component, with the canonicalization of each.
const std::vector<PatternCase> kComponentDictionariesCases = {
    {.init = UrlPatternInit{.pathname = "/foo/:bar"},
     .components = Components{"*", "*", "*", "*", "*", "/foo/:bar", "*", "*"},
     .inputs = {{"https://example.com/foo/x", "pathname.bar=x"},
                {"http://a.test/foo/y", "pathname.bar=y"},
                {"foo://a/foo/z", "pathname.bar=z"}}},
    {.init = UrlPatternInit{.hostname = "{:sub.}?example.com"},
     .components = Components{"*", "*", "*", "{:sub.}?example.com", "*", "*", "*", "*"},
     .inputs = {{"https://example.com/", "hostname.sub=<none>"},
                {"https://a.example.com/", "hostname.sub=a"}}},
    {.init = UrlPatternInit{.protocol = "http{s}?"},
     .components = Components{"http{s}?", "*", "*", "*", "*", "*", "*", "*"},
     .inputs = {{"http://a.test/", ""}, {"https://a.test/", ""}, {"ftp://a.test/", kNoMatch}}},
    {.init = UrlPatternInit{.protocol = "https:"},
     .components = Components{"https", "*", "*", "*", "*", "*", "*", "*"},
     .inputs = {{"https://a.test/", ""}}},
    {.init = UrlPatternInit{.search = "?q=:query"},
     .components = Components{"*", "*", "*", "*", "*", "*", "q=:query", "*"},
     .inputs = {{"https://example.com/?q=abc", "search.query=abc"},
                {"https://example.com/?q=", kNoMatch},
                {"https://example.com/?r=1", kNoMatch}}},
    {.init = UrlPatternInit{.hash = "#:section"},
     .components = Components{"*", "*", "*", "*", "*", "*", "*", ":section"},
     .inputs = {{"https://example.com/#top", "hash.section=top"}, {"https://example.com/", kNoMatch}}},
    {.init = UrlPatternInit{.port = "8080"},
     .components = Components{"*", "*", "*", "*", "8080", "*", "*", "*"},
     .inputs = {{"https://example.com:8080/", ""}, {"https://example.com/", kNoMatch}}},
    {.init = UrlPatternInit{.port = ""},
     .components = Components{"*", "*", "*", "*", "", "*", "*", "*"},
     .inputs = {{"https://example.com/", ""}, {"https://example.com:8080/", kNoMatch}}},
    {.init = UrlPatternInit{.protocol = "https", .port = "443"},
     .components = Components{"https", "*", "*", "*", "", "*", "*", "*"},
     .inputs = {{"https://example.com/", ""}}},
    {.init = UrlPatternInit{.port = "80abc"},
     .components = Components{"*", "*", "*", "*", "80", "*", "*", "*"}},
    {.init = UrlPatternInit{.port = "0080"},
     .components = Components{"*", "*", "*", "*", "80", "*", "*", "*"}},
    {.init = UrlPatternInit{.port = "abc"}, .components = kFails},
    {.init = UrlPatternInit{.protocol = "foo", .pathname = "bar baz"},
     .components = Components{"foo", "*", "*", "*", "*", "bar baz", "*", "*"},
     .inputs = {{"foo:bar baz", ""}}},
    {.init = UrlPatternInit{.protocol = "foo", .pathname = "/a\\\\b"},
     .components = Components{"foo", "*", "*", "*", "*", "/a\\\\b", "*", "*"}},
    {.init = UrlPatternInit{.pathname = "foo bar"},
     .components = Components{"*", "*", "*", "*", "*", "foo%20bar", "*", "*"}},
    {.init = UrlPatternInit{.username = "a b"},
     .components = Components{"*", "a%20b", "*", "*", "*", "*", "*", "*"}},
    {.init = UrlPatternInit{.password = "p/w"},
     .components = Components{"*", "*", "p%2Fw", "*", "*", "*", "*", "*"}},
    {.init = UrlPatternInit{.username = "ä"},
     .components = Components{"*", "%C3%A4", "*", "*", "*", "*", "*", "*"}},
    {.init = UrlPatternInit{.hostname = "foo/bar"},
     .components = Components{"*", "*", "*", "foo", "*", "*", "*", "*"}},
    {.init = UrlPatternInit{.hostname = "foo\\:bar"}, .components = kFails},
    {.init = UrlPatternInit{.hostname = "a%zz"}, .components = kFails},
    {.init = UrlPatternInit{.hostname = "EXAMPLE.com"},
     .components = Components{"*", "*", "*", "example.com", "*", "*", "*", "*"}},
    {.init = UrlPatternInit{.hostname = "\\[\\:\\:g\\]"}, .components = kFails},
    {.init = UrlPatternInit{.search = "??x"}, .components = kFails},
    {.init = UrlPatternInit{.pathname = "/:a{"}, .components = kFails},
    {.init = UrlPatternInit{.pathname = "*"},
     .components = Components{"*", "*", "*", "*", "*", "*", "*", "*"},
     .inputs = {{"https://example.com/anything", ""}}},
    {.init = UrlPatternInit{},
     .components = Components{"*", "*", "*", "*", "*", "*", "*", "*"},
     .inputs = {{"https://example.com/anything", ""}, {"foo:bar", ""}}},
};

TEST(UrlPattern, ApplicationOrigins) {
    check_cases(kApplicationOriginsCases);
}
TEST(UrlPattern, ConstructorStrings) {
    check_cases(kConstructorStringsCases);
}
TEST(UrlPattern, Canonicalization) {
    check_cases(kCanonicalizationCases);
}
TEST(UrlPattern, Wildcards) {
    check_cases(kWildcardsCases);
}
TEST(UrlPattern, NamedGroups) {
    check_cases(kNamedGroupsCases);
}
TEST(UrlPattern, OptionalAndRepeatedParts) {
    check_cases(kOptionalAndRepeatedPartsCases);
}
TEST(UrlPattern, Escaping) {
    check_cases(kEscapingCases);
}
TEST(UrlPattern, CustomRegexpGroups) {
    check_cases(kCustomRegexpGroupsCases);
}
TEST(UrlPattern, CaseSensitivity) {
    check_cases(kCaseSensitivityCases);
}
TEST(UrlPattern, ComponentDictionaries) {
    check_cases(kComponentDictionariesCases);
}

// Origin patterns of the access tables: a path, search or hash that the text
// leaves open covers everything.
TEST(UrlPattern, OriginOptionWidensEmptyPathSearchAndHash) {
    const UrlPatternOptions origin{.wildcard_empty_path_search_hash = true};
    struct Case {
        std::string_view text;
        Components standard;
        Components widened;
    };
    const std::vector<Case> cases = {
        {"https://meet.brevix.example",
         {"https", "*", "*", "meet.brevix.example", "", "*", "*", "*"},
         {"https", "*", "*", "meet.brevix.example", "", "*", "*", "*"}},
        {"https://meet.brevix.example/",
         {"https", "*", "*", "meet.brevix.example", "", "/", "*", "*"},
         {"https", "*", "*", "meet.brevix.example", "", "*", "*", "*"}},
        {"https://meet.brevix.example?",
         {"https", "*", "*", "meet.brevix.example", "", "/", "", "*"},
         {"https", "*", "*", "meet.brevix.example", "", "*", "*", "*"}},
        {"https://meet.brevix.example#",
         {"https", "*", "*", "meet.brevix.example", "", "/", "", ""},
         {"https", "*", "*", "meet.brevix.example", "", "*", "*", "*"}},
        {"http://localhost:3010/api?v=1",
         {"http", "*", "*", "localhost", "3010", "/api", "v=1", "*"},
         {"http", "*", "*", "localhost", "3010", "/api", "v=1", "*"}},
        {"foo://host",
         {"foo", "*", "*", "host", "", "*", "*", "*"},
         {"foo", "*", "*", "host", "", "*", "*", "*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto standard = UrlPattern::parse(c.text);
        const auto widened = UrlPattern::parse(c.text, origin);
        ASSERT_TRUE(standard.has_value());
        ASSERT_TRUE(widened.has_value());
        EXPECT_EQ(components_of(*standard), c.standard);
        EXPECT_EQ(components_of(*widened), c.widened);
    }

    const auto slash = UrlPattern::parse("https://meet.brevix.example/", origin);
    ASSERT_TRUE(slash.has_value());
    EXPECT_TRUE(slash->test("https://meet.brevix.example/room/42?join=1#chat"));
    EXPECT_FALSE(slash->test("https://meet.brevix.example:8443/"));
}

// What access control relies on, through the entry point it uses.
TEST(UrlPattern, AccessControlOrigins) {
    const UrlPatternOptions origin{.wildcard_empty_path_search_hash = true};
    const auto front_end = UrlPattern::parse("https://meet.brevix.example", origin);
    const auto development = UrlPattern::parse("http://localhost:3010", origin);
    ASSERT_TRUE(front_end.has_value());
    ASSERT_TRUE(development.has_value());
    const std::vector<std::pair<std::string_view, std::pair<bool, bool>>> cases = {
        {"https://meet.brevix.example", {true, false}},
        {"https://meet.brevix.example/any/path?q=1#f", {true, false}},
        {"https://meet.brevix.example:443/", {true, false}},
        {"https://MEET.brevix.example/", {true, false}},
        {"https://meet.brevix.example:8443/", {false, false}},
        {"https://www.brevix.example/", {false, false}},
        {"https://meet.brevix.example.attacker.test/", {false, false}},
        {"http://meet.brevix.example/", {false, false}},
        {"http://localhost:3010", {false, true}},
        {"http://localhost:3010/src/main.ts?t=1", {false, true}},
        {"http://localhost:3011/", {false, false}},
        {"https://localhost:3010/", {false, false}},
        {"http://localhost/", {false, false}},
        {"http://127.0.0.1:3010/", {false, false}},
        {"null", {false, false}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(front_end->test(text), expected.first);
        EXPECT_EQ(development->test(text), expected.second);
        if (const auto url = parse_url(text)) {
            EXPECT_EQ(front_end->test(*url), expected.first);
            EXPECT_EQ(development->test(*url), expected.second);
        }
    }
}

// Copies share the compiled pattern and outlive the original.
TEST(UrlPattern, CopiesMatchAfterTheOriginalIsGone) {
    std::optional<UrlPattern> copy;
    {
        const auto original = UrlPattern::parse("https://example.com/:id(\\d+)");
        ASSERT_TRUE(original.has_value());
        copy = *original;
    }
    EXPECT_TRUE(copy->test("https://example.com/42"));
    EXPECT_FALSE(copy->test("https://example.com/x"));
    EXPECT_EQ(copy->pathname(), "/:id(\\d+)");
    EXPECT_TRUE(copy->has_regexp_groups());
}

TEST(UrlPattern, HasRegexpGroupsOnlyForCustomExpressions) {
    for (const auto& [text, expected] : std::vector<std::pair<std::string_view, bool>>{
             {"https://example.com/*", false},
             {"https://example.com/:id", false},
             {"https://example.com/(.*)", false},
             {"https://example.com/:id(\\d+)", true},
             {"https://example.com:(\\d+)/", true},
         }) {
        SCOPED_TRACE(text);
        const auto pattern = UrlPattern::parse(text);
        ASSERT_TRUE(pattern.has_value());
        EXPECT_EQ(pattern->has_regexp_groups(), expected);
    }
}

TEST(UrlPattern, InputsThatAreNotUrlsMatchNothing) {
    const auto pattern = UrlPattern::parse("*://*/*");
    ASSERT_TRUE(pattern.has_value());
    EXPECT_TRUE(pattern->test("https://example.com/"));
    for (const std::string_view text :
         {"", "/relative", "example.com", "https://exa mple.com/", "http://[::1/"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(pattern->test(text));
        EXPECT_FALSE(pattern->exec(text).has_value());
    }
}

}  // namespace
}  // namespace brevix::base

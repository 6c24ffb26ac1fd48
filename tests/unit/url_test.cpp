/*
 * Checks the URL library with GoogleTest: the parser, host handling, the state-override entry
 * point, origin and scheme helpers, percent-encoding and the form-urlencoded codec. Most parser
 * coverage comes from kParseCases. parse_case parses a row's optional base and then its input
 * against that base. Two tests walk the table: one compares every accessor with the row, and the
 * other reparses each serialized href and checks that it yields an equal record. Each override row
 * parses a URL, may empty one field as Prepare says, then runs parse_url_with_override in a chosen
 * UrlState and checks the new href. The remaining tests call the free helpers directly with small
 * inline tables.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace brevix::base {
namespace {

using namespace std::string_view_literals;

// Expected values were confirmed against a browser-grade URL implementation,
// except the rows at the end, which follow the standard where that
// implementation falls behind it.
struct ParseCase {
    std::string_view input;
    // parse_case parses this string first; if that fails, it reports a test failure rather than
    // treating the row as an expected parse failure.
    const char* base = nullptr;  // nullptr: no base
    // When this is null, the remaining fields are never read. When it is set, every later field
    // must be set too, because each one is compared as a C string with EXPECT_EQ.
    const char* href = nullptr;  // nullptr: the parse fails
    // Opaque origins serialize as "null". In the table this holds for every non-special scheme and
    // for file. A blob URL takes the tuple origin of its inner http or https URL.
    const char* origin = nullptr;
    // Scheme with its trailing colon, as protocol() returns it; the raw record field holds the
    // scheme without the colon.
    const char* protocol = nullptr;
    const char* username = nullptr;
    const char* password = nullptr;
    const char* host = nullptr;
    // IPv6 hosts keep their brackets here, as "[::1]" in the IPv6 rows.
    const char* hostname = nullptr;
    const char* port = nullptr;
    const char* pathname = nullptr;
    const char* search = nullptr;
    // Same rule as search: "#" plus the fragment only when the fragment is non-empty.
    const char* hash = nullptr;
};

// clang-format off
constexpr ParseCase kParseCases[] = {
    // Special schemes, authority and default ports
    {"https://EXAMPLE.com/"sv, nullptr, "https://example.com/", "https://example.com", "https:", "", "", "example.com", "example.com", "", "/", "", ""},
    {"HTTP://ex%41mple.COM:80/a"sv, nullptr, "http://example.com/a", "http://example.com", "http:", "", "", "example.com", "example.com", "", "/a", "", ""},
    {"http://example.com:8080/"sv, nullptr, "http://example.com:8080/", "http://example.com:8080", "http:", "", "", "example.com:8080", "example.com", "8080", "/", "", ""},
    {"https://example.com:443/x"sv, nullptr, "https://example.com/x", "https://example.com", "https:", "", "", "example.com", "example.com", "", "/x", "", ""},
    {"ws://h:80/"sv, nullptr, "ws://h/", "ws://h", "ws:", "", "", "h", "h", "", "/", "", ""},
    {"wss://h:443/"sv, nullptr, "wss://h/", "wss://h", "wss:", "", "", "h", "h", "", "/", "", ""},
    {"ftp://h:21/"sv, nullptr, "ftp://h/", "ftp://h", "ftp:", "", "", "h", "h", "", "/", "", ""},
    {"ftp://h:22/"sv, nullptr, "ftp://h:22/", "ftp://h:22", "ftp:", "", "", "h:22", "h", "22", "/", "", ""},
    {"http://h:0/"sv, nullptr, "http://h:0/", "http://h:0", "http:", "", "", "h:0", "h", "0", "/", "", ""},
    {"http://h:65535/"sv, nullptr, "http://h:65535/", "http://h:65535", "http:", "", "", "h:65535", "h", "65535", "/", "", ""},
    {"http://h:65536/"sv, nullptr, nullptr},
    {"http://h:00080/"sv, nullptr, "http://h/", "http://h", "http:", "", "", "h", "h", "", "/", "", ""},
    {"http://h:/"sv, nullptr, "http://h/", "http://h", "http:", "", "", "h", "h", "", "/", "", ""},
    {"http://h:8a/"sv, nullptr, nullptr},
    {"http://h:-1/"sv, nullptr, nullptr},
    {"http:example.com/a"sv, nullptr, "http://example.com/a", "http://example.com", "http:", "", "", "example.com", "example.com", "", "/a", "", ""},
    {"http:\\\\h\\a\\b"sv, nullptr, "http://h/a/b", "http://h", "http:", "", "", "h", "h", "", "/a/b", "", ""},
    {"https:///h//x"sv, nullptr, "https://h//x", "https://h", "https:", "", "", "h", "h", "", "//x", "", ""},
    {"http://h?q"sv, nullptr, "http://h/?q", "http://h", "http:", "", "", "h", "h", "", "/", "?q", ""},
    {"http://h#f"sv, nullptr, "http://h/#f", "http://h", "http:", "", "", "h", "h", "", "/", "", "#f"},
    // Userinfo
    {"https://u:p@h/"sv, nullptr, "https://u:p@h/", "https://h", "https:", "u", "p", "h", "h", "", "/", "", ""},
    {"https://u@h/"sv, nullptr, "https://u@h/", "https://h", "https:", "u", "", "h", "h", "", "/", "", ""},
    {"https://:p@h/"sv, nullptr, "https://:p@h/", "https://h", "https:", "", "p", "h", "h", "", "/", "", ""},
    {"https://@h/"sv, nullptr, "https://h/", "https://h", "https:", "", "", "h", "h", "", "/", "", ""},
    {"https://:@h/"sv, nullptr, "https://h/", "https://h", "https:", "", "", "h", "h", "", "/", "", ""},
    {"https://a@b@c/"sv, nullptr, "https://a%40b@c/", "https://c", "https:", "a%40b", "", "c", "c", "", "/", "", ""},
    {"https://u:p:q@h/"sv, nullptr, "https://u:p%3Aq@h/", "https://h", "https:", "u", "p%3Aq", "h", "h", "", "/", "", ""},
    {"http://a b:c;d=e@h/"sv, nullptr, "http://a%20b:c%3Bd%3De@h/", "http://h", "http:", "a%20b", "c%3Bd%3De", "h", "h", "", "/", "", ""},
    {"http://\303\274:%zz@h/"sv, nullptr, "http://%C3%BC:%zz@h/", "http://h", "http:", "%C3%BC", "%zz", "h", "h", "", "/", "", ""},
    {"http://@/"sv, nullptr, nullptr},
    {"http://u@/"sv, nullptr, nullptr},
    {"http://u:p@:1/"sv, nullptr, nullptr},
    {"sc://u:p@h/"sv, nullptr, "sc://u:p@h/", "null", "sc:", "u", "p", "h", "h", "", "/", "", ""},
    {"sc://@/"sv, nullptr, nullptr},
    // IPv4
    {"http://192.168.0.1/"sv, nullptr, "http://192.168.0.1/", "http://192.168.0.1", "http:", "", "", "192.168.0.1", "192.168.0.1", "", "/", "", ""},
    {"http://0x7f.1/"sv, nullptr, "http://127.0.0.1/", "http://127.0.0.1", "http:", "", "", "127.0.0.1", "127.0.0.1", "", "/", "", ""},
    {"http://0300.0250.0.1/"sv, nullptr, "http://192.168.0.1/", "http://192.168.0.1", "http:", "", "", "192.168.0.1", "192.168.0.1", "", "/", "", ""},
    {"http://4294967295/"sv, nullptr, "http://255.255.255.255/", "http://255.255.255.255", "http:", "", "", "255.255.255.255", "255.255.255.255", "", "/", "", ""},
    {"http://4294967296/"sv, nullptr, nullptr},
    {"http://0xffffffff/"sv, nullptr, "http://255.255.255.255/", "http://255.255.255.255", "http:", "", "", "255.255.255.255", "255.255.255.255", "", "/", "", ""},
    {"http://1.2.3.256/"sv, nullptr, nullptr},
    {"http://1.2.65535/"sv, nullptr, "http://1.2.255.255/", "http://1.2.255.255", "http:", "", "", "1.2.255.255", "1.2.255.255", "", "/", "", ""},
    {"http://1.2.65536/"sv, nullptr, nullptr},
    {"http://1.16777215/"sv, nullptr, "http://1.255.255.255/", "http://1.255.255.255", "http:", "", "", "1.255.255.255", "1.255.255.255", "", "/", "", ""},
    {"http://1.2.3.4./"sv, nullptr, "http://1.2.3.4/", "http://1.2.3.4", "http:", "", "", "1.2.3.4", "1.2.3.4", "", "/", "", ""},
    {"http://1.2.3.4../"sv, nullptr, "http://1.2.3.4../", "http://1.2.3.4..", "http:", "", "", "1.2.3.4..", "1.2.3.4..", "", "/", "", ""},
    {"http://1.2.3.09/"sv, nullptr, nullptr},
    {"http://1.2.3.4.5/"sv, nullptr, nullptr},
    {"http://foo.09/"sv, nullptr, nullptr},
    {"http://foo.1/"sv, nullptr, nullptr},
    {"http://foo.0x/"sv, nullptr, nullptr},
    {"http://1.foo/"sv, nullptr, "http://1.foo/", "http://1.foo", "http:", "", "", "1.foo", "1.foo", "", "/", "", ""},
    {"http://0x/"sv, nullptr, "http://0.0.0.0/", "http://0.0.0.0", "http:", "", "", "0.0.0.0", "0.0.0.0", "", "/", "", ""},
    {"http://00/"sv, nullptr, "http://0.0.0.0/", "http://0.0.0.0", "http:", "", "", "0.0.0.0", "0.0.0.0", "", "/", "", ""},
    {"http://09.com/"sv, nullptr, "http://09.com/", "http://09.com", "http:", "", "", "09.com", "09.com", "", "/", "", ""},
    {"http://%30x7f.1/"sv, nullptr, "http://127.0.0.1/", "http://127.0.0.1", "http:", "", "", "127.0.0.1", "127.0.0.1", "", "/", "", ""},
    {"http://\357\274\220\357\274\270\357\275\203\357\274\220\357\274\216\357\274\220\357\274\222\357\274\225\357\274\220\357\274\216\357\274\220\357\274\221/"sv, nullptr, "http://192.168.0.1/", "http://192.168.0.1", "http:", "", "", "192.168.0.1", "192.168.0.1", "", "/", "", ""},
    {"sc://1.2.3.4.5/"sv, nullptr, "sc://1.2.3.4.5/", "null", "sc:", "", "", "1.2.3.4.5", "1.2.3.4.5", "", "/", "", ""},
    {"http://1..2/"sv, nullptr, nullptr},
    // IPv6
    {"http://[::]/"sv, nullptr, "http://[::]/", "http://[::]", "http:", "", "", "[::]", "[::]", "", "/", "", ""},
    {"http://[::1]:8080/"sv, nullptr, "http://[::1]:8080/", "http://[::1]:8080", "http:", "", "", "[::1]:8080", "[::1]", "8080", "/", "", ""},
    {"http://[1:2:3:4:5:6:7:8]/"sv, nullptr, "http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]", "http:", "", "", "[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6:7:8]", "", "/", "", ""},
    {"http://[ABCD::EF]/"sv, nullptr, "http://[abcd::ef]/", "http://[abcd::ef]", "http:", "", "", "[abcd::ef]", "[abcd::ef]", "", "/", "", ""},
    {"http://[0:0:0:1:0:0:0:0]/"sv, nullptr, "http://[0:0:0:1::]/", "http://[0:0:0:1::]", "http:", "", "", "[0:0:0:1::]", "[0:0:0:1::]", "", "/", "", ""},
    {"http://[1:0:0:2:0:0:0:3]/"sv, nullptr, "http://[1:0:0:2::3]/", "http://[1:0:0:2::3]", "http:", "", "", "[1:0:0:2::3]", "[1:0:0:2::3]", "", "/", "", ""},
    {"http://[1:0:0:2::3:0]/"sv, nullptr, "http://[1::2:0:0:3:0]/", "http://[1::2:0:0:3:0]", "http:", "", "", "[1::2:0:0:3:0]", "[1::2:0:0:3:0]", "", "/", "", ""},
    {"http://[1::]/"sv, nullptr, "http://[1::]/", "http://[1::]", "http:", "", "", "[1::]", "[1::]", "", "/", "", ""},
    {"http://[::ffff:192.168.0.1]/"sv, nullptr, "http://[::ffff:c0a8:1]/", "http://[::ffff:c0a8:1]", "http:", "", "", "[::ffff:c0a8:1]", "[::ffff:c0a8:1]", "", "/", "", ""},
    {"http://[1:2:3:4:5:6:1.2.3.4]/"sv, nullptr, "http://[1:2:3:4:5:6:102:304]/", "http://[1:2:3:4:5:6:102:304]", "http:", "", "", "[1:2:3:4:5:6:102:304]", "[1:2:3:4:5:6:102:304]", "", "/", "", ""},
    {"http://[::1.2.3.4]/"sv, nullptr, "http://[::102:304]/", "http://[::102:304]", "http:", "", "", "[::102:304]", "[::102:304]", "", "/", "", ""},
    {"http://[1:2:3:4:5:6:7:8:9]/"sv, nullptr, nullptr},
    {"http://[1::2::3]/"sv, nullptr, nullptr},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/"sv, nullptr, nullptr},
    {"http://[::1.2.3]/"sv, nullptr, nullptr},
    {"http://[::1.2.3.4.5]/"sv, nullptr, nullptr},
    {"http://[::1.2.3.256]/"sv, nullptr, nullptr},
    {"http://[::01.2.3.4]/"sv, nullptr, nullptr},
    {"http://[::12345]/"sv, nullptr, nullptr},
    {"http://[:1]/"sv, nullptr, nullptr},
    {"http://[1:]/"sv, nullptr, nullptr},
    {"http://[::1/"sv, nullptr, nullptr},
    {"http://::1]/"sv, nullptr, nullptr},
    {"http://[::1]x/"sv, nullptr, nullptr},
    {"sc://[::1]/"sv, nullptr, "sc://[::1]/", "null", "sc:", "", "", "[::1]", "[::1]", "", "/", "", ""},
    {"sc://[v1.x]/"sv, nullptr, nullptr},
    {"http://[0:0:0:0:0:ffff:7f00:1]/"sv, nullptr, "http://[::ffff:7f00:1]/", "http://[::ffff:7f00:1]", "http:", "", "", "[::ffff:7f00:1]", "[::ffff:7f00:1]", "", "/", "", ""},
    // Domains and opaque hosts
    {"http://EXAMPLE.COM./"sv, nullptr, "http://example.com./", "http://example.com.", "http:", "", "", "example.com.", "example.com.", "", "/", "", ""},
    {"http://a_b-c.d/"sv, nullptr, "http://a_b-c.d/", "http://a_b-c.d", "http:", "", "", "a_b-c.d", "a_b-c.d", "", "/", "", ""},
    {"http://a<b/"sv, nullptr, nullptr},
    {"http://a^b/"sv, nullptr, nullptr},
    {"http://a|b/"sv, nullptr, nullptr},
    {"http://a%25b/"sv, nullptr, nullptr},
    {"http://%zz/"sv, nullptr, nullptr},
    {"http://a%20b/"sv, nullptr, nullptr},
    {"http://a%00b/"sv, nullptr, nullptr},
    {"http://%2E/"sv, nullptr, "http://./", "http://.", "http:", "", "", ".", ".", "", "/", "", ""},
    {"http://a..b/"sv, nullptr, "http://a..b/", "http://a..b", "http:", "", "", "a..b", "a..b", "", "/", "", ""},
    {"http://xn--ida/"sv, nullptr, "http://xn--ida/", "http://xn--ida", "http:", "", "", "xn--ida", "xn--ida", "", "/", "", ""},
    {"http://XN--IDA.com/"sv, nullptr, "http://xn--ida.com/", "http://xn--ida.com", "http:", "", "", "xn--ida.com", "xn--ida.com", "", "/", "", ""},
    {"http://xn--a/"sv, nullptr, nullptr},
    {"http://xn--/"sv, nullptr, nullptr},
    {"http://a.xn--n3h/"sv, nullptr, "http://a.xn--n3h/", "http://a.xn--n3h", "http:", "", "", "a.xn--n3h", "a.xn--n3h", "", "/", "", ""},
    {"sc://a%b/"sv, nullptr, "sc://a%b/", "null", "sc:", "", "", "a%b", "a%b", "", "/", "", ""},
    {"sc://a^b/"sv, nullptr, nullptr},
    {"sc://a b/"sv, nullptr, nullptr},
    {"sc://A.B/"sv, nullptr, "sc://A.B/", "null", "sc:", "", "", "A.B", "A.B", "", "/", "", ""},
    {"sc://\303\261/"sv, nullptr, "sc://%C3%B1/", "null", "sc:", "", "", "%C3%B1", "%C3%B1", "", "/", "", ""},
    {"sc://%C3%B1/"sv, nullptr, "sc://%C3%B1/", "null", "sc:", "", "", "%C3%B1", "%C3%B1", "", "/", "", ""},
    {"sc://h:1/"sv, nullptr, "sc://h:1/", "null", "sc:", "", "", "h:1", "h", "1", "/", "", ""},
    {"sc://h:/"sv, nullptr, "sc://h/", "null", "sc:", "", "", "h", "h", "", "/", "", ""},
    {"sc:///p"sv, nullptr, "sc:///p", "null", "sc:", "", "", "", "", "", "/p", "", ""},
    {"sc://"sv, nullptr, "sc://", "null", "sc:", "", "", "", "", "", "", "", ""},
    {"sc://h"sv, nullptr, "sc://h", "null", "sc:", "", "", "h", "h", "", "", "", ""},
    {"sc://[::1]:99"sv, nullptr, "sc://[::1]:99", "null", "sc:", "", "", "[::1]:99", "[::1]", "99", "", "", ""},
    // Paths
    {"http://h/a/./b/../c"sv, nullptr, "http://h/a/c", "http://h", "http:", "", "", "h", "h", "", "/a/c", "", ""},
    {"http://h/a/%2e/b/%2E%2e/c"sv, nullptr, "http://h/a/c", "http://h", "http:", "", "", "h", "h", "", "/a/c", "", ""},
    {"http://h/a/.%2e/b"sv, nullptr, "http://h/b", "http://h", "http:", "", "", "h", "h", "", "/b", "", ""},
    {"http://h/a/%2e./b"sv, nullptr, "http://h/b", "http://h", "http:", "", "", "h", "h", "", "/b", "", ""},
    {"http://h/.."sv, nullptr, "http://h/", "http://h", "http:", "", "", "h", "h", "", "/", "", ""},
    {"http://h/a/.."sv, nullptr, "http://h/", "http://h", "http:", "", "", "h", "h", "", "/", "", ""},
    {"http://h/a/../../.."sv, nullptr, "http://h/", "http://h", "http:", "", "", "h", "h", "", "/", "", ""},
    {"http://h/a\\b\\..\\c"sv, nullptr, "http://h/a/c", "http://h", "http:", "", "", "h", "h", "", "/a/c", "", ""},
    {"http://h/a b\"<>`{}|^"sv, nullptr, "http://h/a%20b%22%3C%3E%60%7B%7D|^", "http://h", "http:", "", "", "h", "h", "", "/a%20b%22%3C%3E%60%7B%7D|^", "", ""},
    {"http://h/%zz/%41"sv, nullptr, "http://h/%zz/%41", "http://h", "http:", "", "", "h", "h", "", "/%zz/%41", "", ""},
    {"http://h/\303\251\342\202\254\360\237\230\200"sv, nullptr, "http://h/%C3%A9%E2%82%AC%F0%9F%98%80", "http://h", "http:", "", "", "h", "h", "", "/%C3%A9%E2%82%AC%F0%9F%98%80", "", ""},
    {"http://h/a?b?c"sv, nullptr, "http://h/a?b?c", "http://h", "http:", "", "", "h", "h", "", "/a", "?b?c", ""},
    {"sc://h/a\\b"sv, nullptr, "sc://h/a\\b", "null", "sc:", "", "", "h", "h", "", "/a\\b", "", ""},
    {"sc://h/a/../b"sv, nullptr, "sc://h/b", "null", "sc:", "", "", "h", "h", "", "/b", "", ""},
    {"sc:/.//x"sv, nullptr, "sc:/.//x", "null", "sc:", "", "", "", "", "", "//x", "", ""},
    {"sc:/a/..//b"sv, nullptr, "sc:/.//b", "null", "sc:", "", "", "", "", "", "//b", "", ""},
    {"sc:/..//b"sv, nullptr, "sc:/.//b", "null", "sc:", "", "", "", "", "", "//b", "", ""},
    {"web+demo:/.//not-a-host/"sv, nullptr, "web+demo:/.//not-a-host/", "null", "web+demo:", "", "", "", "", "", "//not-a-host/", "", ""},
    {"http://h/%2e%2"sv, nullptr, "http://h/%2e%2", "http://h", "http:", "", "", "h", "h", "", "/%2e%2", "", ""},
    {"http://h/.%2e%2f.."sv, nullptr, "http://h/.%2e%2f..", "http://h", "http:", "", "", "h", "h", "", "/.%2e%2f..", "", ""},
    // Query and fragment
    {"http://h/?a b\"#<>'"sv, nullptr, "http://h/?a%20b%22#%3C%3E'", "http://h", "http:", "", "", "h", "h", "", "/", "?a%20b%22", "#%3C%3E'"},
    {"sc://h/?a b\"<>'"sv, nullptr, "sc://h/?a%20b%22%3C%3E'", "null", "sc:", "", "", "h", "h", "", "/", "?a%20b%22%3C%3E'", ""},
    {"http://h/?\303\251=%zz"sv, nullptr, "http://h/?%C3%A9=%zz", "http://h", "http:", "", "", "h", "h", "", "/", "?%C3%A9=%zz", ""},
    {"http://h/#a b\"<>`#"sv, nullptr, "http://h/#a%20b%22%3C%3E%60#", "http://h", "http:", "", "", "h", "h", "", "/", "", "#a%20b%22%3C%3E%60#"},
    {"http://h/?"sv, nullptr, "http://h/?", "http://h", "http:", "", "", "h", "h", "", "/", "", ""},
    {"http://h/#"sv, nullptr, "http://h/#", "http://h", "http:", "", "", "h", "h", "", "/", "", ""},
    {"http://h/?#"sv, nullptr, "http://h/?#", "http://h", "http:", "", "", "h", "h", "", "/", "", ""},
    {"sc:x?y#z"sv, nullptr, "sc:x?y#z", "null", "sc:", "", "", "", "", "", "x", "?y", "#z"},
    {"http://h/#\303\251"sv, nullptr, "http://h/#%C3%A9", "http://h", "http:", "", "", "h", "h", "", "/", "", "#%C3%A9"},
    // Opaque paths
    {"data:text/plain,a b"sv, nullptr, "data:text/plain,a b", "null", "data:", "", "", "", "", "", "text/plain,a b", "", ""},
    {"javascript:alert(1)"sv, nullptr, "javascript:alert(1)", "null", "javascript:", "", "", "", "", "", "alert(1)", "", ""},
    {"mailto:a@b.c"sv, nullptr, "mailto:a@b.c", "null", "mailto:", "", "", "", "", "", "a@b.c", "", ""},
    {"sc:a\001b\177"sv, nullptr, "sc:a%01b%7F", "null", "sc:", "", "", "", "", "", "a%01b%7F", "", ""},
    {"sc:\303\251"sv, nullptr, "sc:%C3%A9", "null", "sc:", "", "", "", "", "", "%C3%A9", "", ""},
    {"about:blank"sv, nullptr, "about:blank", "null", "about:", "", "", "", "", "", "blank", "", ""},
    {"blob:https://a:8/x"sv, nullptr, "blob:https://a:8/x", "https://a:8", "blob:", "", "", "", "", "", "https://a:8/x", "", ""},
    {"blob:ftp://a/x"sv, nullptr, "blob:ftp://a/x", "null", "blob:", "", "", "", "", "", "ftp://a/x", "", ""},
    {"blob:file:///x"sv, nullptr, "blob:file:///x", "null", "blob:", "", "", "", "", "", "file:///x", "", ""},
    {"blob:invalid"sv, nullptr, "blob:invalid", "null", "blob:", "", "", "", "", "", "invalid", "", ""},
    // Relative references
    {"g:h"sv, "http://a/b/c/d;p?q", "g:h", "null", "g:", "", "", "", "", "", "h", "", ""},
    {"g"sv, "http://a/b/c/d;p?q", "http://a/b/c/g", "http://a", "http:", "", "", "a", "a", "", "/b/c/g", "", ""},
    {"./g"sv, "http://a/b/c/d;p?q", "http://a/b/c/g", "http://a", "http:", "", "", "a", "a", "", "/b/c/g", "", ""},
    {"g/"sv, "http://a/b/c/d;p?q", "http://a/b/c/g/", "http://a", "http:", "", "", "a", "a", "", "/b/c/g/", "", ""},
    {"/g"sv, "http://a/b/c/d;p?q", "http://a/g", "http://a", "http:", "", "", "a", "a", "", "/g", "", ""},
    {"//g"sv, "http://a/b/c/d;p?q", "http://g/", "http://g", "http:", "", "", "g", "g", "", "/", "", ""},
    {"?y"sv, "http://a/b/c/d;p?q", "http://a/b/c/d;p?y", "http://a", "http:", "", "", "a", "a", "", "/b/c/d;p", "?y", ""},
    {"g?y"sv, "http://a/b/c/d;p?q", "http://a/b/c/g?y", "http://a", "http:", "", "", "a", "a", "", "/b/c/g", "?y", ""},
    {"#s"sv, "http://a/b/c/d;p?q", "http://a/b/c/d;p?q#s", "http://a", "http:", "", "", "a", "a", "", "/b/c/d;p", "?q", "#s"},
    {"g#s"sv, "http://a/b/c/d;p?q", "http://a/b/c/g#s", "http://a", "http:", "", "", "a", "a", "", "/b/c/g", "", "#s"},
    {"g?y#s"sv, "http://a/b/c/d;p?q", "http://a/b/c/g?y#s", "http://a", "http:", "", "", "a", "a", "", "/b/c/g", "?y", "#s"},
    {";x"sv, "http://a/b/c/d;p?q", "http://a/b/c/;x", "http://a", "http:", "", "", "a", "a", "", "/b/c/;x", "", ""},
    {"g;x"sv, "http://a/b/c/d;p?q", "http://a/b/c/g;x", "http://a", "http:", "", "", "a", "a", "", "/b/c/g;x", "", ""},
    {"g;x?y#s"sv, "http://a/b/c/d;p?q", "http://a/b/c/g;x?y#s", "http://a", "http:", "", "", "a", "a", "", "/b/c/g;x", "?y", "#s"},
    {""sv, "http://a/b/c/d;p?q", "http://a/b/c/d;p?q", "http://a", "http:", "", "", "a", "a", "", "/b/c/d;p", "?q", ""},
    {"."sv, "http://a/b/c/d;p?q", "http://a/b/c/", "http://a", "http:", "", "", "a", "a", "", "/b/c/", "", ""},
    {"./"sv, "http://a/b/c/d;p?q", "http://a/b/c/", "http://a", "http:", "", "", "a", "a", "", "/b/c/", "", ""},
    {".."sv, "http://a/b/c/d;p?q", "http://a/b/", "http://a", "http:", "", "", "a", "a", "", "/b/", "", ""},
    {"../"sv, "http://a/b/c/d;p?q", "http://a/b/", "http://a", "http:", "", "", "a", "a", "", "/b/", "", ""},
    {"../g"sv, "http://a/b/c/d;p?q", "http://a/b/g", "http://a", "http:", "", "", "a", "a", "", "/b/g", "", ""},
    {"../.."sv, "http://a/b/c/d;p?q", "http://a/", "http://a", "http:", "", "", "a", "a", "", "/", "", ""},
    {"../../"sv, "http://a/b/c/d;p?q", "http://a/", "http://a", "http:", "", "", "a", "a", "", "/", "", ""},
    {"../../g"sv, "http://a/b/c/d;p?q", "http://a/g", "http://a", "http:", "", "", "a", "a", "", "/g", "", ""},
    {"../../../g"sv, "http://a/b/c/d;p?q", "http://a/g", "http://a", "http:", "", "", "a", "a", "", "/g", "", ""},
    {"../../../../g"sv, "http://a/b/c/d;p?q", "http://a/g", "http://a", "http:", "", "", "a", "a", "", "/g", "", ""},
    {"/./g"sv, "http://a/b/c/d;p?q", "http://a/g", "http://a", "http:", "", "", "a", "a", "", "/g", "", ""},
    {"/../g"sv, "http://a/b/c/d;p?q", "http://a/g", "http://a", "http:", "", "", "a", "a", "", "/g", "", ""},
    {"g."sv, "http://a/b/c/d;p?q", "http://a/b/c/g.", "http://a", "http:", "", "", "a", "a", "", "/b/c/g.", "", ""},
    {".g"sv, "http://a/b/c/d;p?q", "http://a/b/c/.g", "http://a", "http:", "", "", "a", "a", "", "/b/c/.g", "", ""},
    {"g.."sv, "http://a/b/c/d;p?q", "http://a/b/c/g..", "http://a", "http:", "", "", "a", "a", "", "/b/c/g..", "", ""},
    {"..g"sv, "http://a/b/c/d;p?q", "http://a/b/c/..g", "http://a", "http:", "", "", "a", "a", "", "/b/c/..g", "", ""},
    {"./../g"sv, "http://a/b/c/d;p?q", "http://a/b/g", "http://a", "http:", "", "", "a", "a", "", "/b/g", "", ""},
    {"./g/."sv, "http://a/b/c/d;p?q", "http://a/b/c/g/", "http://a", "http:", "", "", "a", "a", "", "/b/c/g/", "", ""},
    {"g/./h"sv, "http://a/b/c/d;p?q", "http://a/b/c/g/h", "http://a", "http:", "", "", "a", "a", "", "/b/c/g/h", "", ""},
    {"g/../h"sv, "http://a/b/c/d;p?q", "http://a/b/c/h", "http://a", "http:", "", "", "a", "a", "", "/b/c/h", "", ""},
    {"g;x=1/./y"sv, "http://a/b/c/d;p?q", "http://a/b/c/g;x=1/y", "http://a", "http:", "", "", "a", "a", "", "/b/c/g;x=1/y", "", ""},
    {"g;x=1/../y"sv, "http://a/b/c/d;p?q", "http://a/b/c/y", "http://a", "http:", "", "", "a", "a", "", "/b/c/y", "", ""},
    {"http:g"sv, "http://a/b/c/d;p?q", "http://a/b/c/g", "http://a", "http:", "", "", "a", "a", "", "/b/c/g", "", ""},
    {"http:/g"sv, "http://a/b/c/d;p?q", "http://a/g", "http://a", "http:", "", "", "a", "a", "", "/g", "", ""},
    {"\\\\x\\y"sv, "http://a/b/c/d;p?q", "http://x/y", "http://x", "http:", "", "", "x", "x", "", "/y", "", ""},
    {"/\\x"sv, "http://a/b/c/d;p?q", "http://x/", "http://x", "http:", "", "", "x", "x", "", "/", "", ""},
    {"https:g"sv, "http://a/b/c/d;p?q", "https://g/", "https://g", "https:", "", "", "g", "g", "", "/", "", ""},
    {"sc:g"sv, "http://a/b/c/d;p?q", "sc:g", "null", "sc:", "", "", "", "", "", "g", "", ""},
    // Relative against non-special and opaque bases
    {"x"sv, "sc://h/p/q", "sc://h/p/x", "null", "sc:", "", "", "h", "h", "", "/p/x", "", ""},
    {"../x"sv, "sc://h/p/q", "sc://h/x", "null", "sc:", "", "", "h", "h", "", "/x", "", ""},
    {"//o/x"sv, "sc://h/p/q", "sc://o/x", "null", "sc:", "", "", "o", "o", "", "/x", "", ""},
    {"/x"sv, "sc://h/p/q", "sc://h/x", "null", "sc:", "", "", "h", "h", "", "/x", "", ""},
    {"?q"sv, "sc://h/p/q", "sc://h/p/q?q", "null", "sc:", "", "", "h", "h", "", "/p/q", "?q", ""},
    {"\\x"sv, "sc://h/p/q", "sc://h/p/\\x", "null", "sc:", "", "", "h", "h", "", "/p/\\x", "", ""},
    {"#f"sv, "sc:opaque", "sc:opaque#f", "null", "sc:", "", "", "", "", "", "opaque", "", "#f"},
    {"x"sv, "sc:opaque", nullptr},
    {"?q"sv, "sc:opaque", nullptr},
    {""sv, "sc:opaque", nullptr},
    {"x"sv, "sc:/p/q", "sc:/p/x", "null", "sc:", "", "", "", "", "", "/p/x", "", ""},
    {"//h"sv, "sc:/p/q", "sc://h", "null", "sc:", "", "", "h", "h", "", "", "", ""},
    // File URLs
    {"file:///C:/a/../.."sv, nullptr, "file:///C:/", "null", "file:", "", "", "", "", "", "/C:/", "", ""},
    {"file:///C|/x"sv, nullptr, "file:///C:/x", "null", "file:", "", "", "", "", "", "/C:/x", "", ""},
    {"file://C|/x"sv, nullptr, "file:///C:/x", "null", "file:", "", "", "", "", "", "/C:/x", "", ""},
    {"file:c:\\foo\\bar"sv, nullptr, "file:///c:/foo/bar", "null", "file:", "", "", "", "", "", "/c:/foo/bar", "", ""},
    {"file://host/share/x"sv, nullptr, "file://host/share/x", "null", "file:", "", "", "host", "host", "", "/share/x", "", ""},
    {"file://localhost/x"sv, nullptr, "file:///x", "null", "file:", "", "", "", "", "", "/x", "", ""},
    {"file://LOCALHOST/x"sv, nullptr, "file:///x", "null", "file:", "", "", "", "", "", "/x", "", ""},
    {"file:/x"sv, nullptr, "file:///x", "null", "file:", "", "", "", "", "", "/x", "", ""},
    {"file:x"sv, nullptr, "file:///x", "null", "file:", "", "", "", "", "", "/x", "", ""},
    {"file:"sv, nullptr, "file:///", "null", "file:", "", "", "", "", "", "/", "", ""},
    {"file://"sv, nullptr, "file:///", "null", "file:", "", "", "", "", "", "/", "", ""},
    {"file://[::1]/x"sv, nullptr, "file://[::1]/x", "null", "file:", "", "", "[::1]", "[::1]", "", "/x", "", ""},
    {"file://1.2.3.4.5/"sv, nullptr, nullptr},
    {"file://h/c|/x"sv, nullptr, "file://h/c:/x", "null", "file:", "", "", "h", "h", "", "/c:/x", "", ""},
    {"file:///C:/.."sv, nullptr, "file:///C:/", "null", "file:", "", "", "", "", "", "/C:/", "", ""},
    {"file:///C:/../.."sv, nullptr, "file:///C:/", "null", "file:", "", "", "", "", "", "/C:/", "", ""},
    {"file:///c%3A/x"sv, nullptr, "file:///c%3A/x", "null", "file:", "", "", "", "", "", "/c%3A/x", "", ""},
    {"file:?q"sv, nullptr, "file:///?q", "null", "file:", "", "", "", "", "", "/", "?q", ""},
    {"file:#f"sv, nullptr, "file:///#f", "null", "file:", "", "", "", "", "", "/", "", "#f"},
    {"FILE:///x"sv, nullptr, "file:///x", "null", "file:", "", "", "", "", "", "/x", "", ""},
    {"file:////x"sv, nullptr, "file:////x", "null", "file:", "", "", "", "", "", "//x", "", ""},
    {"file://u@h/x"sv, nullptr, nullptr},
    {"/x"sv, "file:///C:/a/b", "file:///C:/x", "null", "file:", "", "", "", "", "", "/C:/x", "", ""},
    {"..\\..\\..\\y"sv, "file:///C:/a/b", "file:///C:/y", "null", "file:", "", "", "", "", "", "/C:/y", "", ""},
    {"x"sv, "file:///C:/a/b", "file:///C:/a/x", "null", "file:", "", "", "", "", "", "/C:/a/x", "", ""},
    {""sv, "file:///C:/a/b", "file:///C:/a/b", "null", "file:", "", "", "", "", "", "/C:/a/b", "", ""},
    {"?q"sv, "file:///C:/a/b", "file:///C:/a/b?q", "null", "file:", "", "", "", "", "", "/C:/a/b", "?q", ""},
    {"#f"sv, "file:///C:/a/b", "file:///C:/a/b#f", "null", "file:", "", "", "", "", "", "/C:/a/b", "", "#f"},
    {"//h/x"sv, "file:///C:/a/b", "file://h/x", "null", "file:", "", "", "h", "h", "", "/x", "", ""},
    {"D|/x"sv, "file:///C:/a/b", "file:///D:/x", "null", "file:", "", "", "", "", "", "/D:/x", "", ""},
    {"file:y"sv, "file:///C:/a/b", "file:///C:/a/y", "null", "file:", "", "", "", "", "", "/C:/a/y", "", ""},
    {"/D:/x"sv, "file:///C:/a/b", "file:///D:/x", "null", "file:", "", "", "", "", "", "/D:/x", "", ""},
    {"///x"sv, "file:///C:/a/b", "file:///x", "null", "file:", "", "", "", "", "", "/x", "", ""},
    {"\\\\h\\x"sv, "file:///C:/a/b", "file://h/x", "null", "file:", "", "", "h", "h", "", "/x", "", ""},
    {".."sv, "file:///C:/a/b", "file:///C:/", "null", "file:", "", "", "", "", "", "/C:/", "", ""},
    {"C|"sv, "file:///C:/a/b", "file:///C:", "null", "file:", "", "", "", "", "", "/C:", "", ""},
    {"/x"sv, "file://host/a/b", "file://host/x", "null", "file:", "", "", "host", "host", "", "/x", "", ""},
    {"c:/x"sv, "file://host/a/b", "c:/x", "null", "c:", "", "", "", "", "", "/x", "", ""},
    {"//h2/x"sv, "file://host/a/b", "file://h2/x", "null", "file:", "", "", "h2", "h2", "", "/x", "", ""},
    {""sv, "file://host/a/b", "file://host/a/b", "null", "file:", "", "", "host", "host", "", "/a/b", "", ""},
    // Whitespace, controls and failures
    {" \011 http://ex\012ample.com/a\011b \015\012"sv, nullptr, "http://example.com/ab", "http://example.com", "http:", "", "", "example.com", "example.com", "", "/ab", "", ""},
    {"\000\037http://h/\000"sv, nullptr, "http://h/", "http://h", "http:", "", "", "h", "h", "", "/", "", ""},
    {"http://h/a\001b"sv, nullptr, "http://h/a%01b", "http://h", "http:", "", "", "h", "h", "", "/a%01b", "", ""},
    {""sv, nullptr, nullptr},
    {"http://"sv, nullptr, nullptr},
    {"http:///"sv, nullptr, nullptr},
    {"://x"sv, nullptr, nullptr},
    {"1http://x"sv, nullptr, nullptr},
    {"http://a:b@/"sv, nullptr, nullptr},
    {"http://\000h/"sv, nullptr, nullptr},
    {"h"sv, nullptr, nullptr},
    {"http://h\\"sv, nullptr, "http://h/", "http://h", "http:", "", "", "h", "h", "", "/", "", ""},
    {"ws:"sv, nullptr, nullptr},
    {"ht%74p://h/"sv, nullptr, nullptr},
    {"a+b.c-d:x"sv, nullptr, "a+b.c-d:x", "null", "a+b.c-d:", "", "", "", "", "", "x", "", ""},
    // Dot segments that empty a path still leave one empty segment
    {"sc://h/.."sv, nullptr, "sc://h/", "null", "sc:", "", "", "h", "h", "", "/", "", ""},
    {"sc:/.."sv, nullptr, "sc:/", "null", "sc:", "", "", "", "", "", "/", "", ""},
    {"sc://h/%2e.?x"sv, nullptr, "sc://h/?x", "null", "sc:", "", "", "h", "h", "", "/", "?x", ""},
    {"file:///u:x/.."sv, nullptr, "file:///", "null", "file:", "", "", "", "", "", "/", "", ""},
    // A-labels must decode to something non-ASCII
    {"http://xn--ascii-/"sv, nullptr, nullptr},
    {"http://xn--xn--ida-/"sv, nullptr, nullptr},
    // Invalid UTF-8 reads as U+FFFD
    {"http://h/\377?\303#\342\202"sv, nullptr, "http://h/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD", "http://h", "http:", "", "", "h", "h", "", "/%EF%BF%BD", "?%EF%BF%BD", "#%EF%BF%BD"},
    {"sc://\360\200/"sv, nullptr, "sc://%EF%BF%BD%EF%BF%BD/", "null", "sc:", "", "", "%EF%BF%BD%EF%BF%BD", "%EF%BF%BD%EF%BF%BD", "", "/", "", ""},
};
// clang-format on

std::optional<Url> parse_case(const ParseCase& c) {
    // Holds the parsed base for the length of the second call, so the pointer handed to parse_url
    // at the end stays valid.
    std::optional<Url> base;
    if (c.base != nullptr) {
        base = parse_url(c.base);
        // A base that fails to parse is a table mistake. ADD_FAILURE marks the test failed but
        // keeps looping, and the nullopt return makes the caller's own checks fail or pass as the
        // row expects.
        if (!base) {
            ADD_FAILURE() << "base does not parse: " << c.base;
            return std::nullopt;
        }
    }
    // &*base points into the local optional. A null pointer asks for an absolute parse, so rows
    // without a base fail on any relative input such as "h".
    return parse_url(c.input, base ? &*base : nullptr);
}

// Checks each parse row through the public accessors. A failure in one row is reported with that
// row's input and base.
TEST(UrlParse, MatchesTable) {
    for (const auto& c : kParseCases) {
        // The trace is attached to every failure raised in this iteration. The input is streamed
        // as a string_view, so its control bytes and NULs are printed as they are.
        SCOPED_TRACE(testing::Message() << "input: " << c.input << "  base: " << (c.base ? c.base : "none"));
        const auto url = parse_case(c);
        // A null href marks an expected failure, and none of the other fields are checked.
        if (c.href == nullptr) {
            // GoogleTest evaluates the streamed message only when the expectation fails, so href()
            // is called only when a value unexpectedly exists.
            EXPECT_FALSE(url) << "parsed as " << url->href();
            continue;
        }
        // ASSERT_TRUE leaves the whole test on failure, so one row that parses when it shouldn't
        // hides the rows after it.
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(url->origin(), c.origin);
        EXPECT_EQ(url->protocol(), c.protocol);
        // username and password are compared as raw record fields, still percent-encoded. For
        // example "a b" is stored as "a%20b" and "a@b" as "a%40b".
        EXPECT_EQ(url->username, c.username);
        EXPECT_EQ(url->password, c.password);
        EXPECT_EQ(url->host_and_port(), c.host);
        EXPECT_EQ(url->hostname(), c.hostname);
        // port_string() gives the text form. The record's own port field is a number, as the
        // ExposesTheRecordFields test shows.
        EXPECT_EQ(url->port_string(), c.port);
        EXPECT_EQ(url->pathname(), c.pathname);
        EXPECT_EQ(url->search(), c.search);
        // An empty fragment and a missing one both compare equal to "" here; the following test
        // tells them apart through href.
        EXPECT_EQ(url->hash(), c.hash);
    }
}

// Checks that serialization is stable. Every href the parser produces must reparse, with no base,
// to a record equal to the first one.
TEST(UrlParse, SerializationReadsBackAsTheSameRecord) {
    for (const auto& c : kParseCases) {
        // Rows that are meant to fail have no href to reparse.
        if (c.href == nullptr) {
            continue;
        }
        // The trace shows the expected href, which is also the text being reparsed when the first
        // parse matched it.
        SCOPED_TRACE(c.href);
        const auto url = parse_case(c);
        ASSERT_TRUE(url);
        // No base is passed, so the serialization must be absolute and complete on its own. For
        // example "sc:/a/..//b" serializes as "sc:/.//b", and the "/." prefix stops the leading
        // empty segment from reading back as a "//" host.
        const auto again = parse_url(url->href());
        ASSERT_TRUE(again);
        // Whole-record equality also covers fields the accessors merge, such as an empty query
        // versus an absent one.
        EXPECT_EQ(*again, *url);
    }
}

// Reads the record's fields directly instead of through the serializing accessors.
TEST(UrlParse, ExposesTheRecordFields) {
    const auto url = parse_url("https://u:p@[::1]:8443/a/b?q#f");
    ASSERT_TRUE(url);
    // The stored scheme has no trailing colon, unlike protocol().
    EXPECT_EQ(url->scheme, "https");
    // The host is stored in its serialized form, brackets included for IPv6.
    EXPECT_EQ(url->host, "[::1]");
    // Kept as a number because 8443 is not the https default; a default port would leave this
    // empty.
    EXPECT_EQ(url->port, 8443);
    // Hierarchical paths are stored as a vector of segments without slashes; pathname() joins them
    // back with "/".
    EXPECT_EQ(url->path, (std::vector<std::string>{"a", "b"}));
    // has_opaque_path chooses between path and opaque_path. Here it is false, so path holds the
    // segments.
    EXPECT_FALSE(url->has_opaque_path);
    // Query and fragment are stored without their "?" and "#" markers.
    EXPECT_EQ(url->query, "q");
    EXPECT_EQ(url->fragment, "f");
    EXPECT_TRUE(url->is_special());
    // True here because both a username and a password are present.
    EXPECT_TRUE(url->includes_credentials());
    // Passing true leaves out the fragment, so "#f" is missing while the userinfo, port, path and
    // query stay.
    EXPECT_EQ(url->href(true), "https://u:p@[::1]:8443/a/b?q");

    // Empty and absent are different: "?" and "#" survive serialization.
    const auto empty = parse_url("sc:x?#");
    // An opaque-path URL with an empty query and an empty fragment is used to show that "empty"
    // and "absent" are different states.
    ASSERT_TRUE(empty);
    // A scheme followed directly by something other than "/" gives an opaque path.
    EXPECT_TRUE(empty->has_opaque_path);
    // The opaque path is one string and is kept apart from the query and fragment, which start at
    // "?" and "#".
    EXPECT_EQ(empty->opaque_path, "x");
    // An opaque-path URL has no host at all, not even an empty one.
    EXPECT_EQ(empty->host, std::nullopt);
    // An engaged but empty optional; a URL without "?" would hold nullopt here instead.
    EXPECT_EQ(empty->query, "");
    EXPECT_EQ(empty->fragment, "");
    // Because both optionals are engaged, href writes back the bare "?" and "#".
    EXPECT_EQ(empty->href(), "sc:x?#");
}

// Hosts with non-ASCII labels go through the platform's IDN conversion, so
// these stay with labels both libidn2 and IdnToAscii agree on.
TEST(UrlHost, NonAsciiDomainsAreConvertedToPunycode) {
    // The href field is null when the parse is expected to fail.
    struct Case {
        const char* input;
        const char* href;  // nullptr: the parse fails
    };
    // clang-format off
    constexpr Case kCases[] = {
    {"http://m\303\274nchen.de/", "http://xn--mnchen-3ya.de/"},
    {"http://M\303\234NCHEN.DE/", "http://xn--mnchen-3ya.de/"},
    {"http://\357\275\207\357\275\217\357\275\217\357\275\207\357\275\214\357\275\205.com/", "http://google.com/"},
    {"http://\303\261\343\200\202com/", "http://xn--ida.com/"},
    {"http://a.\303\261.b/", "http://a.xn--ida.b/"},
    {"http://\303\261.xn--a/", nullptr},
    {"http://m%C3%BCnchen.de/", "http://xn--mnchen-3ya.de/"},
    };
    // clang-format on
    for (const auto& c : kCases) {
        // Only the input is traced; a failure shows the expected href through the EXPECT_EQ
        // message.
        SCOPED_TRACE(c.input);
        const auto url = parse_url(c.input);
        if (c.href == nullptr) {
            // As in the main table, the message and its href() call are evaluated only when a
            // value was produced.
            EXPECT_FALSE(url) << "parsed as " << url->href();
        } else {
            // A surprise failure ends the test here, so later cases are not checked.
            ASSERT_TRUE(url);
            // The expected hrefs show that an upper-case input yields the same lower-case A-label,
            // and that a percent-encoded host is decoded before conversion.
            EXPECT_EQ(url->href(), c.href);
        }
    }
}

#if !defined(_WIN32)
// libidn2 processes deviation characters non-transitionally, as browsers do;
// Wine's IdnToAscii maps them the IDNA2003 way ("fass.de").
TEST(UrlHost, KeepsDeviationCharactersWithLibidn2) {
    // Runs only where _WIN32 is undefined, so the result depends on the IDN library used off
    // Windows.
    const auto url = parse_url("http://fa\xc3\x9f.de/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "http://xn--fa-hia.de/");
}
#endif

// ASCII hosts never reach the platform's IDN library, whose IDNA2008 rules
// would refuse these hyphen and underscore positions.
TEST(UrlHost, AsciiDomainsAreOnlyLowerCased) {
    // Hyphens at label edges and "--" inside a label survive; only the letters change case.
    EXPECT_EQ(domain_to_ascii("-A-.ab--C.com"), "-a-.ab--c.com");
    // Underscores and a trailing dot are kept as they are.
    EXPECT_EQ(domain_to_ascii("_X_.a-b.COM."), "_x_.a-b.com.");
    // An existing A-label is only lower-cased; its upper-case form is still treated as ASCII.
    EXPECT_EQ(domain_to_ascii("XN--IDA.com"), "xn--ida.com");
    // No length limit applies to ASCII domains: a 300-character label is returned unchanged.
    EXPECT_EQ(domain_to_ascii(std::string(300, 'a')), std::string(300, 'a'));
    // An empty domain is refused with nullopt rather than returned empty.
    EXPECT_EQ(domain_to_ascii(""), std::nullopt);
    // A "%" that is left in the domain is refused, so callers must percent-decode before calling
    // this.
    EXPECT_EQ(domain_to_ascii("a%b"), std::nullopt);
    // DEL is refused even though it is ASCII.
    EXPECT_EQ(domain_to_ascii("a\x7f"), std::nullopt);
    EXPECT_EQ(domain_to_ascii("xn--a.com"), std::nullopt);  // decodes to U+0080
    // A malformed A-label fails the whole domain, not just that one label.
    EXPECT_EQ(domain_to_ascii("xn--ls8h=.com"), std::nullopt);
}

// The second argument chooses opaque-host handling (true) or domain handling (false), as the
// paired calls show.
TEST(UrlHost, ParsesEachKind) {
    // Domain handling percent-decodes before lower-casing, so "%41" becomes "A" and then "a".
    EXPECT_EQ(parse_host("EX%41MPLE.com", false), "example.com");
    // Opaque handling keeps the escape and the case exactly as given.
    EXPECT_EQ(parse_host("EX%41MPLE.com", true), "EX%41MPLE.com");
    EXPECT_EQ(parse_host("0x7F.0.0.1", false), "127.0.0.1");
    // IPv4 numbers are not interpreted in an opaque host, so the text stays as written.
    EXPECT_EQ(parse_host("0x7F.0.0.1", true), "0x7F.0.0.1");
    // Bracketed IPv6 is parsed and compressed even in opaque mode: "0:0::0:1" becomes "::1".
    EXPECT_EQ(parse_host("[0:0::0:1]", true), "[::1]");
    EXPECT_EQ(parse_host("[::]", false), "[::]");
    // An unclosed "[" is refused, not treated as an ordinary character.
    EXPECT_EQ(parse_host("[", false), std::nullopt);
    // Empty brackets contain no valid IPv6 address.
    EXPECT_EQ(parse_host("[]", false), std::nullopt);
    // A space is refused in an opaque host even though it is not percent-decoded.
    EXPECT_EQ(parse_host("a b", true), std::nullopt);
    // Non-ASCII bytes in an opaque host are percent-encoded with upper-case hex.
    EXPECT_EQ(parse_host("\xc3\xb1", true), "%C3%B1");
}

// Tells the override test how to change the freshly parsed record before the parser runs again.
enum class Prepare {
    // The record is used exactly as parse_url left it.
    Nothing,
    EmptyPath,      // as the pathname setter does before parsing
    EmptyQuery,     // search setter
    EmptyFragment,  // hash setter
    // Clears the opaque path string so that the OpaquePath state writes the new value into an
    // empty string.
    EmptyOpaquePath,
};

// One row of the override table: parse url, apply prepare, then parse input starting in state.
struct OverrideCase {
    const char* url;
    // The parser starts in this state instead of at the beginning of the input.
    UrlState state;
    Prepare prepare;
    const char* input;
    bool succeeds;
    const char* href;  // the record afterwards, when the parse succeeds
};

// clang-format off
constexpr OverrideCase kOverrideCases[] = {
    // Scheme: only between special schemes or between non-special ones.
    {"http://h/", UrlState::SchemeStart, Prepare::Nothing, "https:", true, "https://h/"},
    {"https://h:80/", UrlState::SchemeStart, Prepare::Nothing, "HTTP:", true, "http://h/"},
    {"http://h/", UrlState::SchemeStart, Prepare::Nothing, "sc:", true, "http://h/"},
    {"sc://h/", UrlState::SchemeStart, Prepare::Nothing, "http:", true, "sc://h/"},
    {"sc://h/", UrlState::SchemeStart, Prepare::Nothing, "other:", true, "other://h/"},
    {"http://h/", UrlState::SchemeStart, Prepare::Nothing, "file:", true, "file://h/"},
    {"http://u@h/", UrlState::SchemeStart, Prepare::Nothing, "file:", true, "http://u@h/"},
    {"http://h:8/", UrlState::SchemeStart, Prepare::Nothing, "file:", true, "http://h:8/"},
    {"file:///x", UrlState::SchemeStart, Prepare::Nothing, "http:", true, "file:///x"},
    {"file://h/x", UrlState::SchemeStart, Prepare::Nothing, "http:", true, "http://h/x"},
    {"http://h/", UrlState::SchemeStart, Prepare::Nothing, "1http:", false, nullptr},
    {"http://h/", UrlState::SchemeStart, Prepare::Nothing, "ht tp:", false, nullptr},
    {"http://h/", UrlState::SchemeStart, Prepare::Nothing, "https", false, nullptr},
    // Host and hostname.
    {"http://h/p", UrlState::Host, Prepare::Nothing, "Example.com:8080", true, "http://example.com:8080/p"},
    {"http://h/p", UrlState::Host, Prepare::Nothing, "[::1]:99", true, "http://[::1]:99/p"},
    {"http://h/p", UrlState::Host, Prepare::Nothing, "x/y", true, "http://x/p"},
    {"http://h/p", UrlState::Host, Prepare::Nothing, "x:80", true, "http://x/p"},
    {"http://h/p", UrlState::Host, Prepare::Nothing, "a b", false, nullptr},
    {"http://h:1/p", UrlState::Host, Prepare::Nothing, "", false, nullptr},
    {"sc://h/p", UrlState::Host, Prepare::Nothing, "", true, "sc:///p"},
    {"sc://u@h/p", UrlState::Host, Prepare::Nothing, "", false, nullptr},
    {"file://h/x", UrlState::Host, Prepare::Nothing, "localhost", true, "file:///x"},
    {"file://h/x", UrlState::Host, Prepare::Nothing, "", true, "file:///x"},
    {"file://h/x", UrlState::Host, Prepare::Nothing, "C|", false, nullptr},
    {"http://h/", UrlState::Hostname, Prepare::Nothing, "E.COM", true, "http://e.com/"},
    {"http://h/", UrlState::Hostname, Prepare::Nothing, "[::1]", true, "http://[::1]/"},
    // A port is not part of a hostname: the value is refused, not cut.
    {"http://h/", UrlState::Hostname, Prepare::Nothing, "e.com:8080", false, nullptr},
    // Port: leading digits count, the default port clears it.
    {"http://h/", UrlState::Port, Prepare::Nothing, "8080", true, "http://h:8080/"},
    {"http://h/", UrlState::Port, Prepare::Nothing, "8080abc", true, "http://h:8080/"},
    {"http://h/", UrlState::Port, Prepare::Nothing, "1.5", true, "http://h:1/"},
    {"http://h:8/", UrlState::Port, Prepare::Nothing, "80", true, "http://h/"},
    {"http://h:8/", UrlState::Port, Prepare::Nothing, "abc", true, "http://h:8/"},
    {"http://h/", UrlState::Port, Prepare::Nothing, "65536", false, nullptr},
    // Paths.
    {"http://h/a", UrlState::PathStart, Prepare::EmptyPath, "x/../y", true, "http://h/y"},
    {"http://h/a", UrlState::PathStart, Prepare::EmptyPath, "a\\b/%2e%2E/c d?#", true, "http://h/a/c%20d%3F%23"},
    {"sc://h/a", UrlState::PathStart, Prepare::EmptyPath, "a\\b/../c", true, "sc://h/c"},
    {"sc://h/a", UrlState::PathStart, Prepare::EmptyPath, "?", true, "sc://h/%3F"},
    {"sc:/a", UrlState::PathStart, Prepare::EmptyPath, "", true, "sc:/"},
    {"sc:/a", UrlState::PathStart, Prepare::EmptyPath, "//x", true, "sc:/.//x"},
    {"file:///C:/x", UrlState::PathStart, Prepare::EmptyPath, "/..", true, "file:///"},
    {"sc:x", UrlState::OpaquePath, Prepare::EmptyOpaquePath, "a b\x01", true, "sc:a b%01"},
    // Query and fragment: "#" belongs to the value.
    {"http://h/?x", UrlState::Query, Prepare::EmptyQuery, "a b#'", true, "http://h/?a%20b%23%27"},
    {"sc://h/?x", UrlState::Query, Prepare::EmptyQuery, "a b#'", true, "sc://h/?a%20b%23'"},
    {"sc://h/", UrlState::Fragment, Prepare::EmptyFragment, "a b`#", true, "sc://h/#a%20b%60#"},
    {"sc:x", UrlState::Fragment, Prepare::EmptyFragment, "\t\n", true, "sc:x#"},
};
// clang-format on

TEST(UrlStateOverride, MatchesTable) {
    // Each row starts from a fresh record, so rows do not affect one another.
    for (const auto& c : kOverrideCases) {
        // The state is printed as an integer because only its numeric value is streamed here.
        SCOPED_TRACE(testing::Message()
                     << c.url << " <- \"" << c.input << "\" in state " << static_cast<int>(c.state));
        // The starting URL must parse; a table mistake here stops the test.
        auto url = parse_url(c.url);
        ASSERT_TRUE(url);
        switch (c.prepare) {
            case Prepare::Nothing:
                break;
            case Prepare::EmptyPath:
                // Without this, the PathStart state would add the new segments after the old "a"
                // segment instead of replacing it.
                url->path.clear();
                break;
            case Prepare::EmptyQuery:
                // Engages an empty query so that the Query state appends to an empty string rather
                // than to the old "x".
                url->query.emplace();
                break;
            case Prepare::EmptyFragment:
                // Same as for the query: the Fragment state appends to whatever fragment is
                // already there.
                url->fragment.emplace();
                break;
            case Prepare::EmptyOpaquePath:
                // The opaque path is a single string, so clearing it is enough to replace it.
                url->opaque_path.clear();
                break;
        }
        // Mutates url in place and reports only success or failure through the return value.
        const bool ok = parse_url_with_override(c.input, *url, c.state);
        EXPECT_EQ(ok, c.succeeds);
        // The href is checked only when both the table and the parser report success; rows that
        // fail are not checked for an unchanged record.
        if (c.succeeds && ok) {
            EXPECT_EQ(url->href(), c.href);
        }
    }
}

// URL Pattern canonicalizes components by running the parser over a dummy
// record with no scheme, host or path.
TEST(UrlStateOverride, WorksOnAnEmptyRecord) {
    // An empty scheme is not special, so it may only become another
    // non-special one.
    Url protocol;
    // A default Url has an empty scheme, which the test treats as non-special; the input is
    // lower-cased, so "Web+App:" is stored as "web+app".
    ASSERT_TRUE(parse_url_with_override("Web+App:", protocol, UrlState::SchemeStart));
    EXPECT_EQ(protocol.scheme, "web+app");
    // Returns true but leaves the scheme alone, because a non-special scheme may not become a
    // special one.
    ASSERT_TRUE(parse_url_with_override("https:", protocol, UrlState::SchemeStart));
    EXPECT_EQ(protocol.scheme, "web+app");

    Url host;
    // A special scheme is set so that the Hostname state applies domain handling, with
    // percent-decoding and lower-casing.
    host.scheme = "https";
    ASSERT_TRUE(parse_url_with_override("Ex%41mple.COM", host, UrlState::Hostname));
    EXPECT_EQ(host.host, "example.com");

    Url port;
    port.scheme = "https";
    // 443 is https's default port, so the port is cleared instead of stored.
    ASSERT_TRUE(parse_url_with_override("443", port, UrlState::Port));
    EXPECT_EQ(port.port, std::nullopt);
    // A non-default port on the same record is stored, replacing the cleared one.
    ASSERT_TRUE(parse_url_with_override("8443", port, UrlState::Port));
    EXPECT_EQ(port.port, 8443);

    Url path;
    path.scheme = "https";
    // The empty path starts with no segments; "." and "b/.." are removed and the space is encoded
    // as "%20".
    ASSERT_TRUE(parse_url_with_override("/a/./b/../c d", path, UrlState::PathStart));
    EXPECT_EQ(path.pathname(), "/a/c%20d");

    Url search;
    // The query must be engaged before the Query state runs, in the same way the Prepare rows set
    // it up.
    search.query.emplace();
    ASSERT_TRUE(parse_url_with_override("q=a b", search, UrlState::Query));
    // The stored query has no leading "?" and the space is encoded.
    EXPECT_EQ(search.query, "q=a%20b");

    // States that need a base fail cleanly without one.
    Url relative;
    // Relative and NoScheme need a base URL, so on a bare record they return false instead of
    // producing a URL.
    EXPECT_FALSE(parse_url_with_override("x", relative, UrlState::Relative));
    EXPECT_FALSE(parse_url_with_override("x", relative, UrlState::NoScheme));
}

// Checks that origin() gives a scheme, host and port tuple for http, https, ws and ftp, and "null"
// otherwise.
TEST(UrlOrigin, SerializesTupleAndOpaqueOrigins) {
    struct Case {
        const char* url;
        const char* origin;
    };
    // The userinfo and default port in the first case are dropped from the origin. A blob URL
    // takes its inner URL's origin only when the inner scheme is http or https, so ftp and a
    // nested blob give "null".
    constexpr Case kCases[] = {
        {"https://u:p@Example.com:443/x", "https://example.com"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"ws://h:81/", "ws://h:81"},
        {"ftp://h/", "ftp://h"},
        {"file:///C:/x", "null"},
        {"sc://h/", "null"},
        {"data:,x", "null"},
        {"blob:https://a:8/x", "https://a:8"},
        {"blob:ftp://a/x", "null"},
        {"blob:blob:https://a/x", "null"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.url);
        // Each URL must parse before its origin can be checked.
        const auto url = parse_url(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->origin(), c.origin);
    }
}

TEST(UrlSchemes, KnowSpecialSchemesAndDefaultPorts) {
    // default_port returns an optional number looked up by the exact scheme string.
    EXPECT_EQ(default_port("http"), 80);
    EXPECT_EQ(default_port("https"), 443);
    // ws shares http's default port, and wss shares https's default port.
    EXPECT_EQ(default_port("ws"), 80);
    EXPECT_EQ(default_port("wss"), 443);
    EXPECT_EQ(default_port("ftp"), 21);
    // file is a special scheme but has no default port, so the lookup gives nullopt.
    EXPECT_EQ(default_port("file"), std::nullopt);
    EXPECT_EQ(default_port("HTTP"), std::nullopt);  // schemes are lower-cased before lookup
    EXPECT_TRUE(is_special_scheme("file"));
    // A scheme that is not in the special list is non-special.
    EXPECT_FALSE(is_special_scheme("gopher"));
    // The lookup matches exact strings; surrounding whitespace is not trimmed.
    EXPECT_FALSE(is_special_scheme("http "));
}

// Percent-encodes the same input with every set and compares each result with its row.
TEST(UrlPercentEncode, EachSetEncodesItsCodePoints) {
    // Every printable ASCII character, then U+00E9.
    std::string all;
    // Builds the 95 printable ASCII characters from space up to "~"; the loop stops before 0x7F.
    for (char c = 0x20; c < 0x7F; ++c) {
        all += c;
    }
    // Every set encodes this two-byte sequence as "%C3%A9", so non-ASCII text is always escaped.
    all += "\xc3\xa9";
    // Pairs a set with the exact string expected after encoding the whole input with it.
    struct Case {
        PercentEncodeSet set;
        const char* expected;
    };
    // clang-format off
    constexpr Case kCases[] = {
        {PercentEncodeSet::C0Control, " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~%C3%A9"},
        {PercentEncodeSet::Fragment, "%20!%22#$%&'()*+,-./0123456789:;%3C=%3E?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_%60abcdefghijklmnopqrstuvwxyz{|}~%C3%A9"},
        {PercentEncodeSet::Query, "%20!%22%23$%&'()*+,-./0123456789:;%3C=%3E?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~%C3%A9"},
        {PercentEncodeSet::SpecialQuery, "%20!%22%23$%&%27()*+,-./0123456789:;%3C=%3E?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~%C3%A9"},
        {PercentEncodeSet::Path, "%20!%22%23$%&'()*+,-./0123456789:;%3C=%3E%3F@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_%60abcdefghijklmnopqrstuvwxyz%7B|%7D~%C3%A9"},
        {PercentEncodeSet::Userinfo, "%20!%22%23$%&'()*+,-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~%C3%A9"},
        {PercentEncodeSet::Component, "%20!%22%23%24%25%26'()*%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~%C3%A9"},
        {PercentEncodeSet::FormUrlencoded, "%20%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D%7E%C3%A9"},
    };
    // clang-format on
    for (const auto& c : kCases) {
        // The set is traced by its numeric value.
        SCOPED_TRACE(static_cast<int>(c.set));
        // Comparing whole strings also shows what each set leaves alone. For example "#" passes
        // through Fragment but becomes "%23" under Query.
        EXPECT_EQ(percent_encode(all, c.set), c.expected);
    }
    // C0 controls and DEL are encoded even by the smallest set, with upper-case hex.
    EXPECT_EQ(percent_encode("\x01\x1f\x7f", PercentEncodeSet::C0Control), "%01%1F%7F");
    // The third argument turns a space into "+", and a literal "+" is then encoded as "%2B" so it
    // stays distinguishable.
    EXPECT_EQ(percent_encode("a b+c", PercentEncodeSet::FormUrlencoded, true), "a+b%2Bc");
    // A byte that is not valid UTF-8 is first replaced with U+FFFD, then encoded as that
    // character's UTF-8 bytes.
    EXPECT_EQ(percent_encode("\xff", PercentEncodeSet::C0Control), "%EF%BF%BD");
}

TEST(UrlPercentDecode, KeepsMalformedEscapes) {
    // Hex is accepted in either case, so "%2f" and "%2F" both give "/". An escape without two hex
    // digits is copied through unchanged.
    EXPECT_EQ(percent_decode("%41%2f%2F%zz%4%%"), "A//%zz%4%%");
    // Decoding gives raw bytes with no UTF-8 check; the expected string is built with an explicit
    // length of 2 so that the NUL byte counts.
    EXPECT_EQ(percent_decode("%00%ff"), std::string("\0\xff", 2));
    // percent_decode leaves "+" alone; turning "+" into a space happens only in form parsing.
    EXPECT_EQ(percent_decode("%C3%A9+"), "\xc3\xa9+");
}

// Parses application/x-www-form-urlencoded text into name and value pairs.
TEST(UrlForm, ParsesPairs) {
    struct Case {
        const char* input;
        FormPairs expected;
    };
    // Empty pieces between "&" are skipped, a piece without "=" gets an empty value, and only the
    // first "=" splits, so "a==b=" gives name "a" and value "=b=".
    const Case cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a+b=c+d%2B", {{"a b", "c d+"}}},
        {"&&a&&=x&", {{"a", ""}, {"", "x"}}},
        {"a==b=", {{"a", "=b="}}},
        {"%41=%zz%4", {{"A", "%zz%4"}}},
        {"k=%C3%A9%E2%82%AC", {{"k", "\xc3\xa9\xe2\x82\xac"}}},
        // Invalid UTF-8: one U+FFFD per maximal invalid subpart.
        {"k=%FF", {{"k", "\xef\xbf\xbd"}}},
        {"k=%E2%82", {{"k", "\xef\xbf\xbd"}}},
        {"k=%E2%82x", {{"k", "\xef\xbf\xbdx"}}},
        {"k=%F0%80%80", {{"k", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}},
        {"k=%ED%A0%80", {{"k", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}},
        {"k=%C0%AF", {{"k", "\xef\xbf\xbd\xef\xbf\xbd"}}},
        {"k=%F4%90%80%80", {{"k", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}},
        {"k=\xff", {{"k", "\xef\xbf\xbd"}}},
    };
    // Each input goes through the whole pipeline: splitting, "+" to space, percent-decoding, then
    // UTF-8 repair.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Worked example: "%F4%90%80%80" decodes to four bytes, none of which can start or
        // continue a valid sequence, so each becomes its own U+FFFD.
        EXPECT_EQ(parse_form_urlencoded(c.input), c.expected);
    }
}

TEST(UrlForm, SerializesPairs) {
    // An empty list serializes to an empty string with no "&" or "=".
    EXPECT_EQ(serialize_form_urlencoded({}), "");
    // Names and values are encoded with the FormUrlencoded set and space-as-plus. "*-._" stay
    // literal, "~!'()" are escaped, and an empty pair still gives "=".
    EXPECT_EQ(serialize_form_urlencoded({{"a b", "c&d"}, {"\xc3\xa9", "~*-._!'()"}, {"", ""}, {"=", "+%"}}),
              "a+b=c%26d&%C3%A9=%7E*-._%21%27%28%29&=&%3D=%2B%25");
    // Values contain "+" and "&", which would be misread if they were not escaped.
    const FormPairs pairs = {{"q", "a+b c"}, {"x", "1&y=2"}};
    // Because "+" is written as "%2B" and "&" as "%26", parsing the output gives back the original
    // pairs.
    EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(pairs)), pairs);
}

}  // namespace
}  // namespace brevix::base

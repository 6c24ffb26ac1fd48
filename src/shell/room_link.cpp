/*
 * Recognises room links, works out where one should send the main window's page, and navigates
 * that window there. deep_link_listener parses an event payload with links_of_payload and passes
 * each link to open_room_link. open_room_link reads the window's current address and calls
 * room_link_target. room_link_target keeps the origin, sets the path to "/" with set_root_path,
 * and builds the query with append_room_pair.
 */
#include "shell/room_link.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json_parse.hpp"
#include "context/application_config.hpp"
#include "context/facility_settings.hpp"

namespace brevix::shell {

namespace {

// The bytes that application/x-www-form-urlencoded leaves as they are.
constexpr bool is_form_safe(unsigned char c) {
    // '*', '-', '.' and '_' are the only punctuation kept as they are; a space becomes '+'.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

// Built at compile time: each byte maps to '%' and two upper-case hex digits, so 0x2F becomes
// "%2F".
constexpr std::array<std::array<char, 3>, 256> make_escapes() {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::array<std::array<char, 3>, 256> escapes{};
    for (std::size_t byte = 0; byte < escapes.size(); ++byte)
        escapes[byte] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    return escapes;
}

constexpr std::array<std::array<char, 3>, 256> kEscapes = make_escapes();

// Copies runs of safe bytes with a single append. For "a b/c": at the space it appends "a" and
// "+"; at '/' it appends "b" and "%2F"; the final append adds "c", giving "a+b%2Fc".
void append_form_encoded(std::string& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (is_form_safe(byte)) continue;
        out.append(text, run, i - run);
        if (byte == ' ') {
            out += '+';
        } else {
            out.append(kEscapes[byte].data(), kEscapes[byte].size());
        }
        run = i + 1;
    }
    out.append(text, run, text.size() - run);
}

// The URL Standard's pathname setter with the value "/".
void set_root_path(base::Url& url) {
    // A URL with an opaque path has no path segments to replace, so it is left as it is.
    if (url.has_opaque_path) return;
    // Clearing first makes the override parse produce exactly "/", with no old segments left.
    url.path.clear();
    (void)base::parse_url_with_override("/", url, base::UrlState::PathStart);
}

}  // namespace

bool is_room_link(const base::Url& link) {
    return link.scheme == context::kRoomLinkScheme && link.host == kRoomLinkHost;
}

std::optional<std::string> room_of(const base::Url& link) {
    // A link without a query is read as an empty query, which has no pairs.
    for (auto& [name, value] : base::parse_form_urlencoded(link.query.value_or(""))) {
        if (name == kRoomParameter) return std::move(value);
    }
    return std::nullopt;
}

void append_room_pair(std::string& address, std::size_t query_start, std::string_view value) {
    // With query_start 0 and an empty address, no '&' goes first, so room "x y" gives "room=x+y".
    if (address.size() > query_start) address += '&';
    append_form_encoded(address, kRoomParameter);
    address += '=';
    append_form_encoded(address, value);
}

std::optional<base::Url> room_link_target(const base::Url& link, const base::Url& current) {
    if (!is_room_link(link)) return std::nullopt;
    base::Url target = current;
    set_root_path(target);
    // Any query the page had is dropped, so only the room pair is left, or no query at all.
    target.query.reset();
    if (const std::optional<std::string> room = room_of(link)) {
        std::string query;
        append_room_pair(query, 0, *room);
        target.query = std::move(query);
    }
    // The fragment always comes from the link, even when the link has none.
    target.fragment = link.fragment;
    return target;
}

void open_room_link(const AppHandle& app, const base::Url& link) {
    if (!is_room_link(link)) return;
    const std::optional<WindowHandle> window = webview_window_by_label(app, context::kMainWindowLabel);
    // Each missing step (no window, no address, an unparseable address) ends the call quietly.
    if (!window) return;
    const Result<std::string> shown = window->current_url();
    if (!shown) return;
    const std::optional<base::Url> current = base::parse_url(shown.value());
    if (!current) return;
    // This cannot be empty: is_room_link was checked on entry, and that is the only case in which
    // room_link_target returns nothing.
    const std::optional<base::Url> target = room_link_target(link, *current);
    (void)window->navigate(target->href());
    (void)window_unminimize(*window);
    (void)window_set_focus(*window);
}

std::optional<std::vector<base::Url>> links_of_payload(std::string_view payload) {
    // Strict RFC 8259: no comments, nothing after the value.
    const nlohmann::json value = base::parse_json_text(payload, nullptr, /*allow_exceptions=*/false);
    if (!value.is_array()) return std::nullopt;  // a parse failure is "discarded", not an array
    std::vector<base::Url> links;
    // Reserving is only a size hint; a single bad item still rejects the whole payload below.
    links.reserve(value.size());
    for (const nlohmann::json& item : value) {
        // An item that is not a string rejects the whole array, so no link of it is opened.
        if (!item.is_string()) return std::nullopt;
        std::optional<base::Url> link = base::parse_url(item.get_ref<const std::string&>());
        if (!link) return std::nullopt;
        links.push_back(std::move(*link));
    }
    return links;
}

void deep_link_listener(const AppHandle& app, const Event& event) {
    const std::optional<std::vector<base::Url>> links = links_of_payload(event.payload);
    // A rejected payload opens nothing, even if some of its items were valid.
    if (!links) return;
    for (const base::Url& link : *links)
        open_room_link(app, link);
}

}  // namespace brevix::shell

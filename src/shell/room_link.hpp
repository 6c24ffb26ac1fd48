// Room links: links of the program's own scheme whose host is "join" and
// whose query names a room. One of them points the page of the window `main`
// at the root of the site it shows, with that room, and brings the window
// forward. Anything else that arrives as a link is ignored without a word.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "shell/app_handle.hpp"

namespace brevix::shell {

inline constexpr std::string_view kRoomLinkHost = "join";
inline constexpr std::string_view kRoomParameter = "room";

// The scheme byte for byte (the parser has lower-cased it) and the host
// byte for byte: the host of a non-special URL stays as written.
[[nodiscard]] bool is_room_link(const base::Url& link);

// The room value of a link: the first form-encoded pair named exactly
// "room"; std::nullopt when there is none.
[[nodiscard]] std::optional<std::string> room_of(const base::Url& link);

// Where a room link sends a page that shows `current`: the same scheme,
// credentials, host and port, the path "/", a query of the room pair alone
// (none when the link has no room) and the link's fragment (none when the
// link has none). std::nullopt when `link` is no room link.
[[nodiscard]] std::optional<base::Url> room_link_target(const base::Url& link, const base::Url& current);

// Appends the form-encoded pair "room=<value>" to an address whose query
// begins at `query_start`, with "&" first when a pair is already there.
void append_room_pair(std::string& address, std::size_t query_start, std::string_view value);

// Points the page of the window `main` at the link's room, then un-minimises
// and focuses the window. No room link, no window `main`, or no current
// address to start from: nothing happens. Failures to navigate, un-minimise
// or focus are passed over, each independently. Any thread.
void open_room_link(const AppHandle& app, const base::Url& link);

// The links of an event payload: a strict JSON array of strings, each of
// which parses as a URL on its own. std::nullopt when any of it fails, so
// that an event is handled whole or not at all.
[[nodiscard]] std::optional<std::vector<base::Url>> links_of_payload(std::string_view payload);

// The listener of the link event: every link of the payload, in order, to
// `open_room_link`. Whatever raised the event (the URL-scheme facility or a
// page), a payload that is not an array of URLs is ignored whole.
void deep_link_listener(const AppHandle& app, const Event& event);

}  // namespace brevix::shell

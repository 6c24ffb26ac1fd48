/*
 * Reads JSON text into a WindowDefinition in two passes. The nlohmann parser first runs with
 * DuplicateDetector as its callback, which throws on a repeated key, and then each top-level
 * member is matched through the spellings table to a Field in kFields. That Field's reader writes
 * one WindowDefinition member through the overloaded read functions. Every reader stores a message
 * in the shared Context and returns false on failure, and the first failure in document order ends
 * reading; unknown keys are skipped and absent ones keep their defaults.
 */
#include "context/window_definition.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace brevix::context {

namespace {

// Document order matters for which error is reported first.
using Json = nlohmann::ordered_json;

// Shared by all nested readers of one top-level field, so any message names that field; key points
// at a static string in kFields, and error holds the one message of the first failure.
struct Context {
    std::string_view key;
    std::string error;

    // Reports the JSON type, e.g. "expected a boolean, found string"; returning false lets callers
    // write `return c.type_error(...)`.
    bool type_error(std::string_view expected, const Json& found) {
        error = "invalid type for field `" + std::string(key) + "`: expected " + std::string(expected) +
                ", found " + found.type_name();
        return false;
    }
    // Reports the value itself as dumped JSON, e.g. "found -1", for values of the right type but
    // out of range.
    bool value_error(std::string_view expected, const Json& found) {
        error = "invalid value for field `" + std::string(key) + "`: expected " + std::string(expected) +
                ", found " + found.dump();
        return false;
    }
    // E.g. "missing field `y` in field `trafficLightPosition`".
    bool missing(std::string_view sub_key) {
        error = "missing field `" + std::string(sub_key) + "` in field `" + std::string(key) + "`";
        return false;
    }
};

bool read(const Json& v, bool& out, Context& c) {
    if (!v.is_boolean()) return c.type_error("a boolean", v);
    out = v.get<bool>();
    return true;
}

// Integers pass is_number too and are converted to double.
bool read(const Json& v, double& out, Context& c) {
    if (!v.is_number()) return c.type_error("a number", v);
    out = v.get<double>();
    return true;
}

bool read(const Json& v, std::string& out, Context& c) {
    if (!v.is_string()) return c.type_error("a string", v);
    out = v.get<std::string>();
    return true;
}

template <typename Unsigned>
bool read_unsigned(const Json& v, Unsigned& out, std::string_view expected, Context& c) {
    // Checks run in order: not a number is a type error, while 1.5, a negative number or a
    // too-large number is a value error.
    if (!v.is_number()) return c.type_error(expected, v);
    if (!v.is_number_integer()) return c.value_error(expected, v);
    // A number parsed as signed may still be non-negative, so only its sign is checked before
    // reading it as unsigned.
    if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) return c.value_error(expected, v);
    const auto value = v.get<std::uint64_t>();
    // E.g. 300 read into std::uint8_t exceeds 255 and fails here rather than wrapping to 44.
    if (value > std::numeric_limits<Unsigned>::max()) return c.value_error(expected, v);
    out = static_cast<Unsigned>(value);
    return true;
}

bool read(const Json& v, std::uint32_t& out, Context& c) {
    return read_unsigned(v, out, "an unsigned 32-bit integer", c);
}

bool read(const Json& v, std::uint8_t& out, Context& c) {
    return read_unsigned(v, out, "an integer from 0 to 255", c);
}

// JSON null resets the optional instead of failing, and a value is read into a fresh T, so out
// changes only on success.
template <typename T>
bool read(const Json& v, std::optional<T>& out, Context& c) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    T value{};
    if (!read(v, value, c)) return false;
    out = std::move(value);
    return true;
}

bool read(const Json& v, std::vector<std::string>& out, Context& c) {
    // A bad item is reported with its own type, e.g. "found number" for ["a", 1].
    if (!v.is_array()) return c.type_error("a list of strings", v);
    out.clear();
    for (const Json& item : v) {
        if (!item.is_string()) return c.type_error("a list of strings", item);
        out.push_back(item.get<std::string>());
    }
    return true;
}

// Any string is accepted: text other than "dark" in some letter case becomes Light.
bool read(const Json& v, Theme& out, Context& c) {
    if (!v.is_string()) return c.type_error("a string", v);
    out = theme_from_text(v.get<std::string>());
    return true;
}

// Any string is accepted; unknown text becomes the visible style.
bool read(const Json& v, TitleBarStyle& out, Context& c) {
    if (!v.is_string()) return c.type_error("a string", v);
    out = title_bar_style_from_text(v.get<std::string>());
    return true;
}

bool read(const Json& v, BackgroundThrottling& out, Context& c) {
    constexpr std::string_view expected = "one of \"disabled\", \"suspend\", \"throttle\"";
    if (!v.is_string()) return c.type_error(expected, v);
    const std::string& text = v.get_ref<const std::string&>();
    // Comparisons are exact, so "Suspend" fails with a value error, unlike Theme.
    if (text == "disabled") {
        out = BackgroundThrottling::Disabled;
    } else if (text == "suspend") {
        out = BackgroundThrottling::Suspend;
    } else if (text == "throttle") {
        out = BackgroundThrottling::Throttle;
    } else {
        return c.value_error(expected, v);
    }
    return true;
}

bool read(const Json& v, ScrollBarStyle& out, Context& c) {
    constexpr std::string_view expected = "one of \"default\", \"fluentOverlay\"";
    if (!v.is_string()) return c.type_error(expected, v);
    const std::string& text = v.get_ref<const std::string&>();
    if (text == "default") {
        out = ScrollBarStyle::Default;
    } else if (text == "fluentOverlay") {
        out = ScrollBarStyle::FluentOverlay;
    } else {
        return c.value_error(expected, v);
    }
    return true;
}

// Reads a required member of a nested object.
template <typename T>
bool read_required(const Json& object, std::string_view name, T& out, Context& c) {
    // Nested keys take only this exact spelling, with no kebab form or alias.
    const auto it = object.find(name);
    if (it == object.end()) return c.missing(name);
    return read(*it, out, c);
}

template <typename T>
bool read_optional(const Json& object, std::string_view name, T& out, Context& c) {
    // An absent member leaves out untouched, so it keeps its default, e.g. alpha stays 255.
    const auto it = object.find(name);
    return it == object.end() || read(*it, out, c);
}

bool read(const Json& v, LogicalPosition& out, Context& c) {
    if (!v.is_object()) return c.type_error("a position object", v);
    // The && stops at the first failure, so a missing "x" is reported even when "y" is missing
    // too.
    return read_required(v, "x", out.x, c) && read_required(v, "y", out.y, c);
}

bool read(const Json& v, PreventOverflow& out, Context& c) {
    // true or false selects the bool alternative; an object needs both margins as unsigned 32-bit
    // integers.
    if (v.is_boolean()) {
        out = v.get<bool>();
        return true;
    }
    if (!v.is_object()) return c.type_error("a boolean or a margin object", v);
    OverflowMargin margin;
    if (!read_required(v, "width", margin.width, c) || !read_required(v, "height", margin.height, c))
        return false;
    out = margin;
    return true;
}

// Returns -1 for any character that is not a hex digit, in either case.
int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

bool read(const Json& v, Color& out, Context& c) {
    constexpr std::string_view expected = "a colour (\"#rrggbb\", \"#rrggbbaa\", [r, g, b, a?] or an object)";
    if (v.is_string()) {
        const std::string& text = v.get_ref<const std::string&>();
        // Length 7 is "#rrggbb" and 9 adds an alpha pair.
        if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return c.value_error(expected, v);
        std::uint8_t channels[4] = {0, 0, 0, 255};
        // i takes 1, 3, 5 (and 7), so i / 2 gives channel 0 to 3; "#ff8000" gives 255, 128, 0 with
        // alpha left at 255, and "#ff800080" sets alpha 128.
        for (std::size_t i = 1; i < text.size(); i += 2) {
            const int high = hex_digit(text[i]);
            const int low = hex_digit(text[i + 1]);
            if (high < 0 || low < 0) return c.value_error(expected, v);
            channels[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
        }
        out = Color{channels[0], channels[1], channels[2], channels[3]};
        return true;
    }
    if (v.is_array()) {
        // Each element must be 0 to 255; [255, 0, 0] is opaque red because a missing fourth
        // element keeps alpha 255.
        if (v.size() != 3 && v.size() != 4) return c.value_error(expected, v);
        std::uint8_t channels[4] = {0, 0, 0, 255};
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!read(v[i], channels[i], c)) return false;
        }
        out = Color{channels[0], channels[1], channels[2], channels[3]};
        return true;
    }
    if (v.is_object()) {
        // red, green and blue are required, alpha is optional and defaults to 255.
        Color color;
        if (!read_required(v, "red", color.red, c) || !read_required(v, "green", color.green, c) ||
            !read_required(v, "blue", color.blue, c) || !read_optional(v, "alpha", color.alpha, c)) {
            return false;
        }
        out = color;
        return true;
    }
    return c.type_error(expected, v);
}

bool read(const Json& v, WindowEffects& out, Context& c) {
    if (!v.is_object()) return c.type_error("an effects object", v);
    // Only "effects" is required, and "state", "radius" and "color" stay unset when absent.
    return read_required(v, "effects", out.effects, c) && read_optional(v, "state", out.state, c) &&
           read_optional(v, "radius", out.radius, c) && read_optional(v, "color", out.color, c);
}

bool read(const Json& v, base::Url& out, Context& c) {
    if (!v.is_string()) return c.type_error("a URL", v);
    auto url = base::parse_url(v.get_ref<const std::string&>());
    // A string that base::parse_url rejects is a value error, not a type error.
    if (!url) return c.value_error("a URL", v);
    out = std::move(*url);
    return true;
}

bool read(const Json& v, WindowAddress& out, Context& c) {
    if (!v.is_string()) return c.type_error("a URL or an application path", v);
    const std::string& text = v.get_ref<const std::string&>();
    // Never fails for a string: any text base::parse_url rejects is kept as an application path to
    // be resolved later.
    if (auto url = base::parse_url(text)) {
        out = std::move(*url);
    } else {
        out = AppPath{text};
    }
    return true;
}

bool read(const Json& v, std::array<std::uint8_t, 16>& out, Context& c) {
    constexpr std::string_view expected = "a list of 16 bytes";
    if (!v.is_array()) return c.type_error(expected, v);
    // Exactly 16 elements are needed, each read as an integer from 0 to 255.
    if (v.size() != 16) return c.value_error(expected, v);
    for (std::size_t i = 0; i < 16; ++i) {
        if (!read(v[i], out[i], c)) return false;
    }
    return true;
}

using FieldReader = bool (*)(const Json&, WindowDefinition&, Context&);

// One plain function per member pointer, matching FieldReader so kFields can hold it; the member's
// type selects the read overload.
template <auto Member>
bool read_member(const Json& v, WindowDefinition& definition, Context& c) {
    return read(v, definition.*Member, c);
}

struct Field {
    constexpr Field(std::string_view key_, FieldReader read_, bool kebab_ = true,
                    std::string_view extra_alias_ = {})
        : key(key_), read(read_), kebab(kebab_), extra_alias(extra_alias_) {}

    std::string_view key;
    FieldReader read;
    bool kebab;                    // also accepted in kebab-case
    std::string_view extra_alias;  // a further accepted spelling
};

using W = WindowDefinition;

// In the order of the record.
constexpr Field kFields[] = {
    {"label", read_member<&W::label>},
    {"create", read_member<&W::create>},
    {"url", read_member<&W::url>},
    {"userAgent", read_member<&W::user_agent>},
    {"dragDropEnabled", read_member<&W::drag_drop_enabled>},
    {"center", read_member<&W::center>},
    {"x", read_member<&W::x>},
    {"y", read_member<&W::y>},
    {"width", read_member<&W::width>},
    {"height", read_member<&W::height>},
    {"minWidth", read_member<&W::min_width>},
    {"minHeight", read_member<&W::min_height>},
    {"maxWidth", read_member<&W::max_width>},
    {"maxHeight", read_member<&W::max_height>},
    {"preventOverflow", read_member<&W::prevent_overflow>},
    {"resizable", read_member<&W::resizable>},
    {"maximizable", read_member<&W::maximizable>},
    {"minimizable", read_member<&W::minimizable>},
    {"closable", read_member<&W::closable>},
    {"title", read_member<&W::title>},
    {"fullscreen", read_member<&W::fullscreen>},
    {"focus", read_member<&W::focus>},
    {"focusable", read_member<&W::focusable>},
    {"transparent", read_member<&W::transparent>},
    {"maximized", read_member<&W::maximized>},
    {"visible", read_member<&W::visible>},
    {"decorations", read_member<&W::decorations>},
    {"alwaysOnBottom", read_member<&W::always_on_bottom>},
    {"alwaysOnTop", read_member<&W::always_on_top>},
    {"visibleOnAllWorkspaces", read_member<&W::visible_on_all_workspaces>},
    {"contentProtected", read_member<&W::content_protected>},
    {"skipTaskbar", read_member<&W::skip_taskbar>},
    {"windowClassname", read_member<&W::window_classname>, false},
    {"noRedirectionBitmap", read_member<&W::no_redirection_bitmap>},
    {"theme", read_member<&W::theme>},
    {"titleBarStyle", read_member<&W::title_bar_style>},
    {"trafficLightPosition", read_member<&W::traffic_light_position>},
    {"hiddenTitle", read_member<&W::hidden_title>},
    {"acceptFirstMouse", read_member<&W::accept_first_mouse>},
    {"tabbingIdentifier", read_member<&W::tabbing_identifier>},
    {"additionalBrowserArgs", read_member<&W::additional_browser_args>},
    {"shadow", read_member<&W::shadow>},
    {"windowEffects", read_member<&W::window_effects>},
    {"incognito", read_member<&W::incognito>},
    {"parent", read_member<&W::parent>},
    {"proxyUrl", read_member<&W::proxy_url>},
    {"zoomHotkeysEnabled", read_member<&W::zoom_hotkeys_enabled>},
    {"browserExtensionsEnabled", read_member<&W::browser_extensions_enabled>},
    {"useHttpsScheme", read_member<&W::use_https_scheme>},
    {"devtools", read_member<&W::devtools>},
    {"backgroundColor", read_member<&W::background_color>},
    {"backgroundThrottling", read_member<&W::background_throttling>},
    {"javascriptDisabled", read_member<&W::javascript_disabled>},
    {"allowLinkPreview", read_member<&W::allow_link_preview>},
    {"disableInputAccessoryView", read_member<&W::disable_input_accessory_view>, true,
     "disable_input_accessory_view"},
    {"dataDirectory", read_member<&W::data_directory>},
    {"dataStoreIdentifier", read_member<&W::data_store_identifier>},
    {"scrollBarStyle", read_member<&W::scroll_bar_style>},
    {"limitNavigationsToAppBoundDomains", read_member<&W::limit_navigations_to_app_bound_domains>},
    {"activityName", read_member<&W::activity_name>},
    {"createdByActivityName", read_member<&W::created_by_activity_name>},
    {"requestedBySceneIdentifier", read_member<&W::requested_by_scene_identifier>},
    {"generalAutofillEnabled", read_member<&W::general_autofill_enabled>},
};
// Ties the table's length to a fixed count, so adding or removing an entry must also update this
// number.
static_assert(std::size(kFields) == 63);

// Each uppercase ASCII letter becomes '-' plus its lowercase form, e.g. "dragDropEnabled" gives
// "drag-drop-enabled"; one-word keys such as "label" come back unchanged.
std::string to_kebab(std::string_view camel) {
    std::string out;
    for (char ch : camel) {
        if (ch >= 'A' && ch <= 'Z') {
            out += '-';
            out += static_cast<char>(ch - 'A' + 'a');
        } else {
            out += ch;
        }
    }
    return out;
}

// Every accepted spelling to its field.
const std::unordered_map<std::string, const Field*>& spellings() {
    // Built once, on the first call; pointers into the static kFields stay valid. emplace keeps
    // the first entry for a spelling, so a one-word key whose kebab form equals itself is stored
    // once.
    static const auto table = [] {
        std::unordered_map<std::string, const Field*> map;
        for (const Field& field : kFields) {
            map.emplace(std::string(field.key), &field);
            if (field.kebab) map.emplace(to_kebab(field.key), &field);
            if (!field.extra_alias.empty()) map.emplace(std::string(field.extra_alias), &field);
        }
        return map;
    }();
    return table;
}

// Exact, case-sensitive lookup; nullptr marks a key the reader ignores.
const Field* find_field(const std::string& spelling) {
    const auto& table = spellings();
    const auto it = table.find(spelling);
    return it == table.end() ? nullptr : it->second;
}

// Thrown from inside the parse callback to stop parsing, and caught in read_window_definition.
struct DuplicateField {
    std::string key;
};

// Tracks the keys of each open object while the text is parsed, because the
// parsed value keeps only one entry per key. Two spellings of one field count
// as the same key. The contents of ignored keys are not checked.
class DuplicateDetector {
public:
    // Returning true always keeps every parsed value; duplicates are reported only by throwing.
    bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        switch (event) {
            case Event::object_start: {
                // The top object is always checked. An object directly under it is checked only
                // when its key is a known field, and deeper objects follow their parent, so
                // {"windowEffects": {"state": "a", "state": "b"}} fails while repeats inside an
                // unknown key pass.
                bool check = true;
                if (!m_frames.empty()) {
                    const Frame& parent = m_frames.back();
                    check = parent.check && (m_frames.size() > 1 || parent.last_key_known);
                }
                m_frames.push_back(Frame{{}, check, false});
                break;
            }
            case Event::object_end:
                m_frames.pop_back();
                break;
            case Event::key: {
                Frame& frame = m_frames.back();
                std::string name = parsed.get<std::string>();
                // At the top level known spellings are mapped to camelCase, so "dragDropEnabled"
                // and "drag-drop-enabled" count as one key; unknown keys are skipped, so they may
                // repeat.
                if (m_frames.size() == 1) {
                    const Field* field = find_field(name);
                    frame.last_key_known = field != nullptr;
                    if (field == nullptr) break;
                    name = std::string(field->key);
                }
                if (!frame.check) break;
                if (std::find(frame.keys.begin(), frame.keys.end(), name) != frame.keys.end()) {
                    // At the top level the name is already camelCase, which is what the message
                    // reports.
                    throw DuplicateField{std::move(name)};
                }
                frame.keys.push_back(std::move(name));
                break;
            }
            default:
                break;
        }
        return true;
    }

private:
    struct Frame {
        // Searched linearly for every key.
        std::vector<std::string> keys;
        bool check;
        bool last_key_known;
    };
    std::vector<Frame> m_frames;
};

}  // namespace

Theme theme_from_text(std::string_view text) {
    std::string lower(text);
    // std::tolower needs an unsigned char argument, which the lambda provides; "DARK" gives Dark,
    // while "" and "dim" give Light.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return lower == "dark" ? Theme::Dark : Theme::Light;
}

TitleBarStyle title_bar_style_from_text(std::string_view text) {
    // Exact match only, so "Overlay" gives the visible style.
    if (text == "transparent") return TitleBarStyle::Transparent;
    if (text == "overlay") return TitleBarStyle::Overlay;
    return TitleBarStyle::Visible;
}

ReadResult<WindowDefinition> read_window_definition(std::string_view json_text) {
    Json document;
    try {
        // DuplicateField does not derive from nlohmann's exception, so it needs its own catch.
        document = Json::parse(json_text, DuplicateDetector{});
    } catch (const DuplicateField& duplicate) {
        return ReadError{"duplicate field `" + duplicate.key + "`"};
    } catch (const nlohmann::json::exception& error) {
        // Syntax errors, and numbers beyond the range of a double.
        std::string_view what = error.what();
        // Drops the bracketed exception id before "] " so only the parser's own message is
        // returned.
        if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
        return ReadError{std::string(what)};
    }
    // E.g. the text "[]" gives "... found array".
    if (!document.is_object()) {
        return ReadError{std::string("invalid type: expected a window definition object, found ") +
                         document.type_name()};
    }
    WindowDefinition definition;
    // ordered_json keeps document order, so the first bad member in the text is the one reported.
    for (const auto& [key, value] : document.items()) {
        const Field* field = find_field(key);
        if (field == nullptr) continue;
        // The key is the camelCase name even when kebab-case or an alias was written, so messages
        // name the camelCase field.
        Context context{field->key, {}};
        if (!field->read(value, definition, context)) return ReadError{std::move(context.error)};
    }
    return definition;
}

std::optional<base::Url> resolve_window_address(const WindowAddress& address,
                                                const base::Url& front_end_location) {
    // An external URL is used as given.
    if (const auto* url = std::get_if<base::Url>(&address)) return *url;
    const std::string& path = std::get<AppPath>(address).path;
    // Appending "index.html" would load a different page on the front-end
    // site than its root.
    if (path == "index.html") return front_end_location;
    // Other paths resolve relative to the front-end location; this gives nullopt when
    // base::parse_url rejects the result.
    return base::parse_url(path, &front_end_location);
}

}  // namespace brevix::context

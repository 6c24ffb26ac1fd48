/*
 * Reads update manifests from JSON, checks RFC 3339 dates, picks the download for a platform,
 * fills URL placeholders and checks HTTP headers. parse_manifest_json first limits nesting on the
 * raw text, then parses with a callback that keeps a stack of open containers and records the
 * first repeated field, either at the manifest's top level or inside a platform entry.
 * read_update_manifest then refuses a recorded repeat, maps either the object form or the
 * six-value array form into RawFields, and read_fields turns them into an UpdateManifest. That
 * manifest holds either a `platforms` map or one `everywhere` entry. choose_platform walks the
 * keys from platform_keys through that map.
 */
#include "shell/facilities/updater_manifest.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <set>

#include "base/json_parse.hpp"
#include "base/json_string.hpp"

namespace brevix::shell::facilities {

namespace {

using Json = nlohmann::json;

// Tests ASCII digits only, without regard to locale.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Changes only A to Z, so bytes outside ASCII pass through unchanged.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes are compared first, so std::equal never reads past the end of b.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// --- RFC 3339 ---

class DateParser {
public:
    // Keeps a view of the text, which must outlive the parser. digits and literal leave their
    // message in m_error for the next fail() to return.
    explicit DateParser(std::string_view text) : m_text(text) {}

    // Checks the shape from left to right first and the ranges afterwards. "2023-02-29T00:00:00Z"
    // therefore passes the syntax and then fails as "the day is out of range".
    Result<DateTime> parse() {
        DateTime value;
        if (!digits(4, "year", value.year) || !literal('-', "year") || !digits(2, "month", value.month) ||
            !literal('-', "month") || !digits(2, "day", value.day)) {
            return fail();
        }
        // A lowercase 't' is accepted as the separator, and likewise 'z' for the offset below.
        if (m_pos >= m_text.size() || (m_text[m_pos] != 'T' && m_text[m_pos] != 't')) {
            return fail("expected 'T' between the date and the time at offset " + std::to_string(m_pos));
        }
        ++m_pos;
        if (!digits(2, "hour", value.hour) || !literal(':', "hour") || !digits(2, "minute", value.minute) ||
            !literal(':', "minute") || !digits(2, "second", value.second)) {
            return fail();
        }
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            ++m_pos;
            const std::size_t start = m_pos;
            // The fraction is kept as nanoseconds. ".5" reads 5, then is multiplied by 10 eight
            // times to give 500000000.
            std::uint64_t scaled = 0;
            while (m_pos < m_text.size() && is_digit(m_text[m_pos])) {
                // Digits past the ninth are below a nanosecond and dropped.
                if (m_pos - start < 9) scaled = scaled * 10 + static_cast<std::uint64_t>(m_text[m_pos] - '0');
                ++m_pos;
            }
            // A dot with no digits after it is refused.
            if (m_pos == start)
                return fail("expected a digit of the fraction at offset " + std::to_string(m_pos));
            // Pads to nine digits. With 12 digits n starts at 9, so nothing is multiplied and the
            // first nine digits stand.
            for (std::size_t n = std::min<std::size_t>(m_pos - start, 9); n < 9; ++n)
                scaled *= 10;
            value.nanosecond = static_cast<std::uint32_t>(scaled);
        }
        if (m_pos >= m_text.size()) return fail("expected the offset at offset " + std::to_string(m_pos));
        const char sign = m_text[m_pos];
        if (sign == 'Z' || sign == 'z') {
            ++m_pos;
        } else if (sign == '+' || sign == '-') {
            ++m_pos;
            int hours = 0;
            int minutes = 0;
            if (!digits(2, "offset hour", hours) || !literal(':', "offset hour") ||
                !digits(2, "offset minute", minutes)) {
                return fail();
            }
            if (hours > 23) return fail("the offset hour is out of range");
            if (minutes > 59) return fail("the offset minute is out of range");
            // "-05:30" gives (5 * 60 + 30) * -1 = -330 minutes.
            value.offset_minutes = (hours * 60 + minutes) * (sign == '-' ? -1 : 1);
        } else {
            return fail("expected 'Z', '+' or '-' at offset " + std::to_string(m_pos));
        }
        // Only the offset may end the text; anything after it fails.
        if (m_pos != m_text.size())
            return fail("unexpected text after the offset at offset " + std::to_string(m_pos));

        // The month is checked before the day because days_in_month indexes its table by month -
        // 1.
        if (value.month < 1 || value.month > 12) return fail("the month is out of range");
        if (value.day < 1 || value.day > days_in_month(value.year, value.month)) {
            return fail("the day is out of range");
        }
        if (value.hour > 23) return fail("the hour is out of range");
        if (value.minute > 59) return fail("the minute is out of range");
        // A leap second is allowed only at the end of a minute in UTC.
        if (value.second > 60) return fail("the second is out of range");
        // Second 60 is kept only when the time, moved to UTC, is 23:59.
        if (value.second == 60 && !leap_second_allowed(value)) return fail("the second is out of range");
        return value;
    }

private:
    // Gregorian rule: 2000 is a leap year, 1900 is not.
    static bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
    static int days_in_month(int year, int month) {
        static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        return month == 2 && is_leap(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
    }
    // Converts the local hour and minute to minutes of the UTC day, wrapped into 0 to 1439. For
    // 08:59 at +09:00: 539 - 540 = -1, which wraps to 1439, so the leap second is allowed.
    static bool leap_second_allowed(const DateTime& value) {
        int utc_minutes = value.hour * 60 + value.minute - value.offset_minutes;
        utc_minutes = ((utc_minutes % 1440) + 1440) % 1440;
        return utc_minutes == 1439;
    }

    // Reads exactly `count` digits. On a shortfall it names the field and the offset where the
    // digit was missing.
    bool digits(std::size_t count, const char* what, int& out) {
        out = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (m_pos >= m_text.size() || !is_digit(m_text[m_pos])) {
                m_error = "expected " + std::to_string(count) + " digits for the " + what + " at offset " +
                          std::to_string(m_pos);
                return false;
            }
            out = out * 10 + (m_text[m_pos] - '0');
            ++m_pos;
        }
        return true;
    }
    bool literal(char c, const char* after) {
        if (m_pos >= m_text.size() || m_text[m_pos] != c) {
            m_error = std::string("expected '") + c + "' after the " + after + " at offset " +
                      std::to_string(m_pos);
            return false;
        }
        ++m_pos;
        return true;
    }
    // The first form hands over the message stored by digits or literal; the second carries its
    // own.
    Result<DateTime> fail() { return Error{std::move(m_error)}; }
    Result<DateTime> fail(std::string message) { return Error{std::move(message)}; }

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::string m_error;
};

// --- JSON reading, in the words of a typed reader ---

std::string describe_json(const Json& value) {
    // The wording follows a typed reader's messages. Strings are shown through dump, so they keep
    // their JSON quotes and escapes.
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::string:
            return "string " + value.dump();
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return "invalid type: " + describe_json(found) + ", expected " + std::string(expected);
}

// The value of a field that may be null (the same as absent).
const Json* present(const Json* value) {
    // A null is treated exactly as a missing field.
    return value == nullptr || value->is_null() ? nullptr : value;
}

Result<std::optional<std::string>> optional_text(const Json* value) {
    if (present(value) == nullptr) return std::optional<std::string>{};
    if (!value->is_string()) return Error{invalid_type(*value, "a string")};
    return std::optional<std::string>(value->get<std::string>());
}

// Only a string that base::parse_url accepts is a URL. A non-string gets a type message; a bad
// string gets invalid_url_message.
Result<base::Url> read_url(const Json& value) {
    if (!value.is_string()) return Error{invalid_type(value, "a URL")};
    const std::string& text = value.get_ref<const std::string&>();
    std::optional<base::Url> url = base::parse_url(text);
    if (!url) return Error{invalid_url_message(text)};
    return std::move(*url);
}

// `url` is checked before `signature`, so an entry missing both reports the url. Other keys of the
// entry are ignored.
Result<PlatformEntry> read_platform_entry(const Json& value) {
    if (!value.is_object()) return Error{invalid_type(value, "a platform entry")};
    const auto url = value.find("url");
    if (url == value.end()) return Error{"missing field `url`"};
    Result<base::Url> parsed = read_url(*url);
    if (!parsed) return Error{parsed.error()};
    const auto signature = value.find("signature");
    if (signature == value.end()) return Error{"missing field `signature`"};
    if (!signature->is_string()) return Error{invalid_type(*signature, "a string")};
    return PlatformEntry{std::move(parsed).value(), signature->get<std::string>()};
}

// The six fields, wherever they came from.
struct RawFields {
    // The pointers point into the parsed Json, which must outlive this struct. A null pointer
    // means the field was absent.
    const Json* version = nullptr;
    const Json* notes = nullptr;
    const Json* pub_date = nullptr;
    const Json* platforms = nullptr;
    const Json* url = nullptr;
    const Json* signature = nullptr;
};

// Checks the version first, then the types of every other field, and only then parses the date. So
// ["1", 5, ...] fails on the notes' type even when the date is also bad.
Result<UpdateManifest> read_fields(const RawFields& fields) {
    UpdateManifest manifest;
    if (fields.version == nullptr) return Error{"missing field `version`"};
    if (!fields.version->is_string()) return Error{invalid_type(*fields.version, "a string")};
    // Leading 'v's are removed before parsing, so "v1.2.0" reads as 1.2.0.
    base::VersionParse version =
        base::parse_version(strip_version_prefix(fields.version->get_ref<const std::string&>()));
    if (!version) return Error{version.error()};
    manifest.version = std::move(version.value());

    Result<std::optional<std::string>> notes = optional_text(fields.notes);
    if (!notes) return Error{notes.error()};
    manifest.notes = std::move(notes).value();

    Result<std::optional<std::string>> pub_date = optional_text(fields.pub_date);
    if (!pub_date) return Error{pub_date.error()};
    if (present(fields.platforms) != nullptr && !fields.platforms->is_object()) {
        return Error{invalid_type(*fields.platforms, "a map")};
    }
    if (present(fields.url) != nullptr && !fields.url->is_string())
        return Error{invalid_type(*fields.url, "a URL")};
    Result<std::optional<std::string>> signature = optional_text(fields.signature);
    if (!signature) return Error{signature.error()};

    // A date failure carries kPubDatePrefix in front of the parser's message.
    if (pub_date.value()) {
        Result<DateTime> date = parse_rfc3339(*pub_date.value());
        if (!date) return Error{std::string(kPubDatePrefix) + date.error()};
        manifest.pub_date = date.value();
    }

    // When a platforms map is present it wins: url and signature are then only type-checked and
    // not required.
    if (present(fields.platforms) != nullptr) {
        std::map<std::string, PlatformEntry> platforms;
        for (const auto& [key, value] : fields.platforms->items()) {
            Result<PlatformEntry> entry = read_platform_entry(value);
            if (!entry) return Error{entry.error()};
            platforms.insert_or_assign(key, std::move(entry).value());
        }
        manifest.platforms = std::move(platforms);
        return manifest;
    }
    // Without a map, a top-level url and signature are both required, and url is checked first.
    if (present(fields.url) == nullptr) return Error{std::string(kMissingUrlMessage)};
    Result<base::Url> url = read_url(*fields.url);
    if (!url) return Error{url.error()};
    if (!signature.value()) return Error{std::string(kMissingSignatureMessage)};
    manifest.everywhere = PlatformEntry{std::move(url).value(), std::move(*signature.value())};
    return manifest;
}

// Keeps every field's spelling in one place: its name, then its alias.
struct FieldName {
    // An empty alias means the field has no second spelling.
    std::string_view name;
    std::string_view alias;
};
// The order is also the array form's order, so index 0 is version and index 5 is signature.
// read_update_manifest and kPlatformsIndex depend on it.
constexpr std::array<FieldName, 6> kManifestFields{{{"version", "name"},
                                                    {"notes", ""},
                                                    {"pub_date", ""},
                                                    {"platforms", ""},
                                                    {"url", ""},
                                                    {"signature", ""}}};
constexpr std::array<FieldName, 2> kEntryFields{{{"url", ""}, {"signature", ""}}};

// An empty alias is skipped, so an empty key never matches a field.
template <std::size_t N>
const FieldName* find_field(const std::array<FieldName, N>& fields, std::string_view key) {
    for (const FieldName& field : fields) {
        if (key == field.name || (!field.alias.empty() && key == field.alias)) return &field;
    }
    return nullptr;
}

// The token characters allowed in an HTTP field name: letters, digits and the listed symbols.
bool is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
    return DateParser(text).parse();
}

// Returns nullopt for a year outside 0 to 9999, an offset of a full day or more, or nanoseconds
// above 999999999. The other fields are printed as they are.
std::optional<std::string> format_rfc3339(const DateTime& value) {
    if (value.year < 0 || value.year > 9999 || value.offset_minutes <= -1440 ||
        value.offset_minutes >= 1440 || value.nanosecond > 999'999'999) {
        return std::nullopt;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", value.year, value.month, value.day,
                  value.hour, value.minute, value.second);
    std::string text = buffer;
    if (value.nanosecond != 0) {
        std::snprintf(buffer, sizeof buffer, "%09u", static_cast<unsigned>(value.nanosecond));
        std::string fraction = buffer;
        // Trailing zeros are trimmed: 500000000 becomes ".5". The value is non-zero here, so
        // find_last_not_of always finds a digit.
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    if (value.offset_minutes == 0) {
        text += "Z";
    } else {
        const int minutes = value.offset_minutes < 0 ? -value.offset_minutes : value.offset_minutes;
        // -330 minutes is printed as "-05:30"; an offset of 0 is printed as "Z".
        std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", value.offset_minutes < 0 ? '-' : '+',
                      minutes / 60, minutes % 60);
        text += buffer;
    }
    return text;
}

Result<ManifestJson> parse_manifest_json(std::string_view body) {
    // The check keeps the value, its record copies it and the page's answer
    // writes it and reads it again, each by recursion, so a server could
    // overflow the stack with a field nobody reads; the depth is judged on
    // the text before any of them.
    if (base::json_text_nesting(body) > base::kMaxJsonNesting) {
        return Error{"the manifest nests arrays and objects more than " +
                     std::to_string(base::kMaxJsonNesting) + " levels deep"};
    }

    // One frame per open object or array: the key it sits under (or its place
    // in an array), the keys seen so far, the last key (for the frame it
    // opens) and the number of elements begun so far in an array.
    struct Frame {
        // index_in_array is set only when the parent is an array; parent_key only when it is an
        // object.
        bool object = false;
        std::string parent_key;
        std::optional<std::size_t> index_in_array;
        std::set<std::string> seen;
        std::string last_key;
        std::size_t elements = 0;
    };
    // The stack of containers open at the current point of the parse.
    std::vector<Frame> frames;
    // Only the first duplicate found is kept and reported.
    std::optional<std::string> repeated;

    // The array form carries "platforms" at its place among the six values.
    static constexpr std::size_t kPlatformsIndex = [] {
        // Found at compile time from kManifestFields, giving 3.
        std::size_t i = 0;
        while (kManifestFields[i].name != "platforms")
            ++i;
        return i;
    }();
    // In the array form, the platforms map is the container at index 3 of the top array, and its
    // entries are a third level. For ["1", null, null, {"x": {...}}, null, null], the entry's keys
    // are at level 2.
    const auto known_fields = [&frames]() -> int {
        // 1: the manifest itself; 2: a platform entry, in either form of the
        // manifest; 0: anything else.
        if (frames.size() == 1 && frames[0].object) return 1;
        if (frames.size() != 3 || !frames[1].object || !frames[2].object) return 0;
        const bool platforms = frames[0].object ? frames[1].parent_key == "platforms"
                                                : frames[1].index_in_array == kPlatformsIndex;
        return platforms ? 2 : 0;
    };
    // Counts an element of the innermost array as it begins.
    const auto begin_value = [&frames]() -> std::optional<std::size_t> {
        // Returns the element's place and then advances the count. It is called as a container
        // opens and on each value event, so every element of an array gets a place.
        if (frames.empty() || frames.back().object) return std::nullopt;
        return frames.back().elements++;
    };
    // Always returns true, so the callback only observes and never drops a value from the result.
    const Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start: {
                Frame frame;
                frame.object = event == Json::parse_event_t::object_start;
                // The key that was last read in the parent object is the name of the container
                // being opened.
                if (!frames.empty() && frames.back().object) frame.parent_key = frames.back().last_key;
                frame.index_in_array = begin_value();
                frames.push_back(std::move(frame));
                break;
            }
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                // The guard keeps an unmatched end from popping an empty stack.
                if (!frames.empty()) frames.pop_back();
                break;
            case Json::parse_event_t::key: {
                Frame& frame = frames.back();
                frame.last_key = parsed.get<std::string>();
                const int level = known_fields();
                const FieldName* field = level == 1   ? find_field(kManifestFields, frame.last_key)
                                         : level == 2 ? find_field(kEntryFields, frame.last_key)
                                                      : nullptr;
                // seen stores the canonical name, so "name" after "version" counts as a repeat.
                // Keys at other levels or outside the known fields are never checked.
                if (field != nullptr && !frame.seen.insert(std::string(field->name)).second && !repeated) {
                    repeated = "duplicate field `" + std::string(field->name) + "`";
                }
                break;
            }
            case Json::parse_event_t::value:
                (void)begin_value();
                break;
        }
        return true;
    };
    // Parse failures thrown by the JSON library become the error text.
    try {
        Json value = base::parse_json_text(body, callback);
        return ManifestJson{std::move(value), std::move(repeated)};
    } catch (const Json::exception& error) {
        return Error{error.what()};
    }
}

Result<UpdateManifest> read_update_manifest(const ManifestJson& json) {
    // A repeated field is refused before the shape is looked at.
    if (json.repeated_key) return Error{*json.repeated_key};
    const Json& value = json.value;
    RawFields fields;
    if (value.is_array()) {
        // The array form needs exactly six values, one for each manifest field.
        if (value.size() != kManifestFields.size()) {
            return Error{"invalid length " + std::to_string(value.size()) +
                         ", expected an update manifest of " + std::to_string(kManifestFields.size()) +
                         " values"};
        }
        fields = RawFields{&value[0], &value[1], &value[2], &value[3], &value[4], &value[5]};
        return read_fields(fields);
    }
    if (!value.is_object()) return Error{invalid_type(value, "an update manifest")};
    // Unknown keys in the object form are skipped, and "name" fills the version slot.
    for (const auto& [key, item] : value.items()) {
        const FieldName* field = find_field(kManifestFields, key);
        if (field == nullptr) continue;
        const Json** slot = field->name == "version"     ? &fields.version
                            : field->name == "notes"     ? &fields.notes
                            : field->name == "pub_date"  ? &fields.pub_date
                            : field->name == "platforms" ? &fields.platforms
                            : field->name == "url"       ? &fields.url
                                                         : &fields.signature;
        // "version" and its alias "name" in one object is the same field twice.
        if (*slot != nullptr) return Error{"duplicate field `" + std::string(field->name) + "`"};
        *slot = &item;
    }
    return read_fields(fields);
}

std::string invalid_url_message(std::string_view text) {
    return "invalid URL `" + std::string(text) + "`";
}

// Removes every leading lowercase 'v': "vv2.0" becomes "2.0", while "V2.0" stays unchanged.
std::string_view strip_version_prefix(std::string_view text) {
    while (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    return text;
}

bool is_update_offered(VersionRule rule, const base::Version& offered, const base::Version& running) {
    // AnyDifference also offers an older version; the other rule needs a strictly greater one
    // under compare_total.
    if (rule == VersionRule::AnyDifference) return offered != running;
    return base::compare_total(offered, running) > 0;
}

std::string_view bundle_kind_name(BundleKind kind) {
    switch (kind) {
        case BundleKind::Deb:
            return "deb";
        case BundleKind::Rpm:
            return "rpm";
        case BundleKind::AppImage:
            return "appimage";
        case BundleKind::Msi:
            return "msi";
        case BundleKind::Nsis:
            return "nsis";
        case BundleKind::Unknown:
            break;
    }
    return "unknown";
}

// An explicit target is the only key. Otherwise Nsis gives ["windows-x86_64-nsis",
// "windows-x86_64"], and Unknown gives only the generic key.
std::vector<std::string> platform_keys(const std::optional<std::string>& target, BundleKind kind) {
    if (target) return {*target};
    std::vector<std::string> keys;
    if (kind != BundleKind::Unknown) keys.push_back("windows-x86_64-" + std::string(bundle_kind_name(kind)));
    keys.emplace_back("windows-x86_64");
    return keys;
}

Result<PlatformEntry> choose_platform(const UpdateManifest& manifest,
                                      const std::optional<std::string>& target, BundleKind kind) {
    const std::vector<std::string> keys = platform_keys(target, kind);
    for (const std::string& key : keys) {
        // platform_keys never returns an empty list, so this check is always reached. A manifest
        // without a map has its everywhere entry set by read_fields.
        if (!manifest.platforms) return *manifest.everywhere;
        if (const auto found = manifest.platforms->find(key); found != manifest.platforms->end()) {
            return found->second;
        }
    }
    if (target)
        return Error{"the platform `" + *target + "` was not found in the response `platforms` object"};
    // Lists the tried keys with quotes and backslashes escaped, as in ["windows-x86_64-msi",
    // "windows-x86_64"].
    std::string list = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) list += ", ";
        list += '"';
        for (const char c : keys[i]) {
            if (c == '"' || c == '\\') list += '\\';
            list += c;
        }
        list += '"';
    }
    list += "]";
    return Error{"None of the fallback platforms `" + list +
                 "` were found in the response `platforms` object"};
}

std::string encode_version_placeholder(std::string_view version) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : version) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes, bytes of 0x7F and above, and '+' are percent-encoded one byte at a time;
        // "1.0.0+b" becomes "1.0.0%2Bb". Spaces are kept.
        if (byte < 0x20 || byte >= 0x7F || c == '+') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// Each pattern is replaced over the whole text in turn, the percent-encoded brace forms before the
// literal ones.
std::string fill_placeholders(std::string text, const PlaceholderValues& values) {
    const std::array<std::pair<std::string_view, const std::string*>, 8> replacements{{
        {"%7B%7Bcurrent_version%7D%7D", &values.current_version},
        {"%7B%7Btarget%7D%7D", &values.target},
        {"%7B%7Barch%7D%7D", &values.arch},
        {"%7B%7Bbundle_type%7D%7D", &values.bundle_type},
        {"{{current_version}}", &values.current_version},
        {"{{target}}", &values.target},
        {"{{arch}}", &values.arch},
        {"{{bundle_type}}", &values.bundle_type},
    }};
    for (const auto& [pattern, value] : replacements) {
        std::string out;
        std::size_t from = 0;
        // The search resumes after the inserted value, so a value is never scanned again by its
        // own pattern.
        for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, from)) {
            out.append(text, from, at - from);
            out += *value;
            from = at + pattern.size();
        }
        out.append(text, from);
        text = std::move(out);
    }
    return text;
}

// The name must be a non-empty token. The value may hold tabs and bytes from 0x80 up, but no other
// control bytes. The name is returned lowercased and the value unchanged.
Result<std::pair<std::string, std::string>> parse_header(std::string_view name, std::string_view value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_tchar)) {
        return Error{std::string(kInvalidHeaderNameMessage)};
    }
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) return Error{std::string(kInvalidHeaderValueMessage)};
    }
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    return std::pair{std::move(lower), std::string(value)};
}

// Stops at the first invalid pair. With replace_same_name, [("A","1"), ("a","2")] becomes
// [("a","2")] in the first pair's place; without it, both are kept.
Result<HeaderList> read_header_pairs(const HeaderList& pairs, bool replace_same_name) {
    HeaderList headers;
    for (const auto& [name, value] : pairs) {
        Result<std::pair<std::string, std::string>> header = parse_header(name, value);
        if (!header) return Error{header.error()};
        if (replace_same_name) {
            const auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& present) {
                return present.first == header.value().first;
            });
            if (same != headers.end()) {
                same->second = std::move(header.value().second);
                continue;
            }
        }
        headers.push_back(std::move(header).value());
    }
    return headers;
}

// Names are compared without regard to ASCII case, so "accept" finds "Accept".
bool has_header(const HeaderList& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return equals_ignoring_case(header.first, name); });
}

}  // namespace brevix::shell::facilities

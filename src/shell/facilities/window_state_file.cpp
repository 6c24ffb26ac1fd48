/*
 * Turns the window-state file text into a SavedWindowCache and back. parse_window_state refuses a
 * leading byte-order mark, then parses with a callback that keeps a set of seen keys per open
 * object, so a record field given twice is caught even though the parser keeps only the last copy;
 * the callback also checks each record as it closes. After parsing, every record is read again
 * into the cache. read_record accepts an object keyed by kFieldNames or an array of exactly ten
 * values in that order, and both forms go through read_field. write_window_state always emits the
 * object form in a fixed, indented layout.
 */
#include "shell/facilities/window_state_file.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "base/json_parse.hpp"
#include "base/json_string.hpp"

namespace brevix::shell::facilities {

namespace {

using nlohmann::json;

// The order here is both the array layout and the index read_field switches on, so reordering it
// changes which member each array element fills.
constexpr std::array<std::string_view, 10> kFieldNames = {
    "width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen",
};

// The unsigned branch comes first because an unsigned number also passes is_number_integer, and
// values above the int64 maximum must not go through get<std::int64_t>. Every value is
// range-checked before narrowing: 4294967296 for a uint32_t field, or -1 for one, returns false. A
// float fails both branches. On failure out is left unchanged.
template <typename T>
bool read_integer(const json& value, T& out) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(number);
        return true;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            number > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(number);
        return true;
    }
    return false;
}

// Only JSON true and false count; 0 and 1 are refused.
bool read_boolean(const json& value, bool& out) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
}

// The index is a position in kFieldNames; callers pass only 0 to 9, so default stands for 9,
// fullscreen.
bool read_field(std::size_t index, const json& value, SavedWindowRecord& record) {
    switch (index) {
        case 0:
            return read_integer(value, record.width);
        case 1:
            return read_integer(value, record.height);
        case 2:
            return read_integer(value, record.x);
        case 3:
            return read_integer(value, record.y);
        case 4:
            return read_integer(value, record.prev_x);
        case 5:
            return read_integer(value, record.prev_y);
        case 6:
            return read_boolean(value, record.maximized);
        case 7:
            return read_boolean(value, record.visible);
        case 8:
            return read_boolean(value, record.decorated);
        default:
            return read_boolean(value, record.fullscreen);
    }
}

// The record starts from its defaults, but both forms require all ten fields, so a successful read
// never keeps a default.
std::optional<SavedWindowRecord> read_record(const json& value) {
    SavedWindowRecord record;
    if (value.is_array()) {
        if (value.size() != kFieldNames.size()) return std::nullopt;
        for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
            if (!read_field(i, value[i], record)) return std::nullopt;
        }
        return record;
    }
    if (!value.is_object()) return std::nullopt;
    // Repeated fields were refused while parsing; other keys are ignored,
    // repeated or not.
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        const auto found = value.find(std::string(kFieldNames[i]));
        if (found == value.end() || !read_field(i, *found, record)) return std::nullopt;
    }
    return record;
}

// Only the name is escaped; the value is inserted as given, so callers pass number or boolean
// text.
void append_field(std::string& out, bool first, std::string_view name, const std::string& value) {
    out += first ? "\n    " : ",\n    ";
    base::append_json_string(out, name);
    out += ": ";
    out += value;
}

std::string boolean_text(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::optional<SavedWindowCache> parse_window_state(std::string_view text) {
    // Nothing may precede the object but whitespace; the parser would
    // otherwise step over a byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;

    // The parser keeps only the last value of a repeated key, so what the
    // reading rules say of repeats is judged while parsing: each record is
    // read as it ends, an earlier record of a repeated label included, and a
    // field of the record given twice spoils the file, while a key the record
    // does not know may repeat.
    std::vector<std::set<std::string>> fields_by_object;
    // The callback only records this flag and never stops the parse; rejection happens after
    // parsing.
    bool malformed = false;
    // Depth 1 is a record's own level under its label, and depth 2 is the keys inside a record.
    const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                fields_by_object.emplace_back();
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                // Only object_start pushed a set, so an array's end must not pop one.
                if (event == json::parse_event_t::object_end && !fields_by_object.empty())
                    fields_by_object.pop_back();
                // A record that ends at depth 1, whether object or array, is checked here, which
                // covers an earlier record of a repeated label that the parser will later drop.
                if (depth == 1 && !read_record(parsed)) malformed = true;
                break;
            case json::parse_event_t::key: {
                const std::string& key = parsed.get_ref<const std::string&>();
                const bool field =
                    std::find(kFieldNames.begin(), kFieldNames.end(), key) != kFieldNames.end();
                // Restricted to depth 2, so a repeated label at depth 1 is allowed; the later one
                // wins. Unknown keys are never inserted, so they may repeat.
                if (depth == 2 && field && !fields_by_object.empty() &&
                    !fields_by_object.back().insert(key).second)
                    malformed = true;
                break;
            }
            // A label mapped to a number, string, boolean or null, for example "main": 5.
            case json::parse_event_t::value:
                // A label whose record is neither an object nor an array.
                if (depth == 1) malformed = true;
                break;
            default:
                break;
        }
        // Returning true keeps every parsed value in the document.
        return true;
    };
    // With exceptions off, a syntax error yields a discarded value instead of throwing.
    const json document = base::parse_json_text(text, watch, /*allow_exceptions=*/false);
    // A top-level array or scalar is refused here even when the callback flagged nothing.
    if (document.is_discarded() || malformed || !document.is_object()) return std::nullopt;

    SavedWindowCache cache;
    for (const auto& [label, value] : document.items()) {
        std::optional<SavedWindowRecord> record = read_record(value);
        // Any bad record empties the whole result, so a partly valid file gives no records.
        if (!record) return std::nullopt;
        cache.insert_or_assign(label, *record);
    }
    return cache;
}

std::string write_window_state(const SavedWindowCache& cache) {
    // An empty cache gets "{}" rather than braces split across lines.
    if (cache.empty()) return "{}";
    std::string out = "{";
    bool first_label = true;
    // The map is sorted by label, so the same records always produce the same text.
    for (const auto& [label, record] : cache) {
        out += first_label ? "\n  " : ",\n  ";
        first_label = false;
        base::append_json_string(out, label);
        out += ": {";
        append_field(out, true, "width", std::to_string(record.width));
        append_field(out, false, "height", std::to_string(record.height));
        append_field(out, false, "x", std::to_string(record.x));
        append_field(out, false, "y", std::to_string(record.y));
        append_field(out, false, "prev_x", std::to_string(record.prev_x));
        append_field(out, false, "prev_y", std::to_string(record.prev_y));
        append_field(out, false, "maximized", boolean_text(record.maximized));
        append_field(out, false, "visible", boolean_text(record.visible));
        append_field(out, false, "decorated", boolean_text(record.decorated));
        append_field(out, false, "fullscreen", boolean_text(record.fullscreen));
        out += "\n  }";
    }
    out += "\n}";
    return out;
}

}  // namespace brevix::shell::facilities

/*
 * Checks and serves the page's notification commands, showing each notification as a toast and
 * telling listening pages how the user answered it. `notify` checks its options against a fixed
 * table of twenty keys, then builds a `Toast`. When no page listens for "actionPerformed", the
 * toast is shown and forgotten. Otherwise it gets buttons from the action-type table and waits on
 * a detached thread, which sends a report to whichever channels listen when the user answers. The
 * listener list and the action-type table sit in one shared `State`, so waiting threads can
 * outlive the facility. Listener entries go away through `remove_listener`, a page load or a
 * destroyed window.
 */
#include "shell/facilities/notification.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <thread>
#include <utility>

#include "base/thread_name.hpp"
#include "context/application_config.hpp"
#include "js/embedded.hpp"
#include "shell/startup_snapshot.hpp"

namespace brevix::shell::facilities {

namespace {

using Json = nlohmann::json;

// Each kind picks both the shape check in `shape_error` and the value `absent_value` puts in a
// report.
enum class OptionKind { Id, Text, Flag, TextList, ObjectList, Schedule, Extra };

struct OptionKey {
    std::string_view name;
    OptionKind kind;
};

// The table's order decides which wrong key is reported when several are wrong. It also fixes
// which keys are read at all and which keys every report carries.
constexpr std::array<OptionKey, 20> kOptionKeys{{
    {"id", OptionKind::Id},
    {"channelId", OptionKind::Text},
    {"title", OptionKind::Text},
    {"body", OptionKind::Text},
    {"schedule", OptionKind::Schedule},
    {"largeBody", OptionKind::Text},
    {"summary", OptionKind::Text},
    {"actionTypeId", OptionKind::Text},
    {"group", OptionKind::Text},
    {"groupSummary", OptionKind::Flag},
    {"sound", OptionKind::Text},
    {"inboxLines", OptionKind::TextList},
    {"icon", OptionKind::Text},
    {"largeIcon", OptionKind::Text},
    {"iconColor", OptionKind::Text},
    {"attachments", OptionKind::ObjectList},
    {"extra", OptionKind::Extra},
    {"ongoing", OptionKind::Flag},
    {"autoCancel", OptionKind::Flag},
    {"silent", OptionKind::Flag},
}};

// Matched as suffixes of the executable's folder by `toast_identity`; the separators are Windows
// backslashes, so a folder written with forward slashes never matches.
constexpr std::string_view kWindowsDebugFolder = "\\target\\debug";
constexpr std::string_view kWindowsReleaseFolder = "\\target\\release";

// For example ("title", "a string") gives: invalid type for field `title`: expected a string.
std::string type_reason(std::string_view field, std::string_view expected) {
    return "invalid type for field `" + std::string(field) + "`: expected " + std::string(expected);
}

std::string missing_field_reason(std::string_view field) {
    return "missing field `" + std::string(field) + "`";
}

// Unsigned JSON numbers cannot be negative, so only the upper bound is checked: 3000000000 fails,
// 7 passes.
bool is_i32(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    }
    // Floating-point values fail here, including whole-valued ones like 5.0.
    if (!value.is_number_integer()) return false;
    const std::int64_t number = value.get<std::int64_t>();
    return number >= std::numeric_limits<std::int32_t>::min() &&
           number <= std::numeric_limits<std::int32_t>::max();
}

// An empty array passes, because `all_of` over no elements is true.
bool is_list_of(const Json& value, bool (Json::*is_element)() const noexcept) {
    return value.is_array() && std::all_of(value.begin(), value.end(),
                                           [&](const Json& element) { return (element.*is_element)(); });
}

// Nothing when the value has the kind's shape, else the reason.
std::optional<std::string> shape_error(const OptionKey& key, const Json& value) {
    // The caller has already skipped null values, so null never reaches these checks.
    switch (key.kind) {
        case OptionKind::Id:
            if (!is_i32(value)) return type_reason(key.name, "a signed 32-bit integer");
            break;
        case OptionKind::Text:
            if (!value.is_string()) return type_reason(key.name, "a string");
            break;
        case OptionKind::Flag:
            if (!value.is_boolean()) return type_reason(key.name, "a boolean");
            break;
        case OptionKind::TextList:
            if (!is_list_of(value, &Json::is_string)) return type_reason(key.name, "a sequence of strings");
            break;
        case OptionKind::ObjectList:
            if (!is_list_of(value, &Json::is_object)) return type_reason(key.name, "a sequence of objects");
            break;
        // Only the outer shape is checked; the contents of `schedule` and `extra` are passed on as
        // given.
        case OptionKind::Schedule:
        case OptionKind::Extra:
            if (!value.is_object()) return type_reason(key.name, "an object");
            break;
    }
    return std::nullopt;
}

// The default case covers Text and Schedule, which become null. `report_notification` never asks
// for Id, because it writes the shown id itself.
Json absent_value(OptionKind kind) {
    switch (kind) {
        case OptionKind::Flag:
            return false;
        case OptionKind::TextList:
        case OptionKind::ObjectList:
            return Json::array();
        case OptionKind::Extra:
            return Json::object();
        default:
            return nullptr;
    }
}

// The text under `field`; the reason when it is missing or not a text.
Result<std::string> text_field(const Json& object, std::string_view field) {
    // Missing and wrongly typed fields get different reasons, so the page learns which of the two
    // it got wrong.
    const auto found = object.find(field);
    if (found == object.end()) return Error{missing_field_reason(field)};
    if (!found->is_string()) return Error{type_reason(field, "a string")};
    return found->get<std::string>();
}

// The first bad action rejects the whole list. An empty `actions` array is accepted and gives a
// type with no buttons.
Result<std::vector<NotificationAction>> read_actions(const Json& type) {
    const auto found = type.find("actions");
    if (found == type.end()) return Error{missing_field_reason("actions")};
    if (!found->is_array()) return Error{type_reason("actions", "a sequence")};
    std::vector<NotificationAction> actions;
    for (const Json& action : *found) {
        if (!action.is_object()) return Error{type_reason("actions", "a sequence of objects")};
        Result<std::string> id = text_field(action, "id");
        if (!id) return Error{id.error()};
        Result<std::string> title = text_field(action, "title");
        if (!title) return Error{title.error()};
        actions.push_back({std::move(id).value(), std::move(title).value()});
    }
    return actions;
}

// The engine is seeded once and shared by every worker that runs `notify`; the mutex keeps
// concurrent calls from advancing it at the same time. Ids span the full signed range, so negative
// ids occur, and nothing checks them against ids already in use.
std::int32_t random_id() {
    static std::mutex mutex;
    static std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<std::int32_t> distribution(std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max());
    const std::lock_guard lock(mutex);
    return distribution(engine);
}

// Copies the UTF-8 bytes as they are, so non-ASCII folder names stay UTF-8 instead of going
// through the narrow native encoding.
std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// Only each entry's `id` is checked; other fields are ignored. An empty array passes.
Result<void> check_notification_ids(const Json& notifications) {
    if (!notifications.is_array()) return Error{type_reason("notifications", "a sequence")};
    for (const Json& entry : notifications) {
        if (!entry.is_object()) return Error{type_reason("notifications", "a sequence of objects")};
        const auto id = entry.find("id");
        if (id == entry.end()) return Error{missing_field_reason("id")};
        if (!is_i32(*id)) return Error{type_reason("id", "a signed 32-bit integer")};
    }
    return {};
}

}  // namespace

// --- options and reports ---

std::optional<std::string> NotificationOptions::text(std::string_view key) const {
    // Gives nothing both for an absent key and for a key whose value is not text, such as
    // `text("silent")`.
    const auto found = given.find(key);
    if (found == given.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Walks the key table rather than the input, so unknown keys are never looked at. For {"title": 5,
// "body": "x"}, the reason is the one for `title`, and nothing is read past it.
Result<NotificationOptions> read_notification_options(const Json& options) {
    if (!options.is_object()) return Error{"invalid type: expected a map of notification options"};
    NotificationOptions read;
    for (const OptionKey& key : kOptionKeys) {
        const auto found = options.find(key.name);
        if (found == options.end() || found->is_null()) continue;
        if (std::optional<std::string> reason = shape_error(key, *found)) return Error{std::move(*reason)};
        // `is_i32` already bounded the value, so this conversion cannot truncate.
        if (key.kind == OptionKind::Id) {
            read.id = found->get<std::int32_t>();
        } else {
            read.given[std::string(key.name)] = *found;
        }
    }
    return read;
}

// The report has a value for every table key whether or not the page gave it. `id` is always the
// argument, so a randomly chosen id shows up here.
Json report_notification(const NotificationOptions& options, std::int32_t id) {
    Json notification = Json::object();
    for (const OptionKey& key : kOptionKeys) {
        const std::string name(key.name);
        if (key.kind == OptionKind::Id) {
            notification[name] = id;
        } else if (const auto found = options.given.find(name); found != options.given.end()) {
            notification[name] = *found;
        } else {
            notification[name] = absent_value(key.kind);
        }
    }
    return notification;
}

// `inputValue` is always null here.
Json response_report(std::string_view action_id, const Json& notification) {
    return Json{{"actionId", action_id}, {"inputValue", nullptr}, {"notification", notification}};
}

// For the folder "C:\work\app\target\release" this gives nothing; every other folder gets
// `identifier`. The suffix match is case-sensitive.
std::optional<std::string> toast_identity(std::string_view executable_folder, std::string_view identifier) {
    if (executable_folder.ends_with(kWindowsDebugFolder) ||
        executable_folder.ends_with(kWindowsReleaseFolder))
        return std::nullopt;
    return std::string(identifier);
}

// --- action types ---

Result<std::vector<ActionType>> read_action_types(const Json& types) {
    // Any malformed type fails the whole list. Because the table is only filled after this returns
    // a value, a failed call registers none of the types.
    if (!types.is_array()) return Error{"invalid type: expected a sequence of action types"};
    std::vector<ActionType> read;
    for (const Json& type : types) {
        if (!type.is_object()) return Error{"invalid type: expected an action type object"};
        Result<std::string> id = text_field(type, "id");
        if (!id) return Error{id.error()};
        Result<std::vector<NotificationAction>> actions = read_actions(type);
        if (!actions) return Error{actions.error()};
        read.push_back({std::move(id).value(), std::move(actions).value()});
    }
    return read;
}

// Within one call a repeated id also ends with its last entry, because each insert replaces the
// one before.
void ActionTypeTable::add(std::vector<ActionType> types) {
    const std::lock_guard lock(m_mutex);
    for (ActionType& type : types)
        m_types.insert_or_assign(std::move(type.id), std::move(type.actions));
}

// Returns a copy made under the lock, so the caller may move out of it after the lock is released.
std::vector<NotificationAction> ActionTypeTable::actions_of(std::string_view type_id) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_types.find(type_id);
    return found == m_types.end() ? std::vector<NotificationAction>{} : found->second;
}

// --- listeners ---

void ListenerList::add(Entry entry) {
    // Duplicates are kept: registering the same event and channel twice gives two entries, and one
    // `remove` drops both.
    const std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
}

// `stable_partition` keeps the remaining entries in registration order, so `channels_for` keeps
// reporting in that order.
template <typename Matches>
std::size_t ListenerList::remove_where(Matches matches) {
    // The last copy of a channel tells its page that it has ended, which
    // evaluates a script; that happens after the lock is released.
    std::vector<Entry> removed;
    {
        const std::lock_guard lock(m_mutex);
        const auto first_removed = std::stable_partition(m_entries.begin(), m_entries.end(),
                                                         [&](const Entry& entry) { return !matches(entry); });
        // The entries are moved out before `erase`; erasing them in place would destroy their
        // channels while the lock is still held.
        std::move(first_removed, m_entries.end(), std::back_inserter(removed));
        m_entries.erase(first_removed, m_entries.end());
    }
    return removed.size();
}

// Both the event and the channel id must match; the same channel registered under another event
// stays.
std::size_t ListenerList::remove(std::string_view event, std::uint32_t channel_id) {
    return remove_where(
        [&](const Entry& entry) { return entry.event == event && entry.channel.id() == channel_id; });
}

std::size_t ListenerList::remove_page(std::string_view webview_label) {
    return remove_where([&](const Entry& entry) { return entry.webview_label == webview_label; });
}

std::size_t ListenerList::remove_window(std::string_view window_label) {
    return remove_where([&](const Entry& entry) { return entry.window_label == window_label; });
}

// Only tells whether some entry exists at the moment of the call; one may be added or removed
// right after.
bool ListenerList::listens(std::string_view event) const {
    const std::lock_guard lock(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry& entry) { return entry.event == event; });
}

// The channels are copied under the lock and used after it. A channel removed after the copy still
// gets the report being sent.
std::vector<PageChannel> ListenerList::channels_for(std::string_view event) const {
    const std::lock_guard lock(m_mutex);
    std::vector<PageChannel> channels;
    for (const Entry& entry : m_entries) {
        if (entry.event == event) channels.push_back(entry.channel);
    }
    return channels;
}

// --- the facility ---

NotificationFacility::NotificationFacility() : m_state(std::make_shared<State>()) {}

// The embedded script is handed over as the facility's one document script.
std::vector<std::string> NotificationFacility::document_scripts() const {
    return {std::string(js::web_notification)};
}

// Entries whose webview label equals the window's label are dropped, so listeners from a previous
// document do not pile up across reloads.
void NotificationFacility::on_page_load(const AppHandle& app, const WindowHandle& window) {
    (void)app;
    (void)m_state->listeners.remove_page(window.label());
}

void NotificationFacility::on_window_event(const AppHandle& app, const WindowHandle& window,
                                           WindowEvent event) {
    (void)app;
    // Other window events leave the listeners alone.
    if (event == WindowEvent::Destroyed) (void)m_state->listeners.remove_window(window.label());
}

// Returns true for every command it takes, even one it rejects; false only sends a command back to
// the bridge as unknown. Commands that wait or touch the toast layer run on spawned tasks.
// Listener changes are done inline.
bool NotificationFacility::handle(std::string_view command, CommandRequest& request) {
    // Each spawned task holds its own reference, so `State` stays alive as long as any task needs
    // it.
    const std::shared_ptr<State> state = m_state;
    if (command == "notify") {
        request.app().spawn([state, request] { notify(state, request); });
    } else if (command == "request_permission") {
        // Permission is granted without asking the system, as is the check below.
        request.app().spawn([request] { request.resolve("granted"); });
    } else if (command == "is_permission_granted") {
        request.app().spawn([request] { request.resolve(true); });
    } else if (command == "register_action_types") {
        request.app().spawn([state, request] {
            Result<Json> given = request.arg("types");
            // `return (void)...` rejects and leaves the task in one statement.
            if (!given) return (void)request.reject(given.error());
            Result<std::vector<ActionType>> types = read_action_types(given.value());
            if (!types)
                return (void)request.reject(invalid_args_message("types", request.command(), types.error()));
            state->action_types.add(std::move(types).value());
            request.resolve(nullptr);
        });
    } else if (command == "remove_active") {
        // Shown balloons cannot be taken back; the argument is only read.
        request.app().spawn([request] {
            Result<Json> given = request.arg("notifications");
            if (!given) return (void)request.reject(given.error());
            if (Result<void> checked = check_notification_ids(given.value()); !checked)
                return (void)request.reject(
                    invalid_args_message("notifications", request.command(), checked.error()));
            request.resolve(nullptr);
        });
    } else if (command == "register_listener") {
        Result<std::string> event = request.arg_as<std::string>("event");
        // The comma expression rejects first and then reports the command as handled.
        if (!event) return request.reject(event.error()), true;
        Result<Json> handler = request.arg("handler");
        if (!handler) return request.reject(handler.error()), true;
        Result<PageChannel> channel =
            PageChannel::from_argument(handler.value(), request.app(), request.webview_label());
        if (!channel)
            return request.reject(invalid_args_message("handler", request.command(), channel.error())), true;
        // Both labels are stored so that a page load or a destroyed window can find this entry
        // later.
        m_state->listeners.add({std::move(event).value(), request.webview_label(), request.window_label(),
                                std::move(channel).value()});
        request.resolve(nullptr);
    } else if (command == "remove_listener") {
        Result<std::string> event = request.arg_as<std::string>("event");
        if (!event) return request.reject(event.error()), true;
        Result<std::uint32_t> channel_id = request.arg_as<std::uint32_t>("channelId");
        if (!channel_id) return request.reject(channel_id.error()), true;
        (void)m_state->listeners.remove(event.value(), channel_id.value());
        request.resolve(nullptr);
    } else {
        // The other commands the tables allow are not served on this
        // platform: the bridge answers them as unknown.
        return false;
    }
    return true;
}

void NotificationFacility::notify(const std::shared_ptr<State>& state, const CommandRequest& request) {
    Result<Json> given = request.arg("options");
    if (!given) return (void)request.reject(given.error());
    Result<NotificationOptions> read = read_notification_options(given.value());
    if (!read) return (void)request.reject(invalid_args_message("options", request.command(), read.error()));
    const NotificationOptions& options = read.value();
    // A given id is kept as it is; without one, a random id is drawn.
    const std::int32_t id = options.id ? *options.id : random_id();

    // Failing to know the executable rejects the request before any toast is built.
    const Result<std::filesystem::path>& executable = startup_snapshot().executable;
    if (!executable) return (void)request.reject(executable.error());
    Toast toast;
    // The title falls back to the product name. Body, icon and sound stay unset when absent or not
    // text.
    toast.title = options.text("title").value_or(std::string(context::kProductName));
    toast.text = options.text("body");
    toast.icon = options.text("icon");
    toast.sound = options.text("sound");
    // For "C:\x\target\debug\app.exe" the folder is "C:\x\target\debug", so the toast gets the
    // default identity.
    toast.identity = toast_identity(path_text(executable.value().parent_path()), request.app().identifier());

    // The listener list and then the action-type table, never both at once.
    if (!state->listeners.listens(kActionPerformedEvent)) {
        // Here `actionTypeId` is ignored: a toast nobody could hear the answer to gets no buttons.
        show_toast_in_background(std::move(toast));
        request.resolve(nullptr);
        return;
    }
    // An unknown type id gives no buttons. The returned copy is what the loop moves its strings
    // out of.
    if (const std::optional<std::string> type = options.text("actionTypeId")) {
        for (NotificationAction& action : state->action_types.actions_of(*type))
            toast.buttons.push_back({std::move(action.id), std::move(action.title)});
    }
    // The report is built once, before the thread starts, and moved into it.
    Json notification = report_notification(options, id);
    try {
        // The thread holds `state`, so listeners registered after the facility is gone can still
        // be reached. Being detached, it is never joined.
        std::thread([state, toast = std::move(toast), notification = std::move(notification)] {
            try {
                base::set_current_thread_name("notification");
                const std::optional<ToastActivation> activation = show_toast_and_wait(toast);
                // Without an activation the user did not answer, and no report is sent.
                if (!activation) return;
                // A toast activated without a button reports `kTapActionId`.
                const Json report =
                    response_report(activation->button.value_or(std::string(kTapActionId)), notification);
                // Whoever listens now hears it, including pages that came
                // after the toast was shown.
                for (const PageChannel& channel : state->listeners.channels_for(kActionPerformedEvent))
                    (void)channel.send(report);
            } catch (...) {
                // A failure while waiting ends the thread without a report.
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread, no toast: nobody is told, as for a toast that fails to show.
    }
    // Resolves once the toast is handed off, not when the user answers. It also resolves when the
    // waiting thread could not start.
    request.resolve(nullptr);
}

}  // namespace brevix::shell::facilities

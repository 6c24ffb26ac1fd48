// The notification facility: shows the page's notifications as Windows
// notifications, reports permission as granted without asking, and tells
// pages that listen for "actionPerformed" how the user answered one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/channels.hpp"
#include "shell/facilities/toast.hpp"
#include "shell/facility.hpp"

namespace brevix::shell::facilities {

inline constexpr std::string_view kNotificationFacilityName = "notification";
// The one event this facility raises, and the action id of a toast that was
// activated itself rather than through one of its buttons.
inline constexpr std::string_view kActionPerformedEvent = "actionPerformed";
inline constexpr std::string_view kTapActionId = "tap";

// The `options` of notify, checked key by key. Unknown keys are ignored;
// null counts as absent.
struct NotificationOptions {
    std::optional<std::int32_t> id;
    // Every other known key, as the page gave it.
    nlohmann::json given = nlohmann::json::object();

    [[nodiscard]] std::optional<std::string> text(std::string_view key) const;
};

// The reason of the argument error for options of the wrong shape.
[[nodiscard]] Result<NotificationOptions> read_notification_options(const nlohmann::json& options);

// The options as a report carries them: all twenty keys, absent texts and
// schedule null, absent flags false, absent lists empty, absent extra an
// empty object, and `id` the one the notification was shown with.
[[nodiscard]] nlohmann::json report_notification(const NotificationOptions& options, std::int32_t id);

// The response report for listeners of "actionPerformed".
[[nodiscard]] nlohmann::json response_report(std::string_view action_id, const nlohmann::json& notification);

// The identity notifications are shown under: the application identifier,
// except for an executable that runs from a folder ending in
// "\target\debug" or "\target\release" (a development build), which gets
// the notification layer's default identity.
[[nodiscard]] std::optional<std::string> toast_identity(std::string_view executable_folder,
                                                        std::string_view identifier);

struct NotificationAction {
    std::string id;
    std::string title;
};

struct ActionType {
    std::string id;
    std::vector<NotificationAction> actions;
};

// The reason of the argument error for a `types` list of the wrong shape.
[[nodiscard]] Result<std::vector<ActionType>> read_action_types(const nlohmann::json& types);

// Action types by id; a later registration under an id replaces the earlier.
class ActionTypeTable {
public:
    void add(std::vector<ActionType> types);
    // The actions of the type, in order; none for an unknown id.
    [[nodiscard]] std::vector<NotificationAction> actions_of(std::string_view type_id) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<NotificationAction>, std::less<>> m_types;
};

// The pages' listeners, each with the channel its reports go through.
class ListenerList {
public:
    struct Entry {
        std::string event;
        std::string webview_label;
        std::string window_label;
        PageChannel channel;
    };

    void add(Entry entry);
    // Each returns how many entries it removed.
    std::size_t remove(std::string_view event, std::uint32_t channel_id);
    std::size_t remove_page(std::string_view webview_label);
    std::size_t remove_window(std::string_view window_label);

    [[nodiscard]] bool listens(std::string_view event) const;
    [[nodiscard]] std::vector<PageChannel> channels_for(std::string_view event) const;

private:
    template <typename Matches>
    std::size_t remove_where(Matches matches);

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

class NotificationFacility final : public Facility {
public:
    NotificationFacility();

    [[nodiscard]] std::string_view name() const override { return kNotificationFacilityName; }
    [[nodiscard]] std::vector<std::string> document_scripts() const override;
    void on_page_load(const AppHandle& app, const WindowHandle& window) override;
    void on_window_event(const AppHandle& app, const WindowHandle& window, WindowEvent event) override;
    bool handle(std::string_view command, CommandRequest& request) override;

private:
    // Shared with the threads that wait for a toast's response: they report
    // to the listeners present when the user answers.
    struct State {
        ListenerList listeners;
        ActionTypeTable action_types;
    };

    static void notify(const std::shared_ptr<State>& state, const CommandRequest& request);

    std::shared_ptr<State> m_state;
};

}  // namespace brevix::shell::facilities

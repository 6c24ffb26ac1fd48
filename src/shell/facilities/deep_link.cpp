/*
 * Finds a deep link in a start's argument list, keeps the latest link behind a mutex and raises it
 * as an event. Set-up reads the schemes, announces any link in this process's own start arguments,
 * then registers the state. Later starts pass their arguments to forward_args_to_deep_link, which
 * announces through that same state, and readers copy the current link from it.
 */
#include "shell/facilities/deep_link.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "context/facility_settings.hpp"

namespace brevix::shell::facilities {

std::optional<base::Url> link_in_arguments(const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& schemes) {
    // Exactly the program path and one more item: a list with an extra flag before or after the
    // link yields nothing.
    if (arguments.size() != 2) return std::nullopt;
    std::optional<base::Url> link = base::parse_url(arguments[1]);
    if (!link) return std::nullopt;
    // The scheme must equal one configured scheme exactly; an empty list of schemes accepts no
    // link.
    if (std::find(schemes.begin(), schemes.end(), link->scheme) == schemes.end()) return std::nullopt;
    return link;
}

std::optional<std::vector<base::Url>> DeepLinkState::current_links() const {
    const std::lock_guard lock(m_mutex);
    return m_current;
}

void DeepLinkState::announce(const AppHandle& app, base::Url link) {
    const std::lock_guard lock(m_mutex);
    // Each announce replaces the list with a one-element vector, so earlier links are dropped.
    m_current = std::vector<base::Url>{std::move(link)};
    nlohmann::json payload = nlohmann::json::array();
    for (const base::Url& current : *m_current)
        payload.push_back(current.href());
    (void)app.emit(kDeepLinkEventName, payload);
}

DeepLinkState* deep_link_state_lookup(const AppHandle& app) {
    return app.try_state<DeepLinkState>();
}

std::optional<std::vector<base::Url>> deep_link_start_urls(const DeepLinkState& deep_link) {
    return deep_link.current_links();
}

void forward_args_to_deep_link(const AppHandle& app, DeepLinkState& deep_link,
                               const std::vector<std::string>& arguments) {
    if (std::optional<base::Url> link = link_in_arguments(arguments, deep_link.schemes()))
        deep_link.announce(app, std::move(*link));
}

DeepLinkFacility::DeepLinkFacility() : m_start_arguments(detail::start_arguments()) {}

Result<void> DeepLinkFacility::setup(const AppHandle& app, const nlohmann::json& settings) {
    context::ReadResult<context::DeepLinkSettings> read = context::read_deep_link_settings(settings);
    if (!read) return Error{context::facility_settings_error(kDeepLinkFacilityName, read.error())};
    std::vector<std::string> schemes;
    // Schemes from every desktop protocol entry are joined in order, and duplicates are kept.
    for (const context::DesktopProtocol& protocol : read.value().desktop)
        schemes.insert(schemes.end(), protocol.schemes.begin(), protocol.schemes.end());

    auto state = std::make_shared<DeepLinkState>(std::move(schemes));
    // No page and no listener exist yet, so this raise reaches no one: the
    // start link reaches the program when the set-up hook reads it.
    if (std::optional<base::Url> link = link_in_arguments(m_start_arguments, state->schemes()))
        state->announce(app, std::move(*link));
    (void)app.state_registry().manage(std::move(state));
    return {};
}

}  // namespace brevix::shell::facilities

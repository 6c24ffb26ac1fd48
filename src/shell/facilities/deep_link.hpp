// The URL-scheme facility: the room links the program was started with, and
// those a second start hands over. Windows starts the program as its path
// and the link, so an argument list counts only in exactly that shape.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "shell/facility.hpp"

namespace brevix::shell::facilities {

inline constexpr std::string_view kDeepLinkFacilityName = "deep-link";
// Raised with a JSON array of link texts.
inline constexpr std::string_view kDeepLinkEventName = "deep-link://new-url";

// The link in an argument list whose first item is the program path: the
// list holds exactly the path and one text that parses on its own as a URL
// whose scheme is one of `schemes`. Anything else holds no link.
[[nodiscard]] std::optional<base::Url> link_in_arguments(const std::vector<std::string>& arguments,
                                                         const std::vector<std::string>& schemes);

// The facility's state in the shell's state registry from the end of its
// set-up on.
class DeepLinkState {
public:
    explicit DeepLinkState(std::vector<std::string> schemes) : m_schemes(std::move(schemes)) {}

    [[nodiscard]] const std::vector<std::string>& schemes() const noexcept { return m_schemes; }

    // None until a link arrives; then the latest link alone.
    [[nodiscard]] std::optional<std::vector<base::Url>> current_links() const;

    // Makes the link the current one and raises the event with it. The lock
    // stays held across the raise, so the listeners run before a later
    // link replaces this one; a listener must not read the current links.
    void announce(const AppHandle& app, base::Url link);

private:
    std::vector<std::string> m_schemes;
    mutable std::mutex m_mutex;
    std::optional<std::vector<base::Url>> m_current;
};

// The facility's state, or nullptr before its set-up has ended.
[[nodiscard]] DeepLinkState* deep_link_state_lookup(const AppHandle& app);
// A copy of the current links.
[[nodiscard]] std::optional<std::vector<base::Url>> deep_link_start_urls(const DeepLinkState& deep_link);
// The argument list of a later start (program path first): a link among
// them becomes the current one and is announced before this returns.
void forward_args_to_deep_link(const AppHandle& app, DeepLinkState& deep_link,
                               const std::vector<std::string>& arguments);

class DeepLinkFacility final : public Facility {
public:
    // With the arguments this process was started with.
    DeepLinkFacility();
    // With the given start arguments, program path first.
    explicit DeepLinkFacility(std::vector<std::string> start_arguments)
        : m_start_arguments(std::move(start_arguments)) {}

    [[nodiscard]] std::string_view name() const override { return kDeepLinkFacilityName; }

    // Reads the schemes from the settings, takes the link of the start, if
    // any, and registers the state.
    Result<void> setup(const AppHandle& app, const nlohmann::json& settings) override;

private:
    std::vector<std::string> m_start_arguments;
};

namespace detail {
// This process's arguments, program path first, as UTF-8. An argument that
// is not valid Unicode comes as empty text, which is no link.
[[nodiscard]] std::vector<std::string> start_arguments();
}  // namespace detail

}  // namespace brevix::shell::facilities

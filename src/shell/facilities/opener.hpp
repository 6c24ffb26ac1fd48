// The link opener: hands addresses within its scope to the default browser,
// and diverts the page's new-window link clicks to itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/facility.hpp"

namespace brevix::shell::facilities {

inline constexpr std::string_view kOpenerFacilityName = "opener";

class OpenerFacility final : public Facility {
public:
    [[nodiscard]] std::string_view name() const override { return kOpenerFacilityName; }
    [[nodiscard]] std::vector<std::string> document_scripts() const override;
    bool handle(std::string_view command, CommandRequest& request) override;
};

// Hands `url` to the system's default handler, as the page sent it.
Result<void> open_with_default_handler(const std::string& url);

}  // namespace brevix::shell::facilities

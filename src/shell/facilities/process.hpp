// The process facility: restarts the program on the page's request. The
// relaunch itself runs at the end of the event loop, after every facility's
// exit step, so the new process finds the single-instance guard released.
#pragma once

#include <string_view>

#include "shell/facility.hpp"

namespace brevix::shell::facilities {

inline constexpr std::string_view kProcessFacilityName = "process";

class ProcessFacility final : public Facility {
public:
    [[nodiscard]] std::string_view name() const override { return kProcessFacilityName; }
    bool handle(std::string_view command, CommandRequest& request) override;
};

}  // namespace brevix::shell::facilities

// Native builds keep no guard: every start is a first instance, and no
// hand-over ever arrives.
#include "shell/facilities/single_instance.hpp"

namespace brevix::shell::facilities {

struct SingleInstanceFacility::Guard {};

SingleInstanceFacility::SingleInstanceFacility(Callback callback) : m_callback(std::move(callback)) {}
SingleInstanceFacility::~SingleInstanceFacility() = default;

Result<void> SingleInstanceFacility::setup(const AppHandle&, const nlohmann::json&) {
    return {};
}

void SingleInstanceFacility::on_exit(const AppHandle&, int) {}

}  // namespace brevix::shell::facilities

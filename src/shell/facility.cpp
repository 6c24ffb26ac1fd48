/*
 * Keeps the shell's facilities in a vector in registration order, guarded by one recursive mutex.
 * Every member takes the lock, and for_each and with_facility keep it while the visitor runs.
 * Because the mutex is recursive, a visitor on the same thread can call back into the registry
 * without deadlocking, while other threads wait.
 */
#include "shell/facility.hpp"

#include <algorithm>

namespace brevix::shell {

void FacilityRegistry::add(std::unique_ptr<Facility> facility) {
    const std::lock_guard lock(m_mutex);
    // The view points into the new facility, which stays alive here until it is moved in at the
    // end.
    const std::string_view name = facility->name();
    // Names stay unique, so with_facility's first match is the only match.
    std::erase_if(m_facilities,
                  [&](const std::unique_ptr<Facility>& present) { return present->name() == name; });
    m_facilities.push_back(std::move(facility));
}

std::vector<std::string> FacilityRegistry::names() const {
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    // Copied into owned strings so no view outlives the lock.
    for (const auto& facility : m_facilities)
        names.emplace_back(facility->name());
    return names;
}

bool FacilityRegistry::contains(std::string_view name) const {
    const std::lock_guard lock(m_mutex);
    return std::any_of(m_facilities.begin(), m_facilities.end(),
                       [&](const std::unique_ptr<Facility>& facility) { return facility->name() == name; });
}

void FacilityRegistry::for_each(const std::function<void(Facility&)>& visit) const {
    const std::lock_guard lock(m_mutex);
    for (const auto& facility : m_facilities)
        visit(*facility);
}

bool FacilityRegistry::with_facility(std::string_view name,
                                     const std::function<void(Facility&)>& visit) const {
    const std::lock_guard lock(m_mutex);
    for (const auto& facility : m_facilities) {
        if (facility->name() == name) {
            visit(*facility);
            return true;
        }
    }
    return false;
}

}  // namespace brevix::shell

// The shell's managed state: one value per type, registered before the
// application runs and handed to the commands that ask for it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "base/fatal.hpp"

namespace brevix::shell {

// The name under which messages about a state type quote it: the type's own
// `k_state_type_name` when it declares one, else the compiler's name for it.
template <typename T>
[[nodiscard]] std::string_view state_type_name() {
    if constexpr (requires { std::string_view(T::k_state_type_name); }) {
        return std::string_view(T::k_state_type_name);
    } else {
        return typeid(T).name();
    }
}

// "state() called before manage() for <type name>"
[[nodiscard]] std::string state_not_managed_stop_message(std::string_view type_name);

// Keyed by type identity. Values live as long as the registry, which lives as
// long as the application; nothing is ever removed.
class StateRegistry {
public:
    StateRegistry() = default;
    StateRegistry(const StateRegistry&) = delete;
    StateRegistry& operator=(const StateRegistry&) = delete;

    // Keeps the first value registered for a type: false, and `value`
    // dropped, when one is there already.
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        const std::lock_guard lock(m_mutex);
        return m_values.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // nullptr when no value of the type was registered. The registry's lock
    // is released before the value is returned, so a caller may take the
    // value's own locks freely.
    template <typename T>
    [[nodiscard]] T* try_get() const {
        const std::lock_guard lock(m_mutex);
        const auto found = m_values.find(std::type_index(typeid(T)));
        return found == m_values.end() ? nullptr : static_cast<T*>(found->second.get());
    }

    // A missing value is a broken invariant of the caller: fatal stop.
    template <typename T>
    [[nodiscard]] T& get() const {
        if (T* value = try_get<T>()) return *value;
        base::fatal_stop(state_not_managed_stop_message(state_type_name<T>()), {__FILE__, __LINE__, 0});
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
};

}  // namespace brevix::shell

// The command scopes: the values a command with a scope receives, by scope id,
// and the caches of their converted forms.

#include <string>

#include "context/access_control.hpp"
#include "context/locations.hpp"

namespace brevix::context {

ScopeCache::ScopeCache(ScopeCache&& other) noexcept {
    const std::lock_guard lock{other.m_lock};
    m_values = std::move(other.m_values);
}

ScopeCache& ScopeCache::operator=(ScopeCache&& other) noexcept {
    if (this != &other) {
        const std::scoped_lock lock{m_lock, other.m_lock};
        m_values = std::move(other.m_values);
    }
    return *this;
}

bool ScopeCache::holds(std::type_index type) const {
    const std::lock_guard lock{m_lock};
    return m_values.contains(type);
}

std::size_t ScopeCache::size() const {
    const std::lock_guard lock{m_lock};
    return m_values.size();
}

namespace detail {
namespace {

// The link opener may open whole web addresses on the two sites only.
JsonValue url_scope_value(std::string_view origin) {
    JsonValue value = JsonValue::object();
    value["url"] = std::string{origin} + "/*";
    return value;
}

}  // namespace

BuiltScopes build_command_scopes() {
    BuiltScopes scopes;
    CommandScope open_url_scope;
    open_url_scope.allow_values.push_back(url_scope_value(k_front_end_origin));
    open_url_scope.allow_values.push_back(url_scope_value(k_development_origin));
    scopes.command_scopes.emplace(k_open_url_scope_id, std::move(open_url_scope));
    // One empty cache per scope id.
    for (const auto& scope : scopes.command_scopes) {
        scopes.command_scope_caches.try_emplace(scopes.command_scope_caches.end(), scope.first);
    }
    return scopes;
}

}  // namespace detail
}  // namespace brevix::context

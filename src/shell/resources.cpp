#include "shell/resources.hpp"

namespace brevix::shell {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
    const std::lock_guard lock(m_mutex);
    // Ids are never reused while the table lives, so a stale id from the page
    // cannot reach a newer resource.
    const ResourceId id = m_next++;
    m_resources.emplace(id, std::move(resource));
    return id;
}

Result<void> ResourceTable::close(ResourceId id) {
    std::shared_ptr<Resource> closed;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_resources.find(id);
        if (found == m_resources.end()) return Error{invalid_id_message(id)};
        closed = std::move(found->second);
        m_resources.erase(found);
    }
    // The resource ends outside the lock: its destructor may take time.
    return {};
}

std::size_t ResourceTable::size() const {
    const std::lock_guard lock(m_mutex);
    return m_resources.size();
}

std::string ResourceTable::invalid_id_message(ResourceId id) {
    return "The resource id " + std::to_string(id) + " is invalid.";
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId id) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_resources.find(id);
    return found == m_resources.end() ? nullptr : found->second;
}

ResourceTable& ResourceTables::for_webview(std::string_view webview_label) {
    const std::lock_guard lock(m_mutex);
    auto found = m_tables.find(webview_label);
    if (found == m_tables.end())
        found = m_tables.emplace(std::string(webview_label), std::make_unique<ResourceTable>()).first;
    return *found->second;
}

}  // namespace brevix::shell

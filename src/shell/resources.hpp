// Resources a page holds by id: native objects that a command made and that
// later commands of the same web view name by their resource id. Each web
// view has its own table; an id is valid only in the web view that got it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include "shell/result.hpp"

namespace brevix::shell {

using ResourceId = std::uint32_t;

// Any native object a page may hold. Closing drops the table's reference;
// the object ends when the last holder lets go.
class Resource {
public:
    virtual ~Resource() = default;
};

class ResourceTable {
public:
    ResourceId add(std::shared_ptr<Resource> resource);

    // The resource of the id as T; the invalid-id error when there is none
    // or it is of another kind.
    template <typename T>
    [[nodiscard]] Result<std::shared_ptr<T>> get(ResourceId id) const {
        std::shared_ptr<Resource> found = find(id);
        if (auto typed = std::dynamic_pointer_cast<T>(found)) return typed;
        return Error{invalid_id_message(id)};
    }
    // Removes and returns the resource.
    template <typename T>
    [[nodiscard]] Result<std::shared_ptr<T>> take(ResourceId id) {
        Result<std::shared_ptr<T>> found = get<T>(id);
        if (found) (void)close(id);
        return found;
    }
    Result<void> close(ResourceId id);
    [[nodiscard]] std::size_t size() const;

    // "The resource id <id> is invalid."
    [[nodiscard]] static std::string invalid_id_message(ResourceId id);

private:
    [[nodiscard]] std::shared_ptr<Resource> find(ResourceId id) const;

    mutable std::mutex m_mutex;
    ResourceId m_next = 1;
    std::map<ResourceId, std::shared_ptr<Resource>> m_resources;
};

// The tables of all web views, kept in the application's state registry.
class ResourceTables {
public:
    [[nodiscard]] ResourceTable& for_webview(std::string_view webview_label);

private:
    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<ResourceTable>, std::less<>> m_tables;
};

}  // namespace brevix::shell

// Pieces of the application context under construction that say when they
// are released, so the release order of a fatal stop can be watched. Nothing
// watches in the program: the observer is only ever set by tests.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace brevix::context::detail {

class ReleaseObserver {
public:
    virtual void released(std::string_view piece) noexcept = 0;

protected:
    ~ReleaseObserver() = default;
};

// Per thread; returns the observer it replaces.
ReleaseObserver* set_release_observer(ReleaseObserver* observer) noexcept;
void note_release(std::string_view piece) noexcept;

// A named value that notes its release when it is destroyed still holding
// its value. Taking the value out hands the release over to the new owner.
// The value lives on the heap: GCC 12 cannot follow an std::optional member
// across the unwinding paths and warns of uninitialised reads.
template <typename T>
class Tracked {
public:
    explicit Tracked(std::string_view name) : m_name(name) {}
    Tracked(std::string_view name, T value) : m_name(name), m_value(std::make_unique<T>(std::move(value))) {}
    // Holds nothing, and so releases nothing, when `value` is empty.
    Tracked(std::string_view name, std::optional<T> value) : m_name(name) {
        if (value) m_value = std::make_unique<T>(std::move(*value));
    }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked() {
        if (m_value) {
            m_value.reset();
            note_release(m_name);
        }
    }

    template <typename... Args>
    T& emplace(Args&&... args) {
        m_value = std::make_unique<T>(std::forward<Args>(args)...);
        return *m_value;
    }
    [[nodiscard]] bool has_value() const noexcept { return m_value != nullptr; }
    [[nodiscard]] T& operator*() { return *m_value; }
    [[nodiscard]] T* operator->() { return m_value.get(); }
    [[nodiscard]] T take() {
        T value = std::move(*m_value);
        m_value.reset();
        return value;
    }
    // Hands the value over, if there is one.
    [[nodiscard]] std::optional<T> take_if_any() {
        if (!m_value) return std::nullopt;
        return take();
    }

private:
    std::string_view m_name;
    std::unique_ptr<T> m_value;
};

}  // namespace brevix::context::detail

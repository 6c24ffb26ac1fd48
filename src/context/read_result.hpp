// The outcome of reading a settings value: the value, or the reader's message.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace brevix::context {

struct ReadError {
    std::string message;
};

template <typename T>
class [[nodiscard]] ReadResult {
public:
    // Implicit, so a reader can return either a T or a ReadError directly; the index, not overload
    // matching on the variant, picks which alternative is stored.
    ReadResult(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    ReadResult(ReadError error) : m_value(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }
    // value() and error() go through std::get, which throws std::bad_variant_access on the other
    // alternative, so check ok() first.
    [[nodiscard]] const T& value() const& { return std::get<0>(m_value); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(m_value)); }
    [[nodiscard]] const std::string& error() const { return std::get<1>(m_value).message; }

private:
    std::variant<T, ReadError> m_value;
};

}  // namespace brevix::context

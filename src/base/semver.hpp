// Semantic Versioning 2.0.0: strict parsing, precedence and a total order.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brevix::base {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers, in order
    std::vector<std::string> build;        // kept, but ignored by precedence

    // Equality is on every field, build metadata included, so that it agrees
    // with the total order below.
    friend bool operator==(const Version&, const Version&) = default;

    // The total order: precedence first, then build metadata. Two versions
    // compare equivalent only when they are equal.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// Precedence as the standard defines it. Versions differing only in build
// metadata are equivalent here, so this is a weak order; compare update
// offers with it.
[[nodiscard]] std::weak_ordering compare_precedence(const Version& a, const Version& b);

// The total order of operator<=>: precedence, then build metadata, where no
// build metadata ranks below any, identifiers compare in turn (numeric ones
// by value and then by their number of leading zeros, more ranking above;
// numeric below alphanumeric; alphanumeric in ASCII order) and the longer
// list ranks above. The newer-version rule of updates is this order.
[[nodiscard]] std::strong_ordering compare_total(const Version& a, const Version& b);

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]"
[[nodiscard]] std::string to_string(const Version& version);

struct VersionError {
    std::string message;
    friend bool operator==(const VersionError&, const VersionError&) = default;
};

class [[nodiscard]] VersionParse {
public:
    VersionParse(Version version) : m_value(std::move(version)) {}
    VersionParse(VersionError error) : m_value(std::move(error)) {}

    [[nodiscard]] bool ok() const { return std::holds_alternative<Version>(m_value); }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const Version& value() const { return std::get<Version>(m_value); }
    [[nodiscard]] Version& value() { return std::get<Version>(m_value); }
    [[nodiscard]] const std::string& error() const { return std::get<VersionError>(m_value).message; }

private:
    std::variant<Version, VersionError> m_value;
};

// The whole text must be one version: no leading "v", no surrounding blanks.
[[nodiscard]] VersionParse parse_version(std::string_view text);

}  // namespace brevix::base

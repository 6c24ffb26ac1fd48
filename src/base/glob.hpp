// Whole-text, case-sensitive glob patterns for window and web-view labels
// and for URL scopes.
//
// Syntax: "*" matches any run of characters, "/" included; "?" matches one
// character; "[...]" matches one character of a class of characters and
// ranges ("[a-z_]"), "[!...]" one character outside it; a "]" right after "["
// or "[!" belongs to the class, and "-" first or last is itself. A backslash
// takes the next character literally, inside classes too. Characters are
// UTF-8 code points. A pattern is malformed when a class is unclosed, a range
// runs backwards or a backslash ends it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevix::base {

class Glob {
public:
    // std::nullopt when the pattern is malformed.
    [[nodiscard]] static std::optional<Glob> compile(std::string_view pattern);
    // Whether the pattern matches the whole of `text`.
    [[nodiscard]] bool matches(std::string_view text) const;
    [[nodiscard]] const std::string& pattern() const { return m_pattern; }

    Glob(const Glob&);
    Glob(Glob&&) noexcept;
    Glob& operator=(const Glob&);
    Glob& operator=(Glob&&) noexcept;
    ~Glob();

private:
    struct Token;
    Glob();

    std::string m_pattern;
    std::vector<Token> m_tokens;
};

}  // namespace brevix::base

// What the program hands the streamer: its path, its one argument, its
// environment. The process itself is created by the platform layer.
#pragma once

#include <vector>

#include "stream/text.hpp"

namespace brevix::stream {

struct EnvVar {
    WideString name;
    WideString value;

    friend bool operator==(const EnvVar&, const EnvVar&) = default;
};

// An environment in the order its variables were listed.
using Environment = std::vector<EnvVar>;

// Compares two variable names as Windows does, without regard to letter
// case: negative, zero or positive.
[[nodiscard]] int compare_env_names(WideStringView a, WideStringView b);

// The program's own environment as it is now.
[[nodiscard]] Environment current_environment();

// Splits an environment block ("name=value" entries, each ended by a zero,
// the block by one more) into its variables. A name may begin with "=" (the
// per-drive folders); an entry without a value separator is skipped.
[[nodiscard]] Environment parse_environment_block(WideStringView block);

// Encodes one argument so that the child's standard argument parsing
// (CommandLineToArgvW's rules) gives it back unchanged: quoted only when it is
// empty or holds a space or a tab; a quotation mark is escaped and the
// backslashes before it doubled; inside quotes, trailing backslashes doubled.
[[nodiscard]] WideString quote_argument(WideStringView argument);

// One start of the streamer.
class StreamerLaunch {
public:
    StreamerLaunch(WideString program, WideString argument)
        : m_program(std::move(program)), m_argument(std::move(argument)) {}

    // Sets a variable for the child, replacing one set before under a name
    // that differs only in case.
    void set_env(WideStringView name, WideString value);

    [[nodiscard]] const WideString& program() const noexcept { return m_program; }
    [[nodiscard]] const Environment& env_overrides() const noexcept { return m_overrides; }

    // The program in quotation marks, a space and the encoded argument.
    [[nodiscard]] WideString command_line() const;

    // The child's environment block: `inherited` with the overrides applied,
    // one entry per name regardless of case, sorted by name regardless of
    // case, each entry ended by a zero and the block by one more.
    [[nodiscard]] WideString environment_block(const Environment& inherited) const;

private:
    WideString m_program;
    WideString m_argument;
    Environment m_overrides;
};

// Sets the child's PATH.
void set_path_env(StreamerLaunch& launch, WideString path);

}  // namespace brevix::stream

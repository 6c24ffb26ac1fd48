/*
 * Builds what the streamer is started with: a command line of the program and its one argument,
 * and an environment block that merges the inherited variables with the launch's overrides. Every
 * step matches names through `compare_env_names`, without regard to case. The overrides list
 * replaces values by name, and the block is built by inserting each variable into a list kept
 * sorted by that comparison.
 */
#include "stream/launch.hpp"

#include <algorithm>

namespace brevix::stream {

namespace {

// Orders by `compare_env_names`, so `lower_bound` finds the place a name would take regardless of
// case.
struct NameLess {
    bool operator()(const EnvVar& a, const EnvVar& b) const { return compare_env_names(a.name, b.name) < 0; }
};

// Puts the variable into the sorted list, replacing the value of one whose
// name differs only in case; that entry keeps its spelling.
void merge_into(Environment& sorted, const EnvVar& variable) {
    // `sorted` must already be in `NameLess` order, and each insertion keeps it so. With "Path"
    // present, merging "PATH" replaces the value stored under "Path".
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), variable, NameLess{});
    if (at != sorted.end() && compare_env_names(at->name, variable.name) == 0) {
        at->value = variable.value;
    } else {
        sorted.insert(at, variable);
    }
}

}  // namespace

Environment parse_environment_block(WideStringView block) {
    Environment variables;
    // A zero at the front is the block's final empty entry. A block without one ends at its last
    // unit.
    while (!block.empty() && block.front() != 0) {
        const auto end = block.find(WideChar{0});
        const WideStringView entry = block.substr(0, end);
        // A last entry without a terminating zero is taken whole and ends the loop.
        block.remove_prefix(end == WideStringView::npos ? block.size() : end + 1);
        // Searched from the second unit: "=C:=C:\dir" names the variable "=C:".
        const auto equals = entry.find('=', 1);
        // An entry such as "FOO" or "=" has no separator after its first unit and is dropped.
        if (equals == WideStringView::npos) continue;
        variables.push_back({WideString(entry.substr(0, equals)), WideString(entry.substr(equals + 1))});
    }
    return variables;
}

WideString quote_argument(WideStringView argument) {
    // Only a space or a tab forces quotes: "a\b" stays as it is, and an empty argument becomes two
    // quotation marks.
    const bool quote = argument.empty() || argument.find_first_of(BREVIX_WIDE(" \t")) != WideStringView::npos;
    WideString encoded;
    encoded.reserve(argument.size() + 2);
    if (quote) encoded += '"';
    std::size_t backslashes = 0;
    for (const WideChar c : argument) {
        if (c == '\\') {
            // Backslashes are only counted here, because they need doubling only before a
            // quotation mark or the closing quote.
            ++backslashes;
        } else {
            // 2n + 1 backslashes before a quotation mark give n and the mark.
            if (c == '"') encoded.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        encoded += c;
    }
    if (quote) {
        encoded.append(backslashes, '\\');
        encoded += '"';
    }
    return encoded;
}

void StreamerLaunch::set_env(WideStringView name, WideString value) {
    // A later call under a name that differs only in case keeps the first spelling and takes the
    // new value.
    for (auto& variable : m_overrides) {
        if (compare_env_names(variable.name, name) == 0) {
            variable.value = std::move(value);
            return;
        }
    }
    m_overrides.push_back({WideString(name), std::move(value)});
}

WideString StreamerLaunch::command_line() const {
    WideString line;
    // The program path is quoted without escaping, so a path with spaces stays one token.
    line += '"';
    line += m_program;
    line += BREVIX_WIDE("\" ");
    line += quote_argument(m_argument);
    return line;
}

WideString StreamerLaunch::environment_block(const Environment& inherited) const {
    Environment sorted;
    sorted.reserve(inherited.size() + m_overrides.size());
    // Inherited variables are merged first, so an override wins over an inherited value of the
    // same name. Inherited duplicates collapse to the last one.
    for (const auto& variable : inherited)
        merge_into(sorted, variable);
    for (const auto& variable : m_overrides)
        merge_into(sorted, variable);

    WideString block;
    // An empty block still needs its two terminating zeros.
    if (sorted.empty()) block += WideChar{0};
    for (const auto& variable : sorted) {
        block += variable.name;
        block += '=';
        block += variable.value;
        block += WideChar{0};
    }
    block += WideChar{0};
    return block;
}

void set_path_env(StreamerLaunch& launch, WideString path) {
    launch.set_env(BREVIX_WIDE("PATH"), std::move(path));
}

}  // namespace brevix::stream

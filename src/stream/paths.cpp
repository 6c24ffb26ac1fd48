/*
 * Joins and splits Windows paths as text alone. Both backslash and forward slash count as
 * separators, and a letter followed by a colon counts as a bare drive.
 */
#include "stream/paths.hpp"

namespace brevix::stream {

namespace {

bool is_separator(WideChar c) {
    return c == '\\' || c == '/';
}

bool is_bare_drive(WideStringView path) {
    if (path.size() != 2 || path[1] != ':') return false;
    const WideChar letter = path[0];
    return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

}  // namespace

WideString join_path(WideStringView base, WideStringView tail) {
    WideString joined(base);
    // No backslash is added after a bare drive, so joining "C:" and "x" gives "C:x".
    if (!base.empty() && !is_separator(base.back()) && !is_bare_drive(base)) joined += '\\';
    joined += tail;
    return joined;
}

std::optional<WideString> parent_path(WideStringView path) {
    const auto last = path.find_last_of(BREVIX_WIDE("\\/"));
    if (last == WideStringView::npos) return std::nullopt;
    WideStringView parent = path.substr(0, last);
    // A whole run of separators before the last component is removed.
    while (!parent.empty() && is_separator(parent.back()))
        parent.remove_suffix(1);
    // Only leading separators remained, as in "\x", so the root is the path's first character.
    if (parent.empty()) return WideString(path.substr(0, 1));
    // A drive's root keeps its backslash: the parent of "C:\x.exe" is "C:\".
    if (is_bare_drive(parent)) return WideString(path.substr(0, 3));
    return WideString(parent);
}

}  // namespace brevix::stream

/*
 * Builds and reads what the single-instance guard uses: the guard's names, each the identifier
 * plus a fixed suffix, and the hand-over text a second start sends the first, which is the working
 * folder and the arguments joined by '|'.
 */
#include "shell/facilities/single_instance.hpp"

#include "base/utf8.hpp"

namespace brevix::shell::facilities {

GuardNames guard_names(std::string_view identifier) {
    const std::string base(identifier);
    return GuardNames{base + "-sic", base + "-siw", base + "-sim"};
}

std::string hand_over_text(std::string_view working_folder, const std::vector<std::string>& arguments) {
    std::string text(working_folder);
    for (const std::string& argument : arguments) {
        text += '|';
        text += argument;
    }
    return text;
}

HandOver parse_hand_over(const void* data, std::size_t size) {
    HandOver hand_over;
    // A null pointer reads as no data, so the view is never built over null with a nonzero size.
    if (data == nullptr) size = 0;
    std::string_view bytes(static_cast<const char*>(data), size);
    if (const std::size_t end = bytes.find('\0'); end != std::string_view::npos) bytes = bytes.substr(0, end);
    const std::string text = base::utf8_lossy(bytes);

    const std::string_view rest(text);
    std::size_t begin = rest.find('|');
    hand_over.working_folder = rest.substr(0, begin);
    // Example: "C:\w|prog|x" gives folder "C:\w" and arguments "prog", "x"; "a||" gives "a" with
    // two empty arguments; text with no '|' is all folder, no arguments.
    while (begin != std::string_view::npos) {
        const std::size_t next = rest.find('|', begin + 1);
        hand_over.arguments.emplace_back(
            rest.substr(begin + 1, next == std::string_view::npos ? next : next - begin - 1));
        begin = next;
    }
    return hand_over;
}

}  // namespace brevix::shell::facilities

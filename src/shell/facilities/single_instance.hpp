// The single-instance facility: one running instance per session; a second
// start hands its working folder and arguments to the first and ends.
//
// The guard is a named mutex and a hidden top-level window. The first start
// holds both until its event loop ends. A later start finds the mutex, looks
// the window up and sends it the hand-over as WM_COPYDATA, then exits with 0
// before any other facility is set up. One that finds the mutex but not the
// window runs on unguarded, as an ordinary instance. Both ends of the
// hand-over are this program, so the names and the text below are fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/facility.hpp"

namespace brevix::shell::facilities {

inline constexpr std::string_view kSingleInstanceFacilityName = "single-instance";

// The identifier of a hand-over in the copy-data message, compared whole.
inline constexpr std::uint64_t kHandOverId = 1542;

// The guard's names: the application identifier with a suffix each, no
// namespace prefix, so the mutex lives in the session's namespace.
struct GuardNames {
    std::string window_class;  // "-sic"
    std::string window_title;  // "-siw"
    std::string mutex;         // "-sim"
};
[[nodiscard]] GuardNames guard_names(std::string_view identifier);

struct HandOver {
    std::string working_folder;
    std::vector<std::string> arguments;  // program path first
};

// The hand-over text: the working folder, then each argument, joined by "|"
// with nothing escaped, so a "|" inside an argument splits it on arrival.
// The message carries it with one terminating NUL.
[[nodiscard]] std::string hand_over_text(std::string_view working_folder,
                                         const std::vector<std::string>& arguments);

// Reads what a sender put into the message: `size` bytes at `data`, which
// any process of the session may have sent. The text ends at the first NUL
// or at the end of the data, whichever comes first; nothing past `size` is
// read. Invalid UTF-8 becomes U+FFFD. Every "|" splits: before the first is
// the working folder, after it the arguments, empty pieces included.
[[nodiscard]] HandOver parse_hand_over(const void* data, std::size_t size);

class SingleInstanceFacility final : public Facility {
public:
    // Runs in the first instance, on the main thread, once for each second
    // start: the application, the second start's arguments (program path
    // first) and its working folder.
    using Callback = std::function<void(const AppHandle& app, std::vector<std::string> arguments,
                                        std::string working_folder)>;

    explicit SingleInstanceFacility(Callback callback);
    ~SingleInstanceFacility() override;

    [[nodiscard]] std::string_view name() const override { return kSingleInstanceFacilityName; }
    [[nodiscard]] const Callback& callback() const noexcept { return m_callback; }
    // Test programs watch the hand-overs through their own callback around
    // the program's; it must be set before the application is built.
    void set_callback(Callback callback) { m_callback = std::move(callback); }

    // First instance: takes the guard. Second instance: hands over and ends
    // the process with exit code 0; a hand-over that finds no window lets
    // the start go on unguarded.
    Result<void> setup(const AppHandle& app, const nlohmann::json& settings) override;
    // Lets go of the guard, so a restart becomes the first instance again.
    void on_exit(const AppHandle& app, int exit_code) override;

private:
    struct Guard;

    Callback m_callback;
    std::unique_ptr<Guard> m_guard;
};

}  // namespace brevix::shell::facilities

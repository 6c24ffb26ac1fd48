// The window-state facility: restores each window's size, position and state
// when it is created and saves them when the event loop ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/facilities/window_state_file.hpp"
#include "shell/facility.hpp"

namespace brevix::shell::facilities {

inline constexpr std::string_view kWindowStateFacilityName = "window-state";

// A monitor's whole rectangle (not its work area), physical pixels.
struct MonitorRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// The window operations the facility needs, on one window; main thread only.
class StateWindow {
public:
    virtual ~StateWindow() = default;
    [[nodiscard]] virtual Result<PhysicalSize> inner_size() = 0;
    [[nodiscard]] virtual Result<PhysicalPosition> outer_position() = 0;
    [[nodiscard]] virtual Result<bool> is_maximized() = 0;
    [[nodiscard]] virtual Result<bool> is_minimized() = 0;
    [[nodiscard]] virtual Result<bool> is_fullscreen() = 0;
    [[nodiscard]] virtual Result<bool> is_decorated() = 0;
    [[nodiscard]] virtual Result<bool> is_visible() = 0;
    [[nodiscard]] virtual Result<std::vector<MonitorRect>> available_monitors() = 0;
    virtual Result<void> set_decorations(bool decorated) = 0;
    virtual Result<void> set_position(PhysicalPosition position) = 0;
    virtual Result<void> set_size(PhysicalSize size) = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> set_fullscreen(bool fullscreen) = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> set_focus() = 0;
};

// The platform's operations on the window of the handle; nullptr where the
// platform has none or the window is gone.
[[nodiscard]] std::unique_ptr<StateWindow> make_state_window(const WindowHandle& window);

// The records of all windows and the lock that guards them. `restoring`
// guards no data: it tells the tracking that a restore is moving the window.
// A restore's own moves arrive on its thread while it holds the cache lock,
// so the tracking must learn of it without taking a lock.
struct WindowStateStore {
    std::mutex cache_mutex;
    SavedWindowCache cache;
    std::atomic<int> restoring{0};
};

// Applies the label's record to the window, or takes a fresh record from
// the window when there is none. Stops at the first failing operation.
Result<void> restore_state(WindowStateStore& store, const std::string& label, StateWindow& window,
                           std::uint32_t flags);
// Captures the window's current state into the record.
Result<void> update_window_record(StateWindow& window, SavedWindowRecord& record, std::uint32_t flags);
// The tracking of Resized and Moved: both are ignored while a restore runs
// and while the window is minimized (or, for a resize, maximized).
void track_resized(WindowStateStore& store, const std::string& label, StateWindow& window,
                   std::uint32_t flags);
void track_moved(WindowStateStore& store, const std::string& label, StateWindow& window, std::uint32_t flags);

class WindowStateFacility final : public Facility {
public:
    // Kinds of window state, as bits.
    enum StateFlags : std::uint32_t {
        kSize = 1,
        kPosition = 2,
        kMaximized = 4,
        kVisible = 8,
        kDecorations = 16,
        kFullscreen = 32,
        kAll = 63,
    };

    struct Options {
        std::string file_name = ".window-state.json";
        std::uint32_t state_flags = kAll;
    };

    explicit WindowStateFacility(Options options) : m_options(std::move(options)) {}

    [[nodiscard]] const Options& options() const noexcept { return m_options; }

    [[nodiscard]] std::string_view name() const override { return kWindowStateFacilityName; }

    Result<void> setup(const AppHandle& app, const nlohmann::json& settings) override;
    void on_window_created(const AppHandle& app, const WindowHandle& window) override;
    void on_window_event(const AppHandle& app, const WindowHandle& window, WindowEvent event) override;
    void on_exit(const AppHandle& app, int exit_code) override;

    // Captures the open windows and writes every record to the file.
    Result<void> save_window_state(const AppHandle& app, std::uint32_t flags);

    // The records as they stand; for tests.
    [[nodiscard]] SavedWindowCache records();

private:
    Result<std::filesystem::path> file_path(const AppHandle& app) const;

    Options m_options;
    std::shared_ptr<WindowStateStore> m_store = std::make_shared<WindowStateStore>();
};

}  // namespace brevix::shell::facilities

/*
 * Saves each window's size, position and state flags by window label and puts them back on the
 * next run. A WindowStateStore holds the record cache under cache_mutex, plus a restoring counter.
 * setup loads the cache from a file under the roaming app-data folder. on_window_created applies a
 * stored record or captures a fresh one. Resized and Moved events keep the record's geometry
 * current, while CloseRequested and on_exit capture the full state, and save_window_state writes
 * the cache back. The tracking handlers do nothing while a restore is running, so the moves a
 * restore makes cannot overwrite the record being applied.
 */
#include "shell/facilities/window_state.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "shell/known_folders.hpp"

namespace brevix::shell::facilities {

namespace {

using Flags = WindowStateFacility::StateFlags;

// `flags` is a bitmask of StateFlags; a flag counts when its bits overlap the mask.
bool has(std::uint32_t flags, Flags flag) {
    return (flags & flag) != 0;
}

// Wraps on overflow, as a corner far off every screen must not become a
// corner on one by saturating.
std::int32_t wrapping_add(std::int32_t base, std::uint32_t extent) {
    // Example: x 2147483000 plus width 1000 wraps to -2147483296.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + extent);
}

bool contains(const MonitorRect& monitor, std::int32_t px, std::int32_t py) {
    // The edges are computed in 64 bits so that left + width cannot overflow. The right and bottom
    // edges are exclusive.
    const std::int64_t right = static_cast<std::int64_t>(monitor.left) + monitor.width;
    const std::int64_t bottom = static_cast<std::int64_t>(monitor.top) + monitor.height;
    return monitor.left <= px && px < right && monitor.top <= py && py < bottom;
}

// A record counts as on a monitor when any of its four outer corners, taken from the saved
// position and size, lies inside it.
bool holds_a_corner(const MonitorRect& monitor, const SavedWindowRecord& record) {
    const std::int32_t right = wrapping_add(record.x, record.width);
    const std::int32_t bottom = wrapping_add(record.y, record.height);
    return contains(monitor, record.x, record.y) || contains(monitor, right, record.y) ||
           contains(monitor, record.x, bottom) || contains(monitor, right, bottom);
}

// Used when a label has no record, or only an empty one. Captures the flagged parts of the
// window's current state; unflagged fields keep their SavedWindowRecord defaults. A failing query
// returns before anything is stored.
Result<void> take_fresh_record(SavedWindowCache& cache, const std::string& label, StateWindow& window,
                               std::uint32_t flags) {
    SavedWindowRecord record;
    if (has(flags, Flags::kSize)) {
        Result<PhysicalSize> size = window.inner_size();
        if (!size) return Error{size.error()};
        record.width = size.value().width;
        record.height = size.value().height;
    }
    if (has(flags, Flags::kPosition)) {
        Result<PhysicalPosition> position = window.outer_position();
        if (!position) return Error{position.error()};
        record.x = position.value().x;
        record.y = position.value().y;
    }
    // Reads one boolean through a member-function pointer and leaves `field` untouched when its
    // flag is not set.
    const auto query = [&](Flags flag, Result<bool> (StateWindow::*ask)(), bool& field) -> Result<void> {
        if (!has(flags, flag)) return {};
        Result<bool> answer = (window.*ask)();
        if (!answer) return Error{answer.error()};
        field = answer.value();
        return {};
    };
    if (Result<void> done = query(Flags::kMaximized, &StateWindow::is_maximized, record.maximized); !done)
        return done;
    if (Result<void> done = query(Flags::kVisible, &StateWindow::is_visible, record.visible); !done)
        return done;
    if (Result<void> done = query(Flags::kDecorations, &StateWindow::is_decorated, record.decorated); !done)
        return done;
    if (Result<void> done = query(Flags::kFullscreen, &StateWindow::is_fullscreen, record.fullscreen); !done)
        return done;
    // The record is stored before the window is shown, so a failure to show or focus it still
    // leaves the record in place.
    cache.insert_or_assign(label, record);
    if (has(flags, Flags::kVisible)) {
        if (Result<void> shown = window.show(); !shown) return shown;
        return window.set_focus();
    }
    return {};
}

// A failed query counts as false.
bool query_or_false(Result<bool> answer) {
    return answer.ok() && answer.value();
}

}  // namespace

Result<void> restore_state(WindowStateStore& store, const std::string& label, StateWindow& window,
                           std::uint32_t flags) {
    // The mark comes first: the moves below call the tracking back on this
    // thread, which must see it before it would wait for the cache lock.
    struct Mark {
        std::atomic<int>& restoring;
        explicit Mark(std::atomic<int>& count) : restoring(count) { ++restoring; }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
        ~Mark() { --restoring; }
    } const mark(store.restoring);
    const std::lock_guard locked(store.cache_mutex);
    const auto found = store.cache.find(label);
    // A record equal to a default one counts as missing. on_window_created inserts such empty
    // records, so a window that was seen but never captured gets a fresh capture instead of a
    // restore to zero geometry.
    if (found == store.cache.end() || found->second == SavedWindowRecord{})
        return take_fresh_record(store.cache, label, window, flags);
    const SavedWindowRecord record = found->second;

    // Settings are applied in the order decorations, position, size, maximize, fullscreen,
    // visibility. A failure returns at once and leaves the earlier steps applied.
    if (has(flags, Flags::kDecorations)) {
        if (Result<void> done = window.set_decorations(record.decorated); !done) return done;
    }
    if (has(flags, Flags::kPosition)) {
        Result<std::vector<MonitorRect>> monitors = window.available_monitors();
        if (!monitors) return Error{monitors.error()};
        // For a maximized record, the position from before its last recorded move is used;
        // track_moved keeps that one step of history in prev_x and prev_y.
        const PhysicalPosition position = record.maximized ? PhysicalPosition{record.prev_x, record.prev_y}
                                                           : PhysicalPosition{record.x, record.y};
        // The position is applied only when some available monitor holds a corner of the record. A
        // record that lies off every monitor leaves the window where it is.
        for (const MonitorRect& monitor : monitors.value()) {
            if (!holds_a_corner(monitor, record)) continue;
            if (Result<void> done = window.set_position(position); !done) return done;
        }
    }
    if (has(flags, Flags::kSize)) {
        if (Result<void> done = window.set_size({record.width, record.height}); !done) return done;
    }
    // A record that is not maximized does not unmaximize the window. Likewise, a record marked
    // hidden below does not hide it.
    if (has(flags, Flags::kMaximized) && record.maximized) {
        if (Result<void> done = window.maximize(); !done) return done;
    }
    if (has(flags, Flags::kFullscreen)) {
        if (Result<void> done = window.set_fullscreen(record.fullscreen); !done) return done;
    }
    if (has(flags, Flags::kVisible) && record.visible) {
        if (Result<void> done = window.show(); !done) return done;
        return window.set_focus();
    }
    return {};
}

// Maximized and minimized are read whenever size or position is tracked, even without kMaximized,
// because they decide below whether the geometry is captured at all.
Result<void> update_window_record(StateWindow& window, SavedWindowRecord& record, std::uint32_t flags) {
    bool maximized = false;
    bool minimized = false;
    if (has(flags, Flags::kSize) || has(flags, Flags::kPosition) || has(flags, Flags::kMaximized)) {
        Result<bool> answer = window.is_maximized();
        if (!answer) return Error{answer.error()};
        maximized = answer.value();
    }
    if (has(flags, Flags::kSize) || has(flags, Flags::kPosition)) {
        Result<bool> answer = window.is_minimized();
        if (!answer) return Error{answer.error()};
        minimized = answer.value();
    }
    if (has(flags, Flags::kMaximized)) record.maximized = maximized;
    if (has(flags, Flags::kFullscreen)) {
        Result<bool> answer = window.is_fullscreen();
        if (!answer) return Error{answer.error()};
        record.fullscreen = answer.value();
    }
    if (has(flags, Flags::kDecorations)) {
        Result<bool> answer = window.is_decorated();
        if (!answer) return Error{answer.error()};
        record.decorated = answer.value();
    }
    if (has(flags, Flags::kVisible)) {
        Result<bool> answer = window.is_visible();
        if (!answer) return Error{answer.error()};
        record.visible = answer.value();
    }
    // A maximized or minimized window's geometry is not the one to come back
    // to; the normal bounds recorded before stay.
    if (maximized || minimized) return {};
    if (has(flags, Flags::kSize)) {
        Result<PhysicalSize> size = window.inner_size();
        if (!size) return Error{size.error()};
        // A zero width or height is ignored, keeping the last size that was not empty.
        if (size.value().width != 0 && size.value().height != 0) {
            record.width = size.value().width;
            record.height = size.value().height;
        }
    }
    if (has(flags, Flags::kPosition)) {
        Result<PhysicalPosition> position = window.outer_position();
        if (!position) return Error{position.error()};
        record.x = position.value().x;
        record.y = position.value().y;
    }
    return {};
}

// Only an existing record is updated, and only with the size. The call is skipped during a
// restore, for a maximized or minimized window, or when any query fails. The window is queried
// before the lock is taken.
void track_resized(WindowStateStore& store, const std::string& label, StateWindow& window,
                   std::uint32_t flags) {
    if (!has(flags, Flags::kSize)) return;
    if (store.restoring > 0) return;
    if (query_or_false(window.is_maximized()) || query_or_false(window.is_minimized())) return;
    Result<PhysicalSize> size = window.inner_size();
    if (!size) return;
    const std::lock_guard locked(store.cache_mutex);
    if (const auto found = store.cache.find(label); found != store.cache.end()) {
        found->second.width = size.value().width;
        found->second.height = size.value().height;
    }
}

// The current x and y move into prev_x and prev_y before the new position is written. A maximized
// window is still tracked here. Example: a window at (100, 50) that moves to (0, 0) while
// maximizing keeps (100, 50) in prev, which restore_state then uses.
void track_moved(WindowStateStore& store, const std::string& label, StateWindow& window,
                 std::uint32_t flags) {
    if (!has(flags, Flags::kPosition)) return;
    if (store.restoring > 0) return;
    if (query_or_false(window.is_minimized())) return;
    Result<PhysicalPosition> position = window.outer_position();
    if (!position) return;
    const std::lock_guard locked(store.cache_mutex);
    if (const auto found = store.cache.find(label); found != store.cache.end()) {
        SavedWindowRecord& record = found->second;
        record.prev_x = record.x;
        record.prev_y = record.y;
        record.x = position.value().x;
        record.y = position.value().y;
    }
}

// The path is roaming folder / app identifier / file name. Both names are taken as UTF-8 through
// std::u8string, so non-ASCII names give the intended path.
Result<std::filesystem::path> WindowStateFacility::file_path(const AppHandle& app) const {
    Result<std::filesystem::path> roaming = roaming_app_data_folder();
    if (!roaming) return roaming;
    const std::string& identifier = app.identifier();
    return roaming.value() / std::filesystem::path(std::u8string(identifier.begin(), identifier.end())) /
           std::filesystem::path(std::u8string(m_options.file_name.begin(), m_options.file_name.end()));
}

Result<void> WindowStateFacility::setup(const AppHandle& app, const nlohmann::json& settings) {
    (void)settings;
    SavedWindowCache loaded;
    // Whatever cannot be read starts the program with no records; the file
    // itself is left alone until the exit writes it anew.
    if (Result<std::filesystem::path> path = file_path(app)) {
        std::ifstream file(path.value(), std::ios::binary);
        if (file) {
            const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            if (!file.bad()) {
                if (std::optional<SavedWindowCache> parsed = parse_window_state(text))
                    loaded = std::move(*parsed);
            }
        }
    }
    // The loaded records replace the whole cache, even when loading found nothing.
    m_store->cache = std::move(loaded);
    // Each kept only when none of its kind is registered yet.
    (void)app.state_registry().manage(m_store);
    (void)app.state_registry().manage(std::make_shared<Options>(m_options));
    return {};
}

void WindowStateFacility::on_window_created(const AppHandle& app, const WindowHandle& window) {
    (void)app;
    // The restore runs before the label's entry is inserted below, so it sees only a record that
    // was loaded or tracked earlier.
    if (const std::unique_ptr<StateWindow> ops = make_state_window(window)) {
        // A failure leaves the window with what the steps before it did.
        (void)restore_state(*m_store, window.label(), *ops, m_options.state_flags);
    }
    const std::lock_guard locked(m_store->cache_mutex);
    // try_emplace keeps any record already there, including one that take_fresh_record just
    // stored. A window with no StateWindow still gets an empty entry.
    m_store->cache.try_emplace(window.label());
}

void WindowStateFacility::on_window_event(const AppHandle& app, const WindowHandle& window,
                                          WindowEvent event) {
    (void)app;
    // Other events return before a StateWindow is made.
    if (event != WindowEvent::Resized && event != WindowEvent::Moved && event != WindowEvent::CloseRequested)
        return;
    const std::unique_ptr<StateWindow> ops = make_state_window(window);
    if (!ops) return;
    switch (event) {
        case WindowEvent::Resized:
            track_resized(*m_store, window.label(), *ops, m_options.state_flags);
            break;
        case WindowEvent::Moved:
            track_moved(*m_store, window.label(), *ops, m_options.state_flags);
            break;
        // CloseRequested captures every kind of state into the existing record, with errors
        // ignored. The capture is kept even when the window is gone by the time on_exit saves.
        default: {
            const std::lock_guard locked(m_store->cache_mutex);
            if (const auto found = m_store->cache.find(window.label()); found != m_store->cache.end())
                (void)update_window_record(*ops, found->second, kAll);
            break;
        }
    }
}

void WindowStateFacility::on_exit(const AppHandle& app, int exit_code) {
    (void)exit_code;
    (void)save_window_state(app, kAll);
}

// Records of windows that are no longer open are skipped and keep their last capture. The first
// capture failure ends the save before anything is written. The lock is held across both capture
// and writing, so tracking cannot change records mid-save.
Result<void> WindowStateFacility::save_window_state(const AppHandle& app, std::uint32_t flags) {
    Result<std::filesystem::path> path = file_path(app);
    if (!path) return Error{path.error()};
    const std::lock_guard locked(m_store->cache_mutex);
    for (auto& [label, record] : m_store->cache) {
        const std::optional<WindowHandle> window = app.webview_window_by_label(label);
        if (!window) continue;
        const std::unique_ptr<StateWindow> ops = make_state_window(*window);
        if (!ops) continue;
        if (Result<void> captured = update_window_record(*ops, record, flags); !captured) return captured;
    }
    std::error_code error;
    std::filesystem::create_directories(path.value().parent_path(), error);
    if (error) return Error{"the window-state folder could not be created: " + error.message()};
    const std::string text = write_window_state(m_store->cache);
    // No temporary file: a failed write leaves a damaged file, which the next
    // start reads as no records at all.
    std::ofstream file(path.value(), std::ios::binary | std::ios::trunc);
    if (!file) return Error{"the window-state file could not be opened for writing"};
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (!file) return Error{"the window-state file could not be written"};
    return {};
}

// Returns a copy taken under the lock, so the caller can read it without holding cache_mutex.
SavedWindowCache WindowStateFacility::records() {
    const std::lock_guard locked(m_store->cache_mutex);
    return m_store->cache;
}

}  // namespace brevix::shell::facilities

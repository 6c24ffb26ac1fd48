// The notification layer: shows one notification to the user and tells how
// the user answered it. On Windows it is a notification-area balloon, which
// Windows 10 and later show as a toast.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brevix::shell::facilities {

struct ToastButton {
    std::string id;
    std::string label;
};

struct Toast {
    std::string title;
    std::optional<std::string> text;
    // An image file; none: the program's own icon.
    std::optional<std::string> icon;
    std::optional<std::string> sound;
    // None: the layer's default identity.
    std::optional<std::string> identity;
    // A balloon cannot show buttons; they are kept for a layer that can.
    std::vector<ToastButton> buttons;
};

// The user activated the toast: through a button, or the toast itself.
struct ToastActivation {
    std::optional<std::string> button;
};

// Shows the toast and waits on the calling thread for the user's answer.
// Nothing for a dismissal, a time-out, or a toast that could not be shown.
[[nodiscard]] std::optional<ToastActivation> show_toast_and_wait(const Toast& toast);

// Shows the toast from a thread of its own; nobody hears the answer.
void show_toast_in_background(Toast toast);

}  // namespace brevix::shell::facilities

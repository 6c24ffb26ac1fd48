/*
 * Runs the shared icon probe on this program's own icon resource.
 */
#include "icon_probe.hpp"

int main() {
    return print_default_window_icon();
}

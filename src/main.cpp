/*
 * Process entry point: returns whatever exit code entry_main hands back.
 */
#include "lib.hpp"

int main() {
    return brevix::entry_main();
}

// Starts the context step the way the program does, with a construction that
// stops in the way the first argument names:
//   fatal         the version text does not parse (fatal stop, exit 101)
//   thread-start  the context thread cannot be started (exit 101)
//   allocation    an allocation fails on the context thread (fail-fast)
//   none          the context is built; prints its identifier
#include <cstdio>
#include <cstring>
#include <new>

#include "context/application_context.hpp"
#include "shell/context_thread.hpp"
#include "shell/main_thread.hpp"

namespace {

using namespace brevix;

context::ApplicationContext broken_version(context::EmbeddedAssets assets) {
    context::detail::ContextInputs inputs;
    inputs.version_text = "0.2.2-";
    return context::detail::application_context(std::move(assets), inputs);
}

context::ApplicationContext failed_allocation(context::EmbeddedAssets assets) {
    // 4 EiB: beyond any address space, so the heap refuses it at once.
    char* volatile block = new char[std::size_t{1} << 62];
    block[0] = 1;
    return context::application_context(std::move(assets));
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "none";
    return shell::run_main_thread([mode] {
        shell::ContextThreadOptions options;
        if (std::strcmp(mode, "fatal") == 0) options.step = broken_version;
        if (std::strcmp(mode, "allocation") == 0) options.step = failed_allocation;
        if (std::strcmp(mode, "thread-start") == 0) options.stack_reservation = std::size_t{1} << 62;
        const context::ApplicationContext built = shell::context_step(context::EmbeddedAssets{}, options);
        std::printf("%s\n", built.configuration.identifier.c_str());
    });
}

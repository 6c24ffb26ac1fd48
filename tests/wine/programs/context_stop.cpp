// Starts the context step the way the program does, with a construction that
// stops in the way the first argument names:
//   fatal         the version text does not parse (fatal stop, exit 101)
//   thread-start  the context thread cannot be started (exit 101)
//   allocation    an allocation fails on the context thread (fail-fast):
//                 an array of 2^62 bytes
//   allocation-aligned, allocation-nothrow, allocation-vector
//                 the same through an over-aligned array of 2^61 bytes, a
//                 nothrow request of 2^60 + 3 bytes, and a vector's
//                 reserve of 2^58 + 1 four-byte elements
//   none          the context is built; prints its identifier
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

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

// Each size is beyond any address space, so the heap refuses it at once.
template <void (*Allocate)()>
context::ApplicationContext failed_allocation(context::EmbeddedAssets assets) {
    Allocate();
    return context::application_context(std::move(assets));
}

void array_of_bytes() {
    char* volatile block = new char[std::size_t{1} << 62];
    block[0] = 1;
}

struct alignas(64) Line {
    char bytes[64];
};

void aligned_array() {
    Line* volatile lines = new Line[std::size_t{1} << 55];
    lines[0].bytes[0] = 1;
}

void nothrow_request() {
    char* volatile block = new (std::nothrow) char[(std::size_t{1} << 60) + 3];
    std::printf("nothrow gave %p\n", static_cast<void*>(block));
}

void vector_reserve() {
    std::vector<std::uint32_t> numbers;
    numbers.reserve((std::size_t{1} << 58) + 1);
    // Escapes, so the request cannot be left out.
    std::printf("reserved at %p\n", static_cast<void*>(numbers.data()));
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "none";
    return shell::run_main_thread([mode] {
        shell::ContextThreadOptions options;
        if (std::strcmp(mode, "fatal") == 0) options.step = broken_version;
        if (std::strcmp(mode, "allocation") == 0) options.step = failed_allocation<array_of_bytes>;
        if (std::strcmp(mode, "allocation-aligned") == 0) options.step = failed_allocation<aligned_array>;
        if (std::strcmp(mode, "allocation-nothrow") == 0) options.step = failed_allocation<nothrow_request>;
        if (std::strcmp(mode, "allocation-vector") == 0) options.step = failed_allocation<vector_reserve>;
        if (std::strcmp(mode, "thread-start") == 0) options.stack_reservation = std::size_t{1} << 62;
        const context::ApplicationContext built = shell::context_step(context::EmbeddedAssets{}, options);
        std::printf("%s\n", built.configuration.identifier.c_str());
    });
}

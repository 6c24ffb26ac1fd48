// ProcessPrng is the system's own user-mode random source (what the other
// random APIs end in). It lives in bcryptprimitives.dll, which some systems
// lack (Wine 8 among them); BCryptGenRandom with the preferred generator is
// the documented way to the same source there.
#include <windows.h>
//
#include <bcrypt.h>

#include "base/fatal.hpp"
#include "shell/invoke_key.hpp"

namespace brevix::shell::detail {

namespace {

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE data, SIZE_T size);

ProcessPrngFunction find_process_prng() {
    // Kept loaded for the life of the process.
    const HMODULE module = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<ProcessPrngFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")));
}

}  // namespace

void fill_system_random(std::span<std::uint8_t> bytes) {
    static const ProcessPrngFunction process_prng = find_process_prng();
    if (process_prng != nullptr) {
        // Documented never to fail.
        process_prng(bytes.data(), bytes.size());
        return;
    }
    const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        base::fatal_stop("the system's random source failed", {__FILE__, __LINE__, 0});
    }
}

}  // namespace brevix::shell::detail

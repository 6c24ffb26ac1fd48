/*
 * Serves the compiled-in, Brotli-compressed assets: lookup_asset finds a path's stream in the
 * asset table and decompresses it anew on each call, returning nothing for an unknown path or a
 * broken stream. EmbeddedAssetProvider holds its own EmbeddedAssets and forwards each
 * AssetProvider call to it, and lookup_local_content resolves page paths through a list of
 * fallback names. The decoder allocates through malloc wrappers that stop the program when memory
 * runs out.
 */
#include "context/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/fatal.hpp"
#include "base/siphash.hpp"

namespace brevix::context {
namespace {

// The decoder's own allocations follow the program's rule for exhaustion:
// an immediate stop, never a decoding failure that would look like a
// corrupt asset.
void* brotli_alloc(void*, std::size_t size) {
    // A zero-byte request may return null without stopping; only a failed non-zero request stops.
    void* p = std::malloc(size);
    if (p == nullptr && size != 0) base::alloc_error_stop(size);
    return p;
}

void brotli_free(void*, void* p) {
    std::free(p);
}

class EmbeddedAssetProvider final : public AssetProvider {
public:
    explicit EmbeddedAssetProvider(EmbeddedAssets assets) : m_assets(assets) {}
    void prepare_assets() const override { m_assets.prepare_assets(); }
    std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view path) const override {
        return m_assets.lookup_asset(path);
    }
    std::span<const AssetEntry> list_assets() const override { return m_assets.list_assets(); }
    std::vector<CspHash> page_content_hashes(std::string_view page_path) const override {
        return m_assets.page_content_hashes(page_path);
    }

private:
    EmbeddedAssets m_assets;
};

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

// The table key fills the second half of the SipHash key; the first is zero.
PerfectHashes perfect_hashes(std::uint64_t table_key, std::string_view key) noexcept {
    // The bucket is the upper 32 bits of the low half, f1 its lower 32 bits, and f2 the lower 32
    // bits of the high half.
    const base::SipHash128 h = base::siphash13_128(base::SipKey{0, table_key}, key);
    return PerfectHashes{
        .bucket = static_cast<std::uint32_t>(h.low >> 32),
        .f1 = static_cast<std::uint32_t>(h.low),
        .f2 = static_cast<std::uint32_t>(h.high),
    };
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(brotli_alloc, brotli_free, nullptr));
    // Its own state comes from brotli_alloc, which stops when memory runs
    // out; any other refusal is a broken expectation of the decoder.
    if (!decoder)
        base::fatal_stop("the Brotli decoder could not be created", base::SourceLocation::current());

    std::vector<std::uint8_t> out;
    std::size_t produced = 0;
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    // Starts with four times the compressed size, at least 1024 bytes: a 100-byte stream gets
    // 1024, a 1000-byte stream 4000.
    std::size_t chunk = std::max<std::size_t>(stream.size() * 4, 1024);
    for (;;) {
        out.resize(produced + chunk);
        std::size_t available_out = chunk;
        std::uint8_t* next_out = out.data() + produced;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // available_out is what is left unwritten of the buffer, so produced counts every byte
        // decoded so far across rounds.
        produced = out.size() - available_out;
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes left after the end of the stream make the whole asset count as broken.
                if (available_in != 0) return std::nullopt;
                out.resize(produced);
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                // Each round adds a doubled chunk after the decoded bytes: 1024, then 2048, then
                // 4096 more.
                chunk *= 2;
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input was given: truncated or empty
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::lookup_asset(std::string_view path) const {
    const AssetStream* stream = asset_table.find(path);
    if (stream == nullptr) return std::nullopt;
    return brotli_decompress(*stream);
}

std::vector<CspHash> EmbeddedAssets::page_content_hashes(std::string_view page_path) const {
    std::vector<CspHash> hashes(global_hashes.begin(), global_hashes.end());
    // Global hashes come first; a page with no entry of its own gets only those.
    if (const PageHashes* own = page_hashes.find(page_path))
        hashes.insert(hashes.end(), own->begin(), own->end());
    return hashes;
}

std::unique_ptr<const AssetProvider> make_asset_provider(EmbeddedAssets assets) {
    return std::make_unique<EmbeddedAssetProvider>(assets);
}

std::optional<std::vector<std::uint8_t>> lookup_local_content(const EmbeddedAssets& assets,
                                                              std::string_view path) {
    constexpr std::string_view kIndex = "index.html";
    const std::string base(path.empty() ? kIndex : path);
    // Candidates in order: for "about" they are about, about.html, about/index.html, then
    // index.html; an empty path tries index.html, index.html.html, index.html/index.html and
    // index.html again.
    for (const std::string& key : {base, base + ".html", base + "/index.html", std::string(kIndex)}) {
        if (auto document = assets.lookup_asset(key)) return document;
    }
    return std::nullopt;
}

}  // namespace brevix::context

// The compiled-in asset store and its lookup operations.
//
// The store holds documents the shell could serve from inside the program,
// each as a Brotli stream, and the content-security hashes of its pages. Its
// tables are perfect-hash tables generated complete at build time; the
// store refers to them and never copies them. This program compiles in no
// local front end, so its store is empty.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace brevix::context {

struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

// The three values a key's SipHash-1-3 gives the table: `bucket` picks the
// displacement pair, `f1` and `f2` place the key with it.
struct PerfectHashes {
    std::uint32_t bucket = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

// Generator and lookup must agree on these two functions.
[[nodiscard]] PerfectHashes perfect_hashes(std::uint64_t table_key, std::string_view key) noexcept;
[[nodiscard]] constexpr std::uint32_t displace(const PerfectHashes& h, Displacement d) noexcept {
    return d.d2 + h.f1 * d.d1 + h.f2;  // wraps modulo 2^32
}

template <typename Value>
struct PerfectHashEntry {
    std::string_view key;
    Value value;
};

// A key's slot is displace(h, displacements[h.bucket % buckets]) % entries.
template <typename Value>
struct PerfectHashTable {
    std::uint64_t key = 0;
    std::span<const Displacement> displacements;
    std::span<const PerfectHashEntry<Value>> entries;

    // One slot per key, never a second probe: a key is present only when its
    // slot holds exactly its bytes.
    [[nodiscard]] const Value* find(std::string_view wanted) const noexcept {
        if (entries.empty() || displacements.empty()) return nullptr;
        const PerfectHashes h = perfect_hashes(key, wanted);
        const Displacement d = displacements[h.bucket % displacements.size()];
        const PerfectHashEntry<Value>& entry = entries[displace(h, d) % entries.size()];
        return entry.key == wanted ? &entry.value : nullptr;
    }
};

enum class CspHashKind { Script, Style };

// One source expression of a content-security policy, such as
// "'sha256-<base64>'", for the script or the style directive.
struct CspHash {
    CspHashKind kind = CspHashKind::Script;
    std::string_view source;
    friend bool operator==(const CspHash&, const CspHash&) = default;
};

using AssetStream = std::span<const std::uint8_t>;  // a document as one Brotli stream
using AssetEntry = PerfectHashEntry<AssetStream>;
using PageHashes = std::span<const CspHash>;

// Immutable and stateless: every operation may run on any thread at once.
// A default-constructed store is empty and answers every question with
// nothing.
struct EmbeddedAssets {
    PerfectHashTable<AssetStream> asset_table;
    std::span<const CspHash> global_hashes;
    PerfectHashTable<PageHashes> page_hashes;

    // There is nothing to prepare.
    void prepare_assets() const noexcept {}

    // The document's contents, or nothing when the path is not in the store
    // or its stream is not one complete Brotli stream.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view path) const;

    // Every entry in table order, still compressed.
    [[nodiscard]] std::span<const AssetEntry> list_assets() const noexcept { return asset_table.entries; }

    // The global hashes followed by the page's own, if it has any.
    [[nodiscard]] std::vector<CspHash> page_content_hashes(std::string_view page_path) const;
};

// The store as the application context owns it: moved into an allocation of
// its own and reached only through its operations, so the shell does not
// depend on how a store keeps its documents.
class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    // The shell calls it once, when it sets the application up, just before
    // the set-up hook runs.
    virtual void prepare_assets() const = 0;
    [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> lookup_asset(
        std::string_view path) const = 0;
    [[nodiscard]] virtual std::span<const AssetEntry> list_assets() const = 0;
    [[nodiscard]] virtual std::vector<CspHash> page_content_hashes(std::string_view page_path) const = 0;
};

[[nodiscard]] std::unique_ptr<const AssetProvider> make_asset_provider(EmbeddedAssets assets);

// The local-content protocol's search: `path` (relative to the root, without
// a leading slash; empty means "index.html"), then `path` + ".html", then
// `path` + "/index.html", then "index.html"; the first document found.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> lookup_local_content(const EmbeddedAssets& assets,
                                                                            std::string_view path);

// Decompresses `stream` as exactly one complete Brotli stream; nothing when
// it is empty, truncated, corrupt or followed by further bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decompress(
    std::span<const std::uint8_t> stream);

}  // namespace brevix::context

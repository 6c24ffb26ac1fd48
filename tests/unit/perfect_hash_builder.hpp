// Generates perfect-hash tables at test time, as the build would for a
// store with contents: hash, put keys into buckets, then find for each
// bucket, largest first, a displacement pair that sends all its keys to
// free slots. A table key that leaves some bucket without a pair is
// replaced by the next one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "context/embedded_assets.hpp"

namespace brevix::test_support {

// Searches a table once, in the constructor, and keeps the result. The table is then read through
// table() or, on purpose, damaged through entries().
template <typename Value>
class PerfectHashBuilder {
public:
    // Keys must be distinct.
    explicit PerfectHashBuilder(std::vector<std::pair<std::string, Value>> items)
        : m_items(std::move(items)) {
        // Up to 1000 table keys are tried: successive multiples of one fixed 64-bit constant,
        // wrapping modulo 2^64. Attempt 0 uses the constant itself.
        for (std::uint64_t attempt = 0; attempt < 1000; ++attempt) {
            if (try_build(0x9e3779b97f4a7c15ULL * (attempt + 1))) return;
        }
        // Reached only when every attempted key left some bucket without a pair.
        throw std::runtime_error("no perfect hash found");
    }
    PerfectHashBuilder(const PerfectHashBuilder&) = delete;
    PerfectHashBuilder& operator=(const PerfectHashBuilder&) = delete;

    [[nodiscard]] context::PerfectHashTable<Value> table() const {
        return {m_key, m_displacements, m_entries};
    }

    // For tests that damage the layout on purpose.
    [[nodiscard]] std::vector<context::PerfectHashEntry<Value>>& entries() { return m_entries; }

private:
    bool try_build(std::uint64_t table_key) {
        const std::size_t n = m_items.size();
        // About four keys share a bucket, with at least one bucket. For 10 keys, (10 + 3) / 4
        // gives 3 buckets; for 0 keys there is 1 empty bucket.
        const std::size_t bucket_count = std::max<std::size_t>(1, (n + 3) / 4);
        std::vector<context::PerfectHashes> hashes;
        std::vector<std::vector<std::size_t>> buckets(bucket_count);
        for (std::size_t i = 0; i < n; ++i) {
            hashes.push_back(context::perfect_hashes(table_key, m_items[i].first));
            buckets[hashes.back().bucket % bucket_count].push_back(i);
        }
        std::vector<std::size_t> order(bucket_count);
        for (std::size_t b = 0; b < bucket_count; ++b)
            order[b] = b;
        // The stable sort keeps index order among buckets of equal size, so the same key always
        // places buckets in the same order.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

        std::vector<context::Displacement> displacements(bucket_count);
        std::vector<std::size_t> slot_of(n);
        // There are exactly as many slots as keys, so a finished table has no free slot.
        std::vector<bool> taken(n, false);
        for (std::size_t b : order) {
            // One bucket without a pair abandons the whole key. Nothing in the builder's members
            // has been changed yet.
            if (!place_bucket(buckets[b], hashes, taken, slot_of, displacements[b])) return false;
        }

        // State is written only after every bucket is placed, so a failed attempt leaves no
        // partial table behind.
        m_key = table_key;
        m_displacements = std::move(displacements);
        m_entries.assign(n, {});
        for (std::size_t i = 0; i < n; ++i)
            m_entries[slot_of[i]] = {m_items[i].first, m_items[i].second};
        return true;
    }

    static bool place_bucket(const std::vector<std::size_t>& keys,
                             const std::vector<context::PerfectHashes>& hashes, std::vector<bool>& taken,
                             std::vector<std::size_t>& slot_of, context::Displacement& chosen) {
        const std::size_t n = taken.size();
        // Pairs are tried in order, d1 then d2, each from 0 to n - 1. The first pair that sends
        // every key of the bucket to distinct free slots wins.
        for (std::uint32_t d1 = 0; d1 < n; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n; ++d2) {
                const context::Displacement d{d1, d2};
                std::vector<std::size_t> slots;
                bool fits = true;
                for (std::size_t k : keys) {
                    const std::size_t slot = context::displace(hashes[k], d) % n;
                    // A slot is refused if an earlier bucket holds it, or if another key of this
                    // same bucket already landed there.
                    if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
                        fits = false;
                        break;
                    }
                    slots.push_back(slot);
                }
                if (!fits) continue;
                // Slots are claimed only once the whole bucket fits, so a rejected pair leaves
                // taken unchanged.
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    taken[slots[i]] = true;
                    slot_of[keys[i]] = slots[i];
                }
                chosen = d;
                return true;
            }
        }
        // Reached only when the pair loops find nothing. An empty bucket still counts as placed,
        // even when n is 0 and the loops never run.
        return keys.empty();
    }

    std::vector<std::pair<std::string, Value>> m_items;
    std::uint64_t m_key = 0;
    std::vector<context::Displacement> m_displacements;
    std::vector<context::PerfectHashEntry<Value>> m_entries;
};

}  // namespace brevix::test_support

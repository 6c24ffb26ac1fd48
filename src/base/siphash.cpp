/*
 * Computes SipHash over a byte string, with a configurable number of rounds per message block and
 * per finalisation. absorb seeds a SipState from the key, compresses each full 8-byte
 * little-endian block and then one last block holding the tail bytes and the length, and returns
 * the state. sip64 finishes with one XOR into v2 and a batch of rounds. sip128 does the same for
 * its low half, then adds a second XOR into v1 and another batch for the high half.
 */
#include "base/siphash.hpp"

#include <bit>
#include <cstddef>

namespace brevix::base {
namespace {

// Assembles from the highest byte down, so p[0] lands in the low byte whatever the host's byte
// order.
std::uint64_t load_le64(const unsigned char* p) noexcept {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

class SipState {
public:
    // The key halves are XORed into four fixed constants: k0 seeds v0 and v2, and k1 seeds v1 and
    // v3.
    SipState(SipKey key, bool wide) noexcept
        : m_v0(key.k0 ^ 0x736f6d6570736575ULL),
          m_v1(key.k1 ^ 0x646f72616e646f6dULL),
          m_v2(key.k0 ^ 0x6c7967656e657261ULL),
          m_v3(key.k1 ^ 0x7465646279746573ULL) {
        // The 128-bit variant starts from a different state than the 64-bit one.
        if (wide) m_v1 ^= 0xee;
    }

    void rounds(int count) noexcept {
        for (int i = 0; i < count; ++i) {
            m_v0 += m_v1;
            m_v1 = std::rotl(m_v1, 13);
            m_v1 ^= m_v0;
            m_v0 = std::rotl(m_v0, 32);
            m_v2 += m_v3;
            m_v3 = std::rotl(m_v3, 16);
            m_v3 ^= m_v2;
            m_v0 += m_v3;
            m_v3 = std::rotl(m_v3, 21);
            m_v3 ^= m_v0;
            m_v2 += m_v1;
            m_v1 = std::rotl(m_v1, 17);
            m_v1 ^= m_v2;
            m_v2 = std::rotl(m_v2, 32);
        }
    }

    // The block is mixed into v3 before the rounds and into v0 after them.
    void compress(std::uint64_t m, int c_rounds) noexcept {
        m_v3 ^= m;
        rounds(c_rounds);
        m_v0 ^= m;
    }

    void flip_v1(std::uint64_t bits) noexcept { m_v1 ^= bits; }
    void flip_v2(std::uint64_t bits) noexcept { m_v2 ^= bits; }
    [[nodiscard]] std::uint64_t folded() const noexcept { return m_v0 ^ m_v1 ^ m_v2 ^ m_v3; }

private:
    std::uint64_t m_v0;
    std::uint64_t m_v1;
    std::uint64_t m_v2;
    std::uint64_t m_v3;
};

// Absorbs the message and its length block; the finalisation differs
// between the two output widths.
SipState absorb(SipKey key, std::string_view data, int c_rounds, bool wide) noexcept {
    SipState state(key, wide);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // Bytes that fill whole 8-byte blocks; for 11 bytes this is 8, which leaves 3 tail bytes.
    const std::size_t whole = data.size() - data.size() % 8;
    for (std::size_t i = 0; i < whole; i += 8)
        state.compress(load_le64(bytes + i), c_rounds);
    // Only the low 8 bits of the length survive the shift into the top byte, and the tail bytes
    // fill the low bytes in order. So 11 bytes give 0x0B on top and bytes 8..10 at shifts 0, 8 and
    // 16. Input whose length is a multiple of 8 still gets this block, holding only the length.
    std::uint64_t last = static_cast<std::uint64_t>(data.size()) << 56;
    for (std::size_t i = whole; i < data.size(); ++i)
        last |= std::uint64_t{bytes[i]} << (8 * (i - whole));
    state.compress(last, c_rounds);
    return state;
}

std::uint64_t sip64(SipKey key, std::string_view data, int c_rounds, int d_rounds) noexcept {
    SipState state = absorb(key, data, c_rounds, false);
    state.flip_v2(0xff);
    state.rounds(d_rounds);
    return state.folded();
}

SipHash128 sip128(SipKey key, std::string_view data, int c_rounds, int d_rounds) noexcept {
    SipState state = absorb(key, data, c_rounds, true);
    state.flip_v2(0xee);
    state.rounds(d_rounds);
    SipHash128 out;
    out.low = state.folded();
    // The high half continues from the state that produced the low half, after a further XOR into
    // v1 and another batch of rounds.
    state.flip_v1(0xdd);
    state.rounds(d_rounds);
    out.high = state.folded();
    return out;
}

}  // namespace

std::uint64_t siphash13(SipKey key, std::string_view data) noexcept {
    return sip64(key, data, 1, 3);
}
SipHash128 siphash13_128(SipKey key, std::string_view data) noexcept {
    return sip128(key, data, 1, 3);
}
// Two compression and four finalisation rounds here, against one and three in the 1-3 variants.
std::uint64_t siphash24(SipKey key, std::string_view data) noexcept {
    return sip64(key, data, 2, 4);
}
SipHash128 siphash24_128(SipKey key, std::string_view data) noexcept {
    return sip128(key, data, 2, 4);
}

}  // namespace brevix::base

#include "base/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace brevix::base {
namespace {

// The published test key 00 01 .. 0f and messages 00 01 .. (n-1).
constexpr SipKey kVectorKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

std::string counting_message(std::size_t length) {
    std::string message;
    for (std::size_t i = 0; i < length; ++i)
        message.push_back(static_cast<char>(i));
    return message;
}

// Output bytes as printed in the reference vectors, read back little-endian.
std::uint64_t le64_from_hex(std::string_view hex) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const auto byte = std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16);
        value |= std::uint64_t{byte} << (8 * i);
    }
    return value;
}

struct Vector {
    std::size_t length;
    std::string_view out64;
    std::string_view out128;
};

// SipHash-2-4 vectors of the reference implementation.
constexpr Vector kSip24[] = {
    {0, "310e0edd47db6f72", "a3817f04ba25a8e66df67214c7550293"},
    {1, "fd67dc93c539f874", "da87c1d86b99af44347659119b22fc45"},
    {7, "37d1018bf50002ab", "a1f1ebbed8dbc153c0b84aa61ff08239"},
    {8, "6224939a79f5f593", "3b62a9ba6258f5610f83e264f31497b4"},
    {15, "e545be4961ca29a1", "5493e99933b0a8117e08ec0f97cfc3d9"},
    {16, "db9bc2577fcc2a3f", "6ee2a4ca67b054bbfd3315bf85230577"},
    {63, "724506eb4c328a95", "5150d1772f50834a503e069a973fbd7c"},
};

// SipHash-1-3 with the same key and messages, from an independent
// implementation with the round counts set to one and three.
constexpr Vector kSip13[] = {
    {0, "dcc40f055801acab", "e77ebcb22788a5befd62db6add303001"},
    {1, "93ca577df39bf4c9", "fc6f370460d3eda85e0573cc2b2ff063"},
    {7, "4011b19b987d92d3", "1084b923f2aae0c3a62f2ec80848ab77"},
    {8, "8e9a298d11959036", "aa12fee1d5e3dab4724f16ab35f9c799"},
    {15, "5699512a6dd820d3", "c17e5505b2bd526c2921cdec1e7e0109"},
    {16, "668b907d1add4fcc", "d0a8d95715518eebb513b0f83d9e1793"},
    {63, "a8b3bbb76290199d", "4c5800e34efe426f079f6b0aa75260ad"},
};

TEST(SipHash, MatchesTheReferenceVectorsOfSipHash24) {
    for (const Vector& v : kSip24) {
        SCOPED_TRACE(v.length);
        const std::string message = counting_message(v.length);
        EXPECT_EQ(siphash24(kVectorKey, message), le64_from_hex(v.out64));
        const SipHash128 wide = siphash24_128(kVectorKey, message);
        EXPECT_EQ(wide.low, le64_from_hex(v.out128.substr(0, 16)));
        EXPECT_EQ(wide.high, le64_from_hex(v.out128.substr(16)));
    }
}

TEST(SipHash, MatchesSipHash13Vectors) {
    for (const Vector& v : kSip13) {
        SCOPED_TRACE(v.length);
        const std::string message = counting_message(v.length);
        EXPECT_EQ(siphash13(kVectorKey, message), le64_from_hex(v.out64));
        const SipHash128 wide = siphash13_128(kVectorKey, message);
        EXPECT_EQ(wide.low, le64_from_hex(v.out128.substr(0, 16)));
        EXPECT_EQ(wide.high, le64_from_hex(v.out128.substr(16)));
    }
}

// The string hash of CPython 3.11 is SipHash-1-3 and, with hash
// randomisation off, uses the all-zero key: hash(b"a") and
// hash(b"hello world") there.
TEST(SipHash, AgreesWithTheZeroKeyedStringHashOfCPython) {
    EXPECT_EQ(siphash13(SipKey{}, "a"), 0x407448d2b89b1813ULL);
    EXPECT_EQ(siphash13(SipKey{}, "hello world"), 0xb1b1f2e707e4ac8aULL);
}

// Bytes above 0x7f must enter as unsigned, in the whole words and in the
// tail that shares its word with the length: f0 f1 .. fe.
TEST(SipHash, TreatsHighBytesAsUnsigned) {
    std::string message;
    for (int byte = 0xf0; byte < 0xff; ++byte)
        message.push_back(static_cast<char>(byte));
    const SipHash128 wide = siphash13_128(kVectorKey, message);
    EXPECT_EQ(wide.low, le64_from_hex("9f1946de559e06e5"));
    EXPECT_EQ(wide.high, le64_from_hex("86ab49b73a42d1dc"));
}

}  // namespace
}  // namespace brevix::base

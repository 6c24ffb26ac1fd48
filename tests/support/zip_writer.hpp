// A small ZIP writer for the updater's archive tests: stored entries only,
// names taken as they are (so an archive may hold names that leave its
// folder).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevix::test_support {

namespace detail {

// Writes the low 16 bits of v little-endian, as every ZIP header field is stored; e.g. 0x1234
// gives bytes 34 12, and higher bits are dropped.
inline void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

// Low half first, so 0x04034b50 is written as bytes 50 4b 03 04.
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, starting from all ones and complemented
// at the end; empty data gives 0.
inline std::uint32_t crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : data) {
        crc ^= static_cast<unsigned char>(c);
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in only on a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

}  // namespace detail

// The archive's bytes, entries (name, content) in the order given.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    using detail::put16;
    using detail::put32;
    std::string out;
    std::string central;
    for (const auto& [name, data] : entries) {
        // Taken before the local header is written, so the central entry can point back to where
        // this entry starts.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = detail::crc32(data);
        const auto size = static_cast<std::uint32_t>(data.size());
        const auto name_size = static_cast<std::uint32_t>(name.size());
        put32(out, 0x04034b50);
        // Version needed 20, then flags, method 0 (stored), time and date, all zero.
        for (const std::uint32_t v : {20u, 0u, 0u, 0u, 0u})
            put16(out, v);
        put32(out, crc);
        put32(out, size);
        // Compressed and uncompressed sizes are equal because the data is stored as is.
        put32(out, size);
        put16(out, name_size);
        put16(out, 0);
        out += name + data;
        put32(central, 0x02014b50);
        // Version made by and version needed both 20, then zero flags, method, time and date.
        for (const std::uint32_t v : {20u, 20u, 0u, 0u, 0u, 0u})
            put16(central, v);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, name_size);
        // Extra length, comment length, disk number and internal attributes are zero; external
        // attributes follow as zero.
        for (const std::uint32_t v : {0u, 0u, 0u, 0u})
            put16(central, v);
        put32(central, 0);
        put32(central, offset);
        central += name;
    }
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    // End record: disk numbers zero, this disk's and total entry counts, then the central
    // directory's size and offset, and an empty comment.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

}  // namespace brevix::test_support

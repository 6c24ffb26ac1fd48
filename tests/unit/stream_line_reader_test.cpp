#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "stream/line_reader.hpp"

namespace brevix::stream {
namespace {

// Plays back the output as a list of reads, then an end (or an error). A
// read gives at least one byte, so empty chunks are dropped.
class FakeOutput {
public:
    FakeOutput(std::vector<std::string> chunks, ReadOutcome::Kind last = ReadOutcome::Kind::end)
        : m_last(last) {
        for (auto& chunk : chunks) {
            if (!chunk.empty()) m_chunks.push_back(std::move(chunk));
        }
    }

    ReadOutcome operator()(std::span<char> buffer) {
        ++m_reads;
        if (m_chunks.empty()) return {m_last, 0};
        std::string& chunk = m_chunks.front();
        const std::size_t count = std::min(chunk.size(), buffer.size());
        std::memcpy(buffer.data(), chunk.data(), count);
        chunk.erase(0, count);
        if (chunk.empty()) m_chunks.pop_front();
        return {ReadOutcome::Kind::data, count};
    }

    [[nodiscard]] int reads() const { return m_reads; }
    [[nodiscard]] std::size_t unread_chunks() const { return m_chunks.size(); }

private:
    std::deque<std::string> m_chunks;
    ReadOutcome::Kind m_last;
    int m_reads = 0;
};

std::vector<std::string> lines_of(FakeOutput& output) {
    std::vector<std::string> lines;
    read_lines(std::ref(output), [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::vector<std::string> lines_of(std::vector<std::string> chunks,
                                  ReadOutcome::Kind last = ReadOutcome::Kind::end) {
    FakeOutput output(std::move(chunks), last);
    return lines_of(output);
}

using Lines = std::vector<std::string>;

TEST(StreamLineReader, CutsAtLineFeedsWhereverTheReadsEnd) {
    const std::string output = "{\"a\":1}\r\n\n  \r\nx\ry\r\n\r\r\nlast";
    const Lines expected = {"{\"a\":1}", "", "  ", "x\ry", "\r", "last"};
    // Every way of splitting the output into two reads gives the same lines.
    for (std::size_t split = 0; split <= output.size(); ++split) {
        SCOPED_TRACE(split);
        EXPECT_EQ(lines_of({output.substr(0, split), output.substr(split)}), expected);
    }
}

TEST(StreamLineReader, EndAndBrokenPipeLeaveNoEmptyLastLine) {
    EXPECT_EQ(lines_of({"a\n"}), Lines{"a"});
    EXPECT_EQ(lines_of({}), Lines{});
}

TEST(StreamLineReader, LinesLongerThanOneReadAreGatheredWhole) {
    const std::string long_line(3 * kReadBufferSize + 17, 'x');
    EXPECT_EQ(lines_of({long_line + "\nshort\n"}), (Lines{long_line, "short"}));
}

TEST(StreamLineReader, ReadErrorDropsTheUnfinishedLine) {
    EXPECT_EQ(lines_of({"done\npart"}, ReadOutcome::Kind::error), Lines{"done"});
}

TEST(StreamLineReader, InvalidUtf8EndsTheOutput) {
    FakeOutput output({"good\nbad\xFF\nnever\n", "never either\n"});
    EXPECT_EQ(lines_of(output), Lines{"good"});
    // Nothing after the bad line is read.
    EXPECT_EQ(output.unread_chunks(), 1u);
    EXPECT_EQ(output.reads(), 1);
}

TEST(StreamLineReader, Utf8IsCheckedOverTheWholeLineAcrossReads) {
    // A character split between two reads is still one valid character.
    EXPECT_EQ(lines_of({"\xE2\x82", "\xAC\n"}), Lines{"\xE2\x82\xAC"});
    // A truncated character at the end of the output is not.
    EXPECT_EQ(lines_of({"ok\n\xE2\x82"}), Lines{"ok"});
}

TEST(StreamLineReader, ZeroByteReadIsTheEnd) {
    int reads = 0;
    std::vector<std::string> lines;
    read_lines(
        [&](std::span<char> buffer) -> ReadOutcome {
            if (reads++ == 0) {
                std::memcpy(buffer.data(), "tail", 4);
                return {ReadOutcome::Kind::data, 4};
            }
            return {ReadOutcome::Kind::data, 0};
        },
        [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, Lines{"tail"});
    EXPECT_EQ(reads, 2);
}

}  // namespace
}  // namespace brevix::stream

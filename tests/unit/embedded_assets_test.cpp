/*
 * Tests the embedded asset store and the perfect hash table under it. A test-only
 * PerfectHashBuilder lays key/value pairs out into a table, and StoreOf wraps that table into an
 * EmbeddedAssets. The tests then check that lookup_asset decompresses Brotli streams, that
 * list_assets keeps table order, how per-page CSP hashes merge with the global ones, and the
 * four-key fallback of lookup_local_content. Fixture documents come from asset_fixture.inc as a
 * path, a compressed stream and the expected text. A fixed SipHash test pins the hash layout so
 * that tables from another generator agree.
 */
#include "context/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "perfect_hash_builder.hpp"

namespace brevix::context {
namespace {

#include "asset_fixture.inc"

using Bytes = std::vector<std::uint8_t>;

// Finds a fixture by exact path with a linear scan. Throwing logic_error instead of returning a
// default makes a mistyped path fail the test rather than compare against some other document.
const FixtureDocument& document(std::string_view path) {
    for (const FixtureDocument& d : kFixtureDocuments) {
        if (d.path == path) return d;
    }
    throw std::logic_error("no such fixture document");
}

// A missing result becomes the marker "<nothing>", so a miss and an empty document (an empty
// string) print differently in failure messages.
std::string text_of(const std::optional<Bytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<nothing>");
}

// Builds the expected text of large.txt by appending kLargeWord kLargeRepeat times; the hit test
// compares large.txt against this instead of its text field.
std::string large_text() {
    std::string text;
    for (std::size_t i = 0; i < kLargeRepeat; ++i)
        text += kLargeWord;
    return text;
}

// A store over the given (key, stream) pairs; the streams must outlive it.
class StoreOf {
public:
    // The builder lays the pairs out once, so store() can be called repeatedly and each call
    // copies the same table into a fresh EmbeddedAssets.
    StoreOf(std::vector<std::pair<std::string, AssetStream>> items) : m_assets(std::move(items)) {}
    [[nodiscard]] EmbeddedAssets store() const {
        EmbeddedAssets assets;
        // Only asset_table is set; the hash fields keep their defaults, so stores made here carry
        // no CSP hashes.
        assets.asset_table = m_assets.table();
        return assets;
    }

private:
    test_support::PerfectHashBuilder<AssetStream> m_assets;
};

// Pairs every fixture path with its stream in fixture order; slot order is chosen by the builder,
// which is why the listing test compares against the table, not this vector.
std::vector<std::pair<std::string, AssetStream>> all_fixture_documents() {
    std::vector<std::pair<std::string, AssetStream>> items;
    for (const FixtureDocument& d : kFixtureDocuments)
        items.emplace_back(d.path, d.stream);
    return items;
}

// A default EmbeddedAssets has an empty table. prepare_assets must run on it, and lookup,
// local-content lookup (which would otherwise fall back to index.html) and page hashes must all
// come back empty for the empty path, "/" and ordinary names.
TEST(EmbeddedAssets, TheProgramsEmptyStoreAnswersEverythingWithNothing) {
    const EmbeddedAssets assets;
    assets.prepare_assets();
    for (std::string_view path : {"index.html", "", "/", "about.html", "index"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(assets.lookup_asset(path));
        EXPECT_FALSE(lookup_local_content(assets, path));
        EXPECT_TRUE(assets.page_content_hashes(path).empty());
    }
    EXPECT_TRUE(assets.list_assets().empty());
}

TEST(EmbeddedAssets, AHitDecompressesTheWholeDocument) {
    const StoreOf fixture(all_fixture_documents());
    const EmbeddedAssets assets = fixture.store();
    for (const FixtureDocument& d : kFixtureDocuments) {
        SCOPED_TRACE(d.path);
        const std::optional<Bytes> contents = assets.lookup_asset(d.path);
        ASSERT_TRUE(contents);
        // The large document decompresses to far more than the first output
        // buffer holds.
        EXPECT_EQ(text_of(contents), d.path == "large.txt" ? large_text() : std::string(d.text));
    }
    // An empty document is present, not missing.
    EXPECT_EQ(assets.lookup_asset("empty.txt"), Bytes{});
}

// Each damaged stream is stored under its own name, so both lookup_asset and a direct
// brotli_decompress on the same bytes must refuse it. The cases cover no input, one byte short,
// cut midway, a header the test labels a reserved window size, and a complete stream followed by
// one extra byte, so decompression must reject both truncation and trailing data.
TEST(EmbeddedAssets, AStreamThatIsNotOneCompleteBrotliStreamGivesNothing) {
    const AssetStream index = document("index.html").stream;
    const AssetStream large = document("large.txt").stream;
    std::vector<std::pair<std::string, Bytes>> damaged = {
        {"empty", {}},
        {"short by one byte", Bytes(index.begin(), index.end() - 1)},
        {"cut in half", Bytes(large.begin(), large.begin() + static_cast<std::ptrdiff_t>(large.size() / 2))},
        {"reserved window size", Bytes(index.begin(), index.end())},
        {"followed by a byte", Bytes(index.begin(), index.end())},
    };
    // Both edits alter only the copies in damaged and come before items is built, because items
    // refers into these vectors' buffers and push_back may move them.
    damaged[3].second[0] = 0x11;
    damaged[4].second.push_back(0x00);

    std::vector<std::pair<std::string, AssetStream>> items;
    for (const auto& [name, bytes] : damaged)
        items.emplace_back(name, bytes);
    const StoreOf fixture(items);
    const EmbeddedAssets assets = fixture.store();
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(assets.lookup_asset(name));
        EXPECT_FALSE(brotli_decompress(bytes));
    }
}

// list_assets hands back the table's own entries without decompressing: the key at each index
// matches the table slot, and each value points at the very bytes of the fixture stream (a pointer
// comparison, not a content comparison).
TEST(EmbeddedAssets, ListsEveryEntryInTableOrderStillCompressed) {
    const StoreOf fixture(all_fixture_documents());
    const EmbeddedAssets assets = fixture.store();
    const std::span<const AssetEntry> listed = assets.list_assets();
    ASSERT_EQ(listed.size(), std::size(kFixtureDocuments));
    for (std::size_t slot = 0; slot < listed.size(); ++slot) {
        SCOPED_TRACE(listed[slot].key);
        EXPECT_EQ(listed[slot].key, assets.asset_table.entries[slot].key);
        EXPECT_EQ(listed[slot].value.data(), document(listed[slot].key).stream.data());
    }
}

// page_content_hashes puts the global hashes first and then the page's own in stored order. A page
// absent from the table gets only the globals, and with no globals a page gets only its own. The
// arrays are static so the spans in the table stay valid.
TEST(EmbeddedAssets, PageHashesFollowTheGlobalOnes) {
    static constexpr CspHash kGlobal[] = {{CspHashKind::Script, "'sha256-global'"}};
    static constexpr CspHash kIndex[] = {{CspHashKind::Style, "'sha256-index-style'"},
                                         {CspHashKind::Script, "'sha256-index-script'"}};
    static constexpr CspHash kAbout[] = {{CspHashKind::Script, "'sha256-about'"}};
    const test_support::PerfectHashBuilder<PageHashes> pages(
        {{"index.html", kIndex}, {"about.html", kAbout}});
    EmbeddedAssets assets;
    assets.global_hashes = kGlobal;
    assets.page_hashes = pages.table();

    EXPECT_EQ(assets.page_content_hashes("index.html"),
              (std::vector<CspHash>{kGlobal[0], kIndex[0], kIndex[1]}));
    EXPECT_EQ(assets.page_content_hashes("about.html"), (std::vector<CspHash>{kGlobal[0], kAbout[0]}));
    EXPECT_EQ(assets.page_content_hashes("missing.html"), (std::vector<CspHash>{kGlobal[0]}));

    assets.global_hashes = {};
    EXPECT_EQ(assets.page_content_hashes("about.html"), (std::vector<CspHash>{kAbout[0]}));
}

// 302 keys in all: 300 generated pages plus the empty key and a UTF-8 key, each with a distinct
// int, so a wrong slot shows as a wrong value.
class PerfectHashTableTest : public ::testing::Test {
protected:
    static std::vector<std::pair<std::string, int>> keys() {
        std::vector<std::pair<std::string, int>> items;
        for (int i = 0; i < 300; ++i)
            items.emplace_back("page-" + std::to_string(i) + ".html", i);
        items.emplace_back("", 1000);
        items.emplace_back("\xc3\xa9t\xc3\xa9.html", 1001);
        return items;
    }

    // Each test gets a fresh builder, so the test that swaps entries cannot disturb the others.
    test_support::PerfectHashBuilder<int> m_builder{keys()};
};

TEST_F(PerfectHashTableTest, FindsEveryKeyWithItsValue) {
    const PerfectHashTable<int> table = m_builder.table();
    for (const auto& [key, value] : keys()) {
        SCOPED_TRACE(key);
        const int* found = table.find(key);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, value);
    }
}

// Lookup compares bytes exactly. A shorter or padded name, a leading slash, another case, an index
// past the generated range, the UTF-8 key without its suffix and a name with an embedded NUL all
// miss. The last view has an explicit length of 12 so the NUL is part of it.
TEST_F(PerfectHashTableTest, FindsOnlyExactlyTheSameBytes) {
    const PerfectHashTable<int> table = m_builder.table();
    for (std::string_view absent : std::initializer_list<std::string_view>{
             "page-1.htm", "page-1.html ", "/page-1.html", "Page-1.html", "page-300.html",
             "\xc3\xa9t\xc3\xa9", std::string_view("page-1.html\0", 12)}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(table.find(absent), nullptr);
    }
}

// A key whose slot holds another entry is absent even when it sits in the
// table elsewhere: lookup never tries a second slot.
TEST_F(PerfectHashTableTest, AKeyWhoseSlotHoldsAnotherKeyIsNotFound) {
    // Swapping two laid-out entries leaves both keys in the table but away from the slots their
    // hashes point to; entry 4 is untouched and still found, so only the moved keys are lost.
    auto& entries = m_builder.entries();
    std::swap(entries[3], entries[200]);
    const PerfectHashTable<int> table = m_builder.table();
    EXPECT_EQ(table.find(entries[3].key), nullptr);
    EXPECT_EQ(table.find(entries[200].key), nullptr);
    ASSERT_NE(table.find(entries[4].key), nullptr);
    EXPECT_EQ(*table.find(entries[4].key), entries[4].value);
}

// Tables made by another generator must agree on the hash: SipHash-1-3
// with the key 0 || table key, 128-bit output, split into bucket (bits
// 32..63), f1 (bits 0..31) and f2 (bits 64..95). Value from an independent
// SipHash implementation.
TEST(PerfectHashTable, HashesTheKeyWithSipHash13UnderTheTableKey) {
    // Worked check of displace with Displacement{3, 5}: the result is 5 + f1 * 3 + f2, computed in
    // unsigned arithmetic, so the sum wraps just as the expected expression does.
    const PerfectHashes h = perfect_hashes(0x0123456789abcdefULL, "index.html");
    EXPECT_EQ(h.bucket, 0xcc1adbd6U);
    EXPECT_EQ(h.f1, 0x111bfbe6U);
    EXPECT_EQ(h.f2, 0xa2bb1293U);
    EXPECT_EQ(displace(h, Displacement{3, 5}), 5U + 0x111bfbe6U * 3U + 0xa2bb1293U);
}

TEST(PerfectHashTable, AnEmptyTableFindsNothing) {
    // A default table has no entries, so find must return nullptr rather than pick a slot, even
    // for the empty key.
    const PerfectHashTable<int> empty;
    EXPECT_EQ(empty.find(""), nullptr);
    EXPECT_EQ(empty.find("index.html"), nullptr);
}

// The local-content protocol's four keys, in order: the path, path.html,
// path/index.html, index.html.
TEST(LocalContent, TriesTheFourKeysInOrder) {
    // Worked cases: "both" exists itself, so it beats both.html. For "pair", pair.html (second
    // key) beats pair/index.html. "broken" exists but does not decompress, so lookup moves on to
    // broken.html. "docs" reaches docs/index.html. "", "missing" and "docs/" fall through to
    // index.html, because ".html", "/index.html", "docs/.html" and "docs//index.html" are absent.
    const AssetStream index = document("index.html").stream;
    const AssetStream about = document("about.html").stream;
    const AssetStream docs = document("docs/index.html").stream;
    const AssetStream app = document("app.js").stream;
    const Bytes broken(index.begin(), index.end() - 1);
    const StoreOf fixture({
        {"index.html", index},
        {"about.html", about},
        {"docs/index.html", docs},
        {"app.js", app},
        {"both", about},
        {"both.html", app},
        {"pair.html", docs},
        {"pair/index.html", app},
        {"broken", broken},
        {"broken.html", app},
    });
    const EmbeddedAssets assets = fixture.store();

    const struct {
        std::string_view path;
        std::string_view expected;
    } cases[] = {
        {"", document("index.html").text},          {"index.html", document("index.html").text},
        {"about", document("about.html").text},     {"about.html", document("about.html").text},
        {"docs", document("docs/index.html").text}, {"app.js", document("app.js").text},
        {"both", document("about.html").text},      {"pair", document("docs/index.html").text},
        {"broken", document("app.js").text},        {"missing", document("index.html").text},
        {"docs/", document("index.html").text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(text_of(lookup_local_content(assets, c.path)), c.expected);
    }
}

// Without index.html the fourth key finds nothing, so an empty or unknown path ends as a miss,
// while "about" still resolves through about.html.
TEST(LocalContent, WithoutIndexAMissEndsAsNotFound) {
    const StoreOf fixture({{"about.html", document("about.html").stream}});
    const EmbeddedAssets assets = fixture.store();
    EXPECT_FALSE(lookup_local_content(assets, ""));
    EXPECT_FALSE(lookup_local_content(assets, "missing"));
    EXPECT_EQ(text_of(lookup_local_content(assets, "about")), document("about.html").text);
}

}  // namespace
}  // namespace brevix::context

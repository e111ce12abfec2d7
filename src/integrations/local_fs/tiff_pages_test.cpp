/*
 * Builds small TIFF files in memory and checks the page count or the error that comes back.
 * Directories are appended one by one and refer to each other by returned offset, so a target is
 * normally built before whatever points at it. Cycles need a later patch of bytes already written.
 * The cases cover plain chains, unreadable input, loops, heavily shared sub-directories and
 * big-endian order.
 */
#include "integrations/local_fs/tiff_pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zorvi::local_fs {
namespace {

// Builds little-endian classic TIFF files directory by directory.
class TiffBuilder {
  public:
    // The explicit length keeps the NUL bytes. The first-directory offset stays zero until `first`
    // sets it.
    TiffBuilder() { bytes_ = std::string("II*\0\0\0\0\0", 8); }

    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };

    // Appends a directory and gives its offset; its next offset is patched by `link`.
    std::uint32_t directory(const std::vector<Entry>& entries, std::uint32_t next = 0) {
        // Taken before anything is appended, since the directory starts at the current end.
        const auto offset = static_cast<std::uint32_t>(bytes_.size());
        put16(static_cast<std::uint16_t>(entries.size()));
        for (const auto& entry : entries) {
            put16(entry.tag);
            put16(entry.type);
            put32(entry.count);
            put32(entry.value);
        }
        put32(next);
        return offset;
    }
    void first(std::uint32_t offset) { set32(4, offset); }
    // Points the directory at `offset` to `next`.
    void link(std::uint32_t offset, std::uint32_t next) {
        // The casts to unsigned char keep count bytes above 127 from being sign-extended.
        const auto entries = static_cast<unsigned char>(bytes_[offset]) |
                             (static_cast<unsigned char>(bytes_[offset + 1]) << 8);
        // Skips the two-byte count and 12 bytes per entry; with one entry the link lies at offset
        // + 14.
        set32(offset + 2 + 12 * entries, next);
    }
    [[nodiscard]] const std::string& bytes() const { return bytes_; }

  private:
    void put16(std::uint16_t v) { bytes_.append({static_cast<char>(v), static_cast<char>(v >> 8)}); }
    void put32(std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v));
        put16(static_cast<std::uint16_t>(v >> 16));
    }
    void set32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes_[at + i] = static_cast<char>(v >> (8 * i));
    }
    std::string bytes_;
};

constexpr std::uint16_t width_tag = 256, exif_tag = 34665, type_short = 3, type_long = 4, type_ascii = 2;

TEST(TiffPages, CountsThePageChainAndNotTheSubDirectories) {
    TiffBuilder tiff;
    // The directories land at offsets 8, 26 and 44, so the first page lies last in the file: the
    // links set the order, not the position.
    const auto exif = tiff.directory({{width_tag, type_short, 1, 7}});
    const auto second = tiff.directory({{width_tag, type_short, 1, 10}});
    const auto first =
        tiff.directory({{width_tag, type_short, 1, 10}, {exif_tag, type_long, 1, exif}}, second);
    tiff.first(first);
    EXPECT_EQ(tiff_page_count(tiff.bytes()), 2u);
}

TEST(TiffPages, RefusesWhatIsNotAReadableTiff) {
    // Three faults behind a valid header: a sub-directory offset past the end, a 64-byte value
    // placed at 9,000, and a next-directory offset missing its last two bytes.
    TiffBuilder outside;
    outside.first(outside.directory({{exif_tag, type_long, 1, 100'000}}));
    TiffBuilder long_value;
    long_value.first(long_value.directory({{width_tag, type_ascii, 64, 9'000}}));
    TiffBuilder cut;
    cut.first(cut.directory({{width_tag, type_short, 1, 1}}));
    const std::string truncated = cut.bytes().substr(0, cut.bytes().size() - 2);

    // The literals fail in the header: foreign signatures, version 43 instead of 42, a zero first
    // offset, and a single byte.
    for (const std::string& bytes : {std::string("%PDF-1.4\n%...."), std::string("\xFF\xD8\xFF\xE0", 4),
                                     std::string("II+\0\x08\0\0\0", 8), std::string("II*\0\0\0\0\0", 8),
                                     std::string("I"), outside.bytes(), long_value.bytes(), truncated}) {
        auto counted = tiff_page_count(bytes);
        ASSERT_FALSE(counted) << bytes.size();
        EXPECT_EQ(counted.error(), TiffError::Unreadable);
    }
}

TEST(TiffPages, FindsLoopsOnTheChainAndAmongSubDirectories) {
    TiffBuilder chain;
    const auto a = chain.directory({{width_tag, type_short, 1, 1}});
    const auto b = chain.directory({{width_tag, type_short, 1, 1}}, a);
    // Closes the circle a, b, a, which is possible only once b has an offset.
    chain.link(a, b);
    chain.first(a);

    TiffBuilder self;
    const auto own = self.directory({{exif_tag, type_long, 1, 0}});
    self.first(own);
    // The Exif entry's value is the directory's own offset.
    std::string self_bytes = self.bytes();
    // Skips the entry count (2 bytes) and the entry's tag, type and count (8 bytes) to overwrite
    // its value.
    for (int i = 0; i < 4; ++i)
        self_bytes[own + 2 + 8 + i] = static_cast<char>(own >> (8 * i));

    TiffBuilder into_sub;
    // The same directory serves as the page's sub-directory and as its next page, so it is already
    // read when the chain reaches it.
    const auto sub = into_sub.directory({{width_tag, type_short, 1, 1}});
    into_sub.first(into_sub.directory({{exif_tag, type_long, 1, sub}}, sub));

    for (const std::string& bytes : {chain.bytes(), self_bytes, into_sub.bytes()}) {
        auto counted = tiff_page_count(bytes);
        ASSERT_FALSE(counted);
        EXPECT_EQ(counted.error(), TiffError::Loops);
    }
}

// Every page points at the same chain of Exif directories; reading each once keeps this fast.
TEST(TiffPages, ReadsEachSharedSubDirectoryOnce) {
    TiffBuilder tiff;
    std::uint32_t sub = tiff.directory({{width_tag, type_short, 1, 1}});
    // Each level points twice at the one below, so following both pointers would branch 2^60 ways.
    // The 61 levels stay within the nesting limit.
    for (int depth = 0; depth < 60; ++depth)
        sub = tiff.directory({{exif_tag, type_long, 1, sub}, {exif_tag, type_long, 1, sub}});
    std::uint32_t next = 0;
    // Pages are linked back to front, so the one built last is the first page.
    for (int page = 0; page < 50; ++page)
        next = tiff.directory({{exif_tag, type_long, 1, sub}}, next);
    tiff.first(next);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tiff_page_count(tiff.bytes()), 50u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(TiffPages, BigEndianFilesCountToo) {
    // An empty directory right after the header: zero entries and a zero next offset still make
    // one page.
    const std::string one_page("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);
    EXPECT_EQ(tiff_page_count(one_page), 1u);
}

}  // namespace
}  // namespace zorvi::local_fs

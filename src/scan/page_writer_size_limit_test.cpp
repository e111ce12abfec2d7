// The page writer on a real file whose size is capped, so that a page's write fails part-way as it does
// on a full disk: the document keeps its whole pages and nothing of the page that failed. Under Wine the
// cap comes from outside (sh counts it in blocks of 512 bytes), and only this test runs (one line):
//   sh -c 'trap "" XFSZ; ulimit -f 8; ZORVI_FILE_SIZE_CAP=4096 exec cmake/wine-run.sh
//   build/windows/tests/zorvi_scan_test.exe --gtest_filter=PageWriterOnACappedFile.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "imaging/test_pages.h"
#include "peers/full_disk.h"
#include "scan/page_writer.h"

namespace zorvi::scan {
namespace {

using imaging::testing::ScratchFolder;

// Both kinds of page fit the write buffer, so a page reaches the file only when it is done: the small
// ones take about a kilobyte, the noise several, in either format.
constexpr std::uint64_t cap = 4096;

// Where a process cannot cap its own files (Windows), whether it was started under this cap, as the
// command above says.
bool started_under_cap() {
    const char* outside = std::getenv("ZORVI_FILE_SIZE_CAP");
    return outside != nullptr && std::string(outside) == std::to_string(cap);
}

ScannedPage text_scan(int index) {
    const auto r = imaging::testing::text_page(200, 280, index, 50);
    return ScannedPage{PagePixels{PagePixels::Tag::Gray, r.data}, r.width, r.height, 50};
}

ScannedPage noise_scan(std::uint32_t side) {
    const auto r = imaging::testing::noise_page(side, side, imaging::RasterKind::Gray, 7);
    return ScannedPage{PagePixels{PagePixels::Tag::Gray, r.data}, r.width, r.height, 50};
}

std::uint32_t little32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// The pages of a little-endian TIFF file by its chain of directories; 0 when the chain leaves the file.
std::size_t tiff_pages(const std::vector<std::uint8_t>& b) {
    if (b.size() < 8 || b[0] != 'I' || b[1] != 'I' || b[2] != 42 || b[3] != 0) {
        return 0;
    }
    std::size_t pages = 0;
    for (std::uint32_t at = little32(b, 4); at != 0; ++pages) {
        if (at + 2 > b.size() || pages > 16) {
            return 0;
        }
        const std::size_t entries = b[at] | std::size_t{b[at + 1]} << 8;
        const std::size_t next = at + 2 + entries * 12;
        if (next + 4 > b.size()) {
            return 0;
        }
        at = little32(b, next);
    }
    return pages;
}

TEST(PageWriterOnACappedFile, KeepsTheWholePagesAroundAPageThatDidNotFit) {
    struct Case {
        OutputFormat format;
        const char* name;
        // The page (from 0) that is too large for the cap, and the side of its noise.
        int large;
        std::uint32_t side;
    };
    const Case cases[] = {
        {OutputFormat::Pdf, "first.pdf", 0, 80},
        {OutputFormat::Pdf, "later.pdf", 1, 80},
        {OutputFormat::Tiff, "first.tiff", 0, 64},
        {OutputFormat::Tiff, "later.tiff", 1, 64},
    };
    ScratchFolder scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSpec spec;
        spec.format = c.format;
        spec.path_template = (scratch.path() / c.name).string();
        spec.page_size = PageSize{8268, 11693};
        Result<std::vector<std::filesystem::path>, ScanError> files = fail(ScanError::no_pages());
        const auto write_pages = [&] {
            PageWriter writer(spec);
            for (int page = 0; page < 3; ++page) {
                const auto added = writer.add_page(page == c.large ? noise_scan(c.side) : text_scan(page));
                if (page == c.large) {
                    ASSERT_FALSE(added) << "the page fitted after all";
                    EXPECT_TRUE(added.error().text.starts_with("Could not write the scanned pages: "))
                        << added.error().text;
                } else {
                    ASSERT_TRUE(added) << added.error().text;
                }
            }
            files = std::move(writer).finish();
        };
        if (!peers::run_with_file_size_limit(cap, write_pages)) {
            if (!started_under_cap()) {
                GTEST_SKIP() << "this process cannot cap its own files; run it under a cap, as the head of "
                                "page_writer_size_limit_test.cpp says";
            }
            write_pages();
        }
        ASSERT_TRUE(files) << files.error().text;
        const auto path = scratch.path() / c.name;
        const auto bytes = imaging::testing::read_bytes(path);
        const std::string text(bytes.begin(), bytes.end());
        if (c.format == OutputFormat::Pdf) {
            EXPECT_TRUE(text.starts_with("%PDF-1.4"));
            EXPECT_TRUE(text.ends_with("%%EOF\n"));
            EXPECT_NE(text.find("/Count 2 >>"), std::string::npos);
            if (imaging::testing::image_judges_available()) {
                const auto check = imaging::testing::run_tool("qpdf --check " + path.string());
                EXPECT_EQ(check.exit_code, 0) << check.output;
                EXPECT_EQ(imaging::testing::run_tool("qpdf --show-npages " + path.string()).output, "2\n");
            }
        } else {
            EXPECT_EQ(tiff_pages(bytes), 2u);
            if (imaging::testing::image_judges_available()) {
                const auto info = imaging::testing::run_tool("tiffinfo " + path.string());
                EXPECT_EQ(info.exit_code, 0) << info.output;
                EXPECT_EQ(info.output.find("Warning"), std::string::npos) << info.output;
            }
        }
    }
}

}  // namespace
}  // namespace zorvi::scan

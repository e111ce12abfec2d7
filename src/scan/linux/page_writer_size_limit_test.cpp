// The page writer on a real file whose size the system caps, so that a page's write fails part-way as it
// does on a full disk: the document keeps its whole pages and nothing of the page that failed.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "imaging/test_pages.h"
#include "scan/page_writer.h"

namespace zorvi::scan {
namespace {

using imaging::testing::ScratchFolder;

// Caps the size of every file this process writes for as long as it lives; a write past the cap fails
// with EFBIG instead of raising SIGXFSZ.
class FileSizeCap {
  public:
    explicit FileSizeCap(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = saved_;
        capped.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeCap() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

  private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// A small page, and one that takes a few kilobytes in any format: both fit the write buffer, so the
// larger one reaches the file only when its page is done.
ScannedPage text_scan(int index) {
    const auto r = imaging::testing::text_page(200, 280, index, 50);
    return ScannedPage{PagePixels{PagePixels::Tag::Gray, r.data}, r.width, r.height, 50};
}

ScannedPage noise_scan() {
    const auto r = imaging::testing::noise_page(64, 64, imaging::RasterKind::Gray, 7);
    return ScannedPage{PagePixels{PagePixels::Tag::Gray, r.data}, r.width, r.height, 50};
}

TEST(PageWriterOnACappedFile, KeepsTheWholePagesAroundAPageThatDidNotFit) {
    if (!imaging::testing::image_judges_available()) {
        GTEST_SKIP() << "qpdf and tiffinfo judge the files";
    }
    struct Case {
        OutputFormat format;
        const char* name;
        // The page (from 0) that is too large for the cap.
        int large;
        // Below the noise page's size in the format, above the two small pages' with the document's own.
        rlim_t cap;
    };
    const Case cases[] = {
        {OutputFormat::Pdf, "first.pdf", 0, 3000},
        {OutputFormat::Pdf, "later.pdf", 1, 3000},
        {OutputFormat::Tiff, "first.tiff", 0, 4500},
        {OutputFormat::Tiff, "later.tiff", 1, 4500},
    };
    ScratchFolder scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSpec spec;
        spec.format = c.format;
        spec.path_template = (scratch.path() / c.name).string();
        spec.page_size = PageSize{8268, 11693};
        Result<std::vector<std::filesystem::path>, ScanError> files = fail(ScanError::no_pages());
        {
            const FileSizeCap capped(c.cap);
            PageWriter writer(spec);
            for (int page = 0; page < 3; ++page) {
                const auto added = writer.add_page(page == c.large ? noise_scan() : text_scan(page));
                if (page == c.large) {
                    ASSERT_FALSE(added);
                    EXPECT_TRUE(added.error().text.starts_with("Could not write the scanned pages: "))
                        << added.error().text;
                } else {
                    ASSERT_TRUE(added) << added.error().text;
                }
            }
            files = std::move(writer).finish();
        }
        ASSERT_TRUE(files) << files.error().text;
        const std::string path = (scratch.path() / c.name).string();
        if (c.format == OutputFormat::Pdf) {
            const auto bytes = imaging::testing::read_bytes(path);
            EXPECT_TRUE(std::string(bytes.begin(), bytes.end()).ends_with("%%EOF\n"));
            const auto check = imaging::testing::run_tool("qpdf --check " + path);
            EXPECT_EQ(check.exit_code, 0) << check.output;
            EXPECT_EQ(imaging::testing::run_tool("qpdf --show-npages " + path).output, "2\n");
        } else {
            const auto info = imaging::testing::run_tool("tiffinfo " + path);
            EXPECT_EQ(info.exit_code, 0) << info.output;
            EXPECT_EQ(info.output.find("Warning"), std::string::npos) << info.output;
            std::size_t directories = 0;
            for (std::size_t at = 0; (at = info.output.find("TIFF Directory", at)) != std::string::npos;
                 ++at) {
                ++directories;
            }
            EXPECT_EQ(directories, 2u) << info.output;
        }
    }
}

}  // namespace
}  // namespace zorvi::scan

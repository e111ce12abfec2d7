/*
 * Runs the page writer against real files in a scratch folder and judges it by the returned paths,
 * the error values and a listing of the folder. Where outside image tools are available, they also
 * check that the files can be read. The helpers supply a usable page, a refused page and the
 * output specification. A test that wants the output calls finish on a moved writer, because
 * finish can be called only on an rvalue.
 */
#include "scan/page_writer.h"

#include <gtest/gtest.h>

#include "imaging/test_pages.h"

namespace zorvi::scan {
namespace {

using imaging::testing::ScratchFolder;

ScannedPage text_scan(double tilt = 0) {
    const auto r = imaging::testing::text_page(400, 560, tilt, 50);
    return ScannedPage{PagePixels{PagePixels::Tag::Gray, r.data}, r.width, r.height, 50};
}

// Gray takes one byte per pixel, so 10 by 10 needs 100 bytes; with only 2 the page is refused by
// add_page.
ScannedPage broken_scan() {
    return ScannedPage{PagePixels{PagePixels::Tag::Gray, {1, 2}}, 10, 10, 50};
}

OutputSpec spec_for(const ScratchFolder& scratch, OutputFormat format, const std::string& name, bool split) {
    OutputSpec spec;
    spec.format = format;
    spec.split = split;
    spec.path_template = (scratch.path() / name).string();
    spec.page_size = PageSize{8268, 11693};
    return spec;
}

std::vector<std::string> names_in(const ScratchFolder& scratch) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(scratch.path())) {
        names.push_back(e.path().filename().string());
    }
    // Directory iteration has no specified order, so the names are sorted to compare equal to a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PageOutputPath, ReplacesEveryToken) {
    EXPECT_EQ(page_output_path("/s/scan_$(n)_of_$(n).jpg", 3), "/s/scan_3_of_3.jpg");
    EXPECT_EQ(page_output_path("/s/scan.jpg", 3), "/s/scan.jpg");
    // The byte FF never occurs in valid UTF-8, so the template comes back with its token still in
    // place.
    EXPECT_EQ(page_output_path("/s/\xFF$(n).jpg", 3), "/s/\xFF$(n).jpg");
}

TEST(PageWriter, ADocumentOfSeveralPagesBecomesOneFile) {
    ScratchFolder scratch;
    for (const auto& [format, name] :
         {std::pair{OutputFormat::Pdf, "scan.pdf"}, std::pair{OutputFormat::Tiff, "scan.tiff"}}) {
        PageWriter writer(spec_for(scratch, format, name, false));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(writer.add_page(text_scan()));
        }
        const auto files = std::move(writer).finish();
        ASSERT_TRUE(files);
        ASSERT_EQ(files->size(), 1u);
        EXPECT_EQ(files->front(), scratch.path() / name);
    }
    // Both formats share the folder, so an exact listing also shows that no temporary file
    // outlived finish.
    EXPECT_EQ(names_in(scratch), (std::vector<std::string>{"scan.pdf", "scan.tiff"}));
    if (imaging::testing::image_judges_available()) {
        const auto check =
            imaging::testing::run_tool("qpdf --check " + (scratch.path() / "scan.pdf").string());
        EXPECT_EQ(check.exit_code, 0) << check.output;
        const auto info = imaging::testing::run_tool("tiffinfo " + (scratch.path() / "scan.tiff").string());
        EXPECT_EQ(info.exit_code, 0) << info.output;
        EXPECT_EQ(std::count(info.output.begin(), info.output.end(), '\n') > 0, true);
    }
}

TEST(PageWriter, ASplitScanWritesOneFilePerPage) {
    ScratchFolder scratch;
    PageWriter writer(spec_for(scratch, OutputFormat::Jpeg, "scan_$(n).jpg", true));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(writer.add_page(text_scan()));
    }
    const auto files = std::move(writer).finish();
    ASSERT_TRUE(files);
    // Page numbers start at 1, and the paths come back in the order the pages were added.
    EXPECT_EQ(*files, (std::vector{scratch.path() / "scan_1.jpg", scratch.path() / "scan_2.jpg",
                                   scratch.path() / "scan_3.jpg"}));
    for (const auto& f : *files) {
        if (imaging::testing::image_judges_available()) {
            const auto run = imaging::testing::run_tool("djpeg " + f.string() + " >/dev/null");
            EXPECT_EQ(run.exit_code, 0) << run.output;
        }
    }
}

TEST(PageWriter, RefusesPagesThatHaveNowhereToGo) {
    ScratchFolder scratch;
    PageWriter untokened(spec_for(scratch, OutputFormat::Png, "single.png", true));
    ASSERT_TRUE(untokened.add_page(text_scan()));
    // Without a token page 2 would get the same path as page 1, so it is refused instead of
    // overwriting that file.
    EXPECT_EQ(
        untokened.add_page(text_scan()).error(),
        ScanError::other("A scan of more than one page needs $(n) in its file name for the page number."));

    PageWriter png(spec_for(scratch, OutputFormat::Png, "one.png", false));
    ASSERT_TRUE(png.add_page(text_scan()));
    EXPECT_EQ(png.add_page(text_scan()).error(),
              ScanError::other("A JPEG or PNG scan of more than one page must be saved one file per page."));
    // The refused second page does not spoil the first: finish still succeeds and gives its file.
    const auto files = std::move(png).finish();
    ASSERT_TRUE(files);
    if (imaging::testing::image_judges_available()) {
        const auto check = imaging::testing::run_tool("pngcheck -q " + files->front().string());
        EXPECT_EQ(check.exit_code, 0) << check.output;
    }

    PageWriter empty(spec_for(scratch, OutputFormat::Pdf, "none.pdf", false));
    EXPECT_FALSE(empty.add_page(broken_scan()));
    // A refused page does not count as a page, so finish reports NoPages rather than writing an
    // empty document.
    EXPECT_EQ(std::move(empty).finish().error(), ScanError::no_pages());
}

TEST(PageWriter, AnAbandonedDocumentLeavesNothingBehind) {
    ScratchFolder scratch;
    {
        // The inner block ends the writer's life without finish; its destructor has to remove the
        // temporary file before the folder is listed again.
        PageWriter writer(spec_for(scratch, OutputFormat::Tiff, "scan.tiff", false));
        ASSERT_TRUE(writer.add_page(text_scan()));
        // One page is enough to create the temporary file, while the target's own name does not
        // appear yet.
        ASSERT_EQ(names_in(scratch).size(), 1u);
        EXPECT_TRUE(names_in(scratch).front().starts_with(".scan-"));
        EXPECT_TRUE(names_in(scratch).front().ends_with(".tmp"));
    }
    EXPECT_TRUE(names_in(scratch).empty());
}

TEST(PageWriter, ReplacesAnExistingTargetAndKeepsPagesAfterARefusedOne) {
    ScratchFolder scratch;
    const std::vector<std::uint8_t> old{'o', 'l', 'd'};
    (void)scratch.write("scan.pdf", old);
    PageWriter writer(spec_for(scratch, OutputFormat::Pdf, "scan.pdf", false));
    ASSERT_TRUE(writer.add_page(text_scan()));
    EXPECT_FALSE(writer.add_page(broken_scan()));
    ASSERT_TRUE(writer.add_page(text_scan(2)));
    ASSERT_TRUE(std::move(writer).finish());
    const auto pdf = imaging::testing::read_bytes(scratch.path() / "scan.pdf");
    const std::string text(pdf.begin(), pdf.end());
    // The accepted pages are objects 3 and 6, three numbers apart. The page refused between them
    // is not counted and used up no object numbers, which would have moved the second page past 6.
    EXPECT_NE(text.find("/Kids [3 0 R 6 0 R] /Count 2"), std::string::npos);
    EXPECT_EQ(names_in(scratch), std::vector<std::string>{"scan.pdf"});
}

}  // namespace
}  // namespace zorvi::scan

/*
 * Checks lazy building under two competing threads, the order in which output settings are
 * refused, and the paper sizes and error texts of the scan types. The registry tests use stub or
 * null builders, so no scanner is needed.
 */
#include "scan/scanner_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zorvi::scan {
namespace {

class IdleBackend final : public ScanBackend {
  public:
    Result<std::vector<Device>, ScanError> list() override { return std::vector<Device>{}; }
    Result<void, ScanError> scan(const ScanRequest&, ScanProgress&) override { return {}; }
};

TEST(ScannerRegistry, BuildsEachBackendOnceForEveryCaller) {
    std::atomic<int> builds{0};
    auto builder = [&builds] {
        ++builds;
        // The pause keeps the first build running long enough for the other thread to arrive
        // during it, so a missing once guard would show up as a second build.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::make_shared<IdleBackend>();
    };
    ScannerRegistry registry({builder, builder, builder});
    EXPECT_EQ(registry.kinds(), (std::vector{BackendKind::Wia, BackendKind::Twain, BackendKind::Escl}));
    std::shared_ptr<ScanBackend> first, second;
    std::thread a([&] { first = *registry.backend(BackendKind::Twain); });
    std::thread b([&] { second = *registry.backend(BackendKind::Twain); });
    a.join();
    b.join();
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(first, second);
    EXPECT_NE(*registry.backend(BackendKind::Escl), first);
    // Twain and Escl were each asked for once and Wia never was, so its builder has not run.
    EXPECT_EQ(builds, 2);
}

TEST(ScannerRegistry, RefusesUnusableOutputSpecifications) {
    // Null builders are enough here, because opening a sink never calls one.
    ScannerRegistry registry({nullptr, nullptr, nullptr});
    OutputSpec spec;
    spec.rotate = 45;
    EXPECT_EQ(registry.open_sink(spec).error(),
              ScanError::other("A scan can be rotated by 0, 90, 180 or 270 degrees, not 45."));
    // The path was already missing at 45 degrees, but rotation is checked first; an accepted
    // rotation lets the path error through.
    spec.rotate = 90;
    EXPECT_EQ(registry.open_sink(spec).error(), ScanError::other("No output file was given for the scan."));
    spec.path_template = "/tmp/x.pdf";
    EXPECT_TRUE(registry.open_sink(spec));
}

TEST(ScanTypes, NamesPaperSizesAndErrors) {
    // Sizes are in thousandths of an inch: Letter, 8.5 by 11 inches, is 8500 by 11000.
    EXPECT_EQ(paper_size_by_name("A4"), (PageSize{8268, 11693}));
    EXPECT_EQ(paper_size_by_name("Letter"), (PageSize{8500, 11000}));
    EXPECT_EQ(paper_size_by_name("a5"), (PageSize{5827, 8268}));
    // Case is ignored, as "a5" shows, but a leading space is not trimmed.
    for (const char* name : {" a4", "a3", ""}) {
        EXPECT_FALSE(paper_size_by_name(name)) << name;
    }
    const std::pair<ScanError, const char*> cases[] = {
        {ScanError::not_found("Desk"), "Scanner not found: Desk"},
        {ScanError::no_pages(), "No pages are in the feeder."},
        {ScanError::busy(), "The scanner is busy."},
        {ScanError::device("jam"), "The scanner reported a problem: jam"},
        {ScanError::cancelled(), "The scan was cancelled."},
        {ScanError::unavailable("TWAIN"), "TWAIN scanning is not available here."},
        {ScanError::other("Plain."), "Plain."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(scan_error_display(error), text);
    }
}

}  // namespace
}  // namespace zorvi::scan

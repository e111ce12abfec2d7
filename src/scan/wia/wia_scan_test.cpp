/*
 * Checks the WIA scan logic without a scanner: first the pure helpers against small tables, then
 * whole jobs through run_scan_job. A job test scripts the children, properties and transfers of
 * the fake device, runs the job, and compares its result, the pages handed to Job and the property
 * writes the fake recorded. Scripted transfers are used up in order, one for each transfer the
 * scan starts. Manager, job and request belong to the fixture, so a second run in the same test
 * adds to the pages and writes of the first unless the test clears them.
 */
#include "scan/wia/wia_scan.h"

#include <gtest/gtest.h>

#include <limits>

#include "scan/wia/fake_wia_device.h"
#include "scan/wia/wia_errors.h"

namespace zorvi::scan::wia {
namespace {

using testing::FakeItem;
using testing::FakeManager;
using testing::FakeProperty;
using testing::FakeTransfer;
using testing::Written;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();

// Two codes, 0x80210010 and 0x80210016, share the cover-open error. A code with no wording of its
// own falls back to its number in eight hex digits, so 1 is shown as 0x00000001. In this table the
// device name passed in appears only in the not-found error.
TEST(WiaErrors, ResultCodes) {
    struct Case {
        std::uint32_t code;
        ScanError error;
    };
    const Case cases[] = {
        {0x80210002, ScanError::device("paper jam")},
        {0x80210003, ScanError::no_pages()},
        {0x80210004, ScanError::other("The scanner reported WIA error 0x80210004")},
        {0x80210005, ScanError::other("The selected scanner is offline.")},
        {0x80210006, ScanError::busy()},
        {0x80210007, ScanError::other("The scanner is warming up.")},
        {0x8021000A, ScanError::other("Communication with the scanning device was interrupted.")},
        {0x80210010, ScanError::device("cover open")},
        {0x80210016, ScanError::device("cover open")},
        {0x80210015, ScanError::not_found("Desk Scanner")},
        {0x80004005, ScanError::other("The scanner reported WIA error 0x80004005")},
        {0x00000001, ScanError::other("The scanner reported WIA error 0x00000001")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hr_to_scan_error(hresult(c.code), "Desk Scanner"), c.error) << std::hex << c.code;
    }
}

// The placeholder must match as a whole and in case: other capitals and a final full stop are
// enough for the name to be kept as it is.
TEST(WiaDevices, PlaceholderNameOnly) {
    EXPECT_EQ(device_display_name("NO FRIENDLY NAME"), "Unknown Scanner");
    EXPECT_EQ(device_display_name("No Friendly Name."), "No Friendly Name.");
    EXPECT_EQ(device_display_name("Desk Scanner"), "Desk Scanner");
}

// Duplex looks for the feeder as well, hence child 0 of the first list. In the second list neither
// name matches exactly, "flatbed" failing on its small f, so the choice falls back to child 0.
// Through WIA 1.0 the names don't count, and child 0 wins although "Flatbed" is child 1.
TEST(WiaItems, ExactNamesThroughWia2Only) {
    const std::vector<std::string> both = {"Feeder", "Flatbed"};
    EXPECT_EQ(choose_scan_item(both, PaperSource::Flatbed, true), 1U);
    EXPECT_EQ(choose_scan_item(both, PaperSource::Duplex, true), 0U);
    const std::vector<std::string> odd = {"flatbed", "ADF"};
    EXPECT_EQ(choose_scan_item(odd, PaperSource::Flatbed, true), 0U);
    EXPECT_EQ(choose_scan_item(odd, PaperSource::Feeder, true), 0U);
    EXPECT_EQ(choose_scan_item(both, PaperSource::Flatbed, false), 0U);
}

// On the grid from 50 in steps of 25, 310 is 260 above the minimum, which holds ten whole steps,
// giving 300. A step of 0 means no grid, and bounds given in reverse still clamp, so 50 in 600 to
// 100 becomes 100. In the list, 300 and 200 are both 50 away from 250 and the earlier one wins.
// From 0, int_max is one closer than int_min. The last row spans 4294967295, which leaves 295 over
// after steps of 1000.
TEST(WiaValues, Nearest) {
    struct Case {
        ValidValues valid;
        std::int32_t wanted;
        std::optional<std::int32_t> chosen;
    };
    const Case cases[] = {
        {ValidValues::range(50, 1200, 25), 310, 300},
        {ValidValues::range(50, 1200, 25), 30, 50},
        {ValidValues::range(100, 600, 0), 9999, 600},
        {ValidValues::range(600, 100, 0), 50, 100},
        {ValidValues::list({100, 300, 200}), 250, 300},
        {ValidValues::list({int_min, int_max}), 0, int_max},
        {ValidValues::list({}), 250, std::nullopt},
        {ValidValues::none(), 250, 250},
        // The whole 32-bit scale: the distance from min does not fit in 32 bits.
        {ValidValues::range(int_min, int_max, 1000), int_max, int_max - 295},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearest_value(c.valid, c.wanted), c.chosen) << c.wanted;
    }
}

// For 0 to 255 the middle is 127, moved down to 126 by the step of 2. Over the whole 32-bit scale,
// half the span of 4294967295 is 2147483647, and adding that to int_min gives -1, so the sum has
// to be done in more than 32 bits.
TEST(WiaValues, Neutral) {
    EXPECT_EQ(neutral_value(ValidValues::range(-1000, 1000, 0)), 0);
    EXPECT_EQ(neutral_value(ValidValues::range(0, 255, 2)), 126);
    EXPECT_EQ(neutral_value(ValidValues::list({5, 6})), 0);
    EXPECT_EQ(neutral_value(ValidValues::none()), 0);
    EXPECT_EQ(neutral_value(ValidValues::range(int_min, int_max, 0)), -1);
}

// A4 is 210 by 297 mm, or 8267.7 by 11692.9 thousandths, and the fraction is dropped, so the
// request's rounded 8268 becomes 8267. A size that is not one of the ISO ones passes unchanged.
// 8267 thousandths at 150 dpi are 1240.05 pixels, cut to 1240. A negative resolution keeps its
// sign instead of being taken for an overflow.
TEST(WiaArea, PageSidesAndPixels) {
    EXPECT_EQ(page_thousandths({8268, 11693}), std::make_pair(8267U, 11692U));
    EXPECT_EQ(page_thousandths({5827, 8268}), std::make_pair(5826U, 8267U));
    EXPECT_EQ(page_thousandths({8500, 14000}), std::make_pair(8500U, 14000U));
    EXPECT_EQ(pixels_across(8267, 150), 1240);
    EXPECT_EQ(pixels_across(4294967295U, int_max), int_max);
    EXPECT_EQ(pixels_across(1000, -300), -300);
}

// Stores the value lowest byte first, as bitmap headers need it, whatever the byte order of the
// machine. The caller makes sure that four bytes fit at `at`.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// A 2 x 1 24-bit bitmap without a file header.
Bytes small_page(std::uint8_t shade = 7) {
    // 40 bytes of header and one row: two pixels of three bytes make 6, padded to 8 because bitmap
    // rows end on a multiple of four.
    Bytes dib(48, 0);
    put32(dib, 0, 40);
    put32(dib, 4, 2);
    put32(dib, 8, 1);
    dib[14] = 24;
    // Only the six colour bytes take the shade; the two padding bytes after them stay 0.
    std::fill_n(dib.begin() + 40, 6, shade);
    return dib;
}

// Sends one progress call before each page and shades page i with i, so pages can be told apart.
// The result is handed back after the pages, which lets a test deliver pages and still have the
// transfer fail.
FakeTransfer pages(int count, HResult result = s_ok) {
    return {[count](WiaTransferSink& sink) {
                for (int i = 0; i < count; ++i) {
                    sink.progress();
                    sink.page_bytes(small_page(static_cast<std::uint8_t>(i)));
                }
            },
            result};
}

// Keeps what the scan hands over and can cancel it from within: once cancel_after_pages pages have
// arrived, is_cancelled answers true from then on. 0 leaves the scan running.
class Job final : public WiaJobProgress {
  public:
    void page(ScannedPage page) override {
        pages.push_back(std::move(page));
        if (cancel_after_pages != 0 && pages.size() >= cancel_after_pages) {
            cancelled = true;
        }
    }
    void alive() override { ++alive_calls; }
    [[nodiscard]] bool is_cancelled() const override { return cancelled; }
    std::vector<ScannedPage> pages;
    std::size_t cancel_after_pages = 0;
    int alive_calls = 0;
    bool cancelled = false;
};

// Starts with an A4 request at 300 dpi for the WIA backend; the tests change what they need before
// calling run.
struct Fixture : ::testing::Test {
    FakeManager manager;
    Job job;
    ScanRequest request;

    Fixture() {
        request.device = {"dev-1", "Desk Scanner", BackendKind::Wia};
        request.page_size = {8268, 11693};
        request.dpi = 300;
    }
    FakeItem& child(std::size_t i) { return manager.device->children.at(i); }
    // The capability bits sit on the root, not on the feeder item, since that is where the scan
    // looks for them.
    void with_feeder(std::int32_t caps) {
        manager.device->root.properties[wia_dps_document_handling_capabilities] = {caps, {}};
    }
    // Keeps the order of writing, so at(0) is the first write of that property since the list was
    // last cleared.
    std::vector<Written> writes_of(PropertyId id) const {
        std::vector<Written> found;
        for (const auto& w : manager.device->written) {
            if (w.id == id) {
                found.push_back(w);
            }
        }
        return found;
    }
    Result<void, ScanError> run() { return run_scan_job(manager, request, job); }
};

// 200 dpi is not in the list; 150 is 50 away and 300 is 100 away, so 150 is set, and the area
// follows from it and not from the request: 8267 at 150 gives 1240 pixels and 11692 gives 1753.8,
// cut to 1753.
TEST_F(Fixture, FlatbedThroughWia2SetsTheNearestResolutionAndArea) {
    FakeItem flatbed{"Flatbed", {}};
    const ValidValues resolutions = ValidValues::list({75, 150, 300, 600});
    flatbed.properties = {{wia_ips_xres, {300, resolutions}},
                          {wia_ips_yres, {300, resolutions}},
                          {wia_ips_xextent, {}},
                          {wia_ips_yextent, {}},
                          {wia_ips_xpos, {}},
                          {wia_ipa_datatype, {}},
                          {wia_ips_max_horizontal_size, {8500, {}}},
                          {wia_ips_max_vertical_size, {11700, {}}},
                          {wia_ips_contrast, {0, ValidValues::range(0, 255, 2)}}};
    manager.device->children = {{"Feeder", {}}, flatbed};
    manager.device->transfers = {pages(1)};
    request.dpi = 200;
    request.color = ColorMode::Gray;

    ASSERT_TRUE(run());
    EXPECT_EQ(manager.opened_as_wia2, std::vector<bool>{true});
    // An entry tells whether the write went to the root, then the item, the property and the
    // value. The order counts too: the resolution has to be settled before the extents are
    // computed from it. The item has no vertical position property, so no write for it appears.
    const std::vector<Written> expected = {
        {false, 1, wia_ipa_datatype, data_grayscale},
        {false, 1, wia_ips_xres, 150},
        {false, 1, wia_ips_yres, 150},
        {false, 1, wia_ips_xextent, 1240},
        {false, 1, wia_ips_xpos, 0},
        {false, 1, wia_ips_yextent, 1753},
        {false, 1, wia_ips_contrast, 126},
    };
    EXPECT_EQ(manager.device->written, expected);
    ASSERT_EQ(job.pages.size(), 1U);
    EXPECT_EQ(job.pages[0].dpi, 150U);
    EXPECT_EQ(job.alive_calls, 1);
}

// The bed is 8500 thousandths wide, 2550 pixels at 300 dpi, and the page 2480, so half of the
// remaining 70 pixels puts it at 35. A page as wide as the bed starts at 0.
TEST_F(Fixture, CentredOnTheFeeder) {
    manager.device->children = {{"Feeder",
                                 {{wia_ips_xextent, {}},
                                  {wia_ips_xpos, {}},
                                  {wia_ips_max_horizontal_size, {8500, {}}},
                                  {wia_ips_max_vertical_size, {14000, {}}}}}};
    with_feeder(handling_feed);
    request.paper = PaperSource::Feeder;
    request.alignment = Alignment::Center;
    manager.device->transfers = {pages(1)};
    ASSERT_TRUE(run());
    EXPECT_EQ(writes_of(wia_ips_xextent).at(0).value, 2480);
    EXPECT_EQ(writes_of(wia_ips_xpos).at(0).value, 35);

    request.page_size = {8500, 11000};
    // Without this, at(0) below would find the position written by the first run.
    manager.device->written.clear();
    manager.device->transfers = {pages(1)};
    ASSERT_TRUE(run());
    EXPECT_EQ(writes_of(wia_ips_xpos).at(0).value, 0);
}

// One WIA 2.0 transfer brings the whole stack, so the page count is written as 0 and a single
// transfer delivers three pages. A feeder transfer that succeeds without a page is still reported
// as no pages.
TEST_F(Fixture, Wia2FeederIsOneDownload) {
    manager.device->children = {{"Flatbed", {}},
                                {"Feeder", {{wia_dps_pages, {}}, {wia_dps_document_handling_select, {}}}}};
    with_feeder(handling_feed | handling_duplex);
    request.paper = PaperSource::Duplex;
    manager.device->transfers = {pages(3)};
    ASSERT_TRUE(run());
    EXPECT_EQ(job.pages.size(), 3U);
    EXPECT_EQ(manager.device->transfers_run, 1U);
    const std::vector<Written> expected = {{false, 1, wia_dps_pages, 0},
                                           {false, 1, wia_dps_document_handling_select, select_duplex}};
    EXPECT_EQ(manager.device->written, expected);

    manager.device->transfers = {pages(0)};
    EXPECT_EQ(run(), fail(ScanError::no_pages()));
}

// Opening through WIA 2.0 fails with the code that leads to the WIA 1.0 retry. There the page
// count is 1 and the settings go to the root. The end-of-media status on the third transfer does
// not stop the loop; the fourth, which has no script, finds the feeder empty. With pages already
// delivered that counts as success, and without any it is an error.
TEST_F(Fixture, Wia1FeederTakesASheetPerTransferUntilEmpty) {
    manager.open_wia2 = e_invalidarg;
    manager.device->children = {{"ignored", {}}};
    manager.device->root.properties[wia_dps_pages] = {};
    manager.device->root.properties[wia_dps_document_handling_select] = {};
    with_feeder(handling_feed);
    request.paper = PaperSource::Feeder;
    manager.device->transfers = {pages(1), pages(1), pages(1, wia_status_end_of_media)};
    ASSERT_TRUE(run());
    EXPECT_EQ(manager.opened_as_wia2, (std::vector<bool>{true, false}));
    EXPECT_EQ(job.pages.size(), 3U);
    EXPECT_EQ(manager.device->transfers_run, 4U);
    const std::vector<Written> expected = {{true, 0, wia_dps_pages, 1},
                                           {true, 0, wia_dps_document_handling_select, select_feeder}};
    EXPECT_EQ(manager.device->written, expected);

    // An empty feeder from the start.
    job.pages.clear();
    EXPECT_EQ(run(), fail(ScanError::no_pages()));
}

// Access denied is not taken as a rejection of WIA 2.0, so the manager is asked to open the device
// just once.
TEST_F(Fixture, Wia1IsTriedOnlyWhenWia2RejectedTheDeviceBeforeAnyPage) {
    manager.device->children = {{"Flatbed", {}}};
    manager.open_wia2 = e_accessdenied;
    EXPECT_EQ(run(), fail(ScanError::other("The scanner reported WIA error 0x80070005")));
    EXPECT_EQ(manager.opened_as_wia2, std::vector<bool>{true});

    // A transfer that delivered a page and then failed with E_INVALIDARG is not repeated.
    manager.open_wia2 = s_ok;
    manager.opened_as_wia2.clear();
    manager.device->transfers = {pages(1, e_invalidarg)};
    EXPECT_EQ(run(), fail(ScanError::other("The scanner reported WIA error 0x80070057")));
    EXPECT_EQ(manager.opened_as_wia2, std::vector<bool>{true});
    EXPECT_EQ(job.pages.size(), 1U);
}

// The page that arrived before the jam stays with the job, though the scan as a whole fails.
TEST_F(Fixture, ADeviceErrorMidPageEndsTheScanWithIt) {
    manager.device->children = {{"Feeder", {}}};
    with_feeder(handling_feed);
    request.paper = PaperSource::Feeder;
    manager.device->transfers = {pages(1, wia_error_paper_jam)};
    EXPECT_EQ(run(), fail(ScanError::device("paper jam")));
    EXPECT_EQ(job.pages.size(), 1U);
}

TEST_F(Fixture, APageThatCannotBeReadEndsTheScan) {
    manager.device->children = {{"Flatbed", {}}};
    // Three bytes are too short for a bitmap header, so the sink answers false, and the scan must
    // end with an error even though the transfer script itself names no failure.
    manager.device->transfers = {{[](WiaTransferSink& sink) { EXPECT_FALSE(sink.page_bytes({1, 2, 3})); }}};
    EXPECT_EQ(run(), fail(ScanError::other(std::string(interrupted_text))));
}

// The job turns cancelled while the second page is handed over, so the third scripted transfer
// must not start.
TEST_F(Fixture, CancelStopsTheFeeder) {
    manager.open_wia2 = e_invalidarg;
    manager.device->children = {{"", {}}};
    with_feeder(handling_feed);
    request.paper = PaperSource::Feeder;
    job.cancel_after_pages = 2;
    manager.device->transfers = {pages(1), pages(1), pages(1)};
    EXPECT_EQ(run(), fail(ScanError::cancelled()));
    EXPECT_EQ(job.pages.size(), 2U);
    EXPECT_EQ(manager.device->transfers_run, 2U);
}

// Three stages: no capability property at all, a property without the feeder bit, and a feeder
// that cannot do duplex. The last check shows that the scan gives up before any transfer is
// started.
TEST_F(Fixture, FeederChecks) {
    manager.device->children = {{"Feeder", {}}};
    request.paper = PaperSource::Feeder;
    EXPECT_EQ(run(), fail(ScanError::other(
                         "The scanner does not report whether it has a feeder or can scan both sides.")));
    with_feeder(0);
    EXPECT_EQ(run(), fail(ScanError::other("The selected scanner does not support using a feeder. If your "
                                           "scanner does have a feeder, try using a different driver.")));
    with_feeder(handling_feed);
    request.paper = PaperSource::Duplex;
    EXPECT_EQ(run(), fail(ScanError::other("The selected scanner does not support using duplex. If your "
                                           "scanner is supposed to support duplex, try using a different "
                                           "driver.")));
    EXPECT_EQ(manager.device->transfers_run, 0U);
}

TEST_F(Fixture, NothingToScanFrom) {
    EXPECT_EQ(run(), fail(ScanError::other("The scanner offers nothing to scan from.")));
}

// A flatbed runs one transfer per pass, so two passes use both scripts. For 190 dpi the list
// offers 200, but the device refuses that write and the scan carries on.
TEST_F(Fixture, FlatbedPassesAndARefusedResolutionWrite) {
    const ValidValues resolutions = ValidValues::list({100, 200});
    manager.device->children = {
        {"Flatbed", {{wia_ips_xres, {100, resolutions}}, {wia_ips_yres, {100, resolutions}}}}};
    manager.device->refused_writes = {wia_ips_xres};
    request.passes = 2;
    request.dpi = 190;
    manager.device->transfers = {pages(1), pages(1)};
    ASSERT_TRUE(run());
    ASSERT_EQ(job.pages.size(), 2U);
    // The list value was refused, so the requested resolution stands for the pages.
    EXPECT_EQ(job.pages[0].dpi, 190U);
}

}  // namespace
}  // namespace zorvi::scan::wia

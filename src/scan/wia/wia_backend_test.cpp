/*
 * Runs the real WiaBackend, with its own thread and channels, against a fake manager and device.
 * Each test sets up the fake's state, calls the backend from the test thread and checks what came
 * back or what the fake recorded. The fake is shared with the COM thread without a lock, so it is
 * to be changed just while no job is using it. Transfers that could run for long count their
 * pages, which shows whether a stop reached them.
 */
#include "scan/wia/wia_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "scan/wia/fake_wia_device.h"
#include "scan/wia/wia_errors.h"

namespace zorvi::scan::wia {
namespace {

using testing::FakeManager;
using testing::FakeTransfer;
using Bytes = std::vector<std::uint8_t>;

// Shares ownership of the manager, so the test can still look at it after the COM thread has
// destroyed the apartment.
class FakeApartment final : public WiaApartment {
  public:
    explicit FakeApartment(std::shared_ptr<FakeManager> manager) : manager_(std::move(manager)) {}
    WiaManager& manager() override { return *manager_; }

  private:
    std::shared_ptr<FakeManager> manager_;
};

// Records pages and can refuse or cancel from a given count on; 0 turns either off. The backend
// calls it on the thread that called scan, so its fields need no lock.
class RecordingProgress final : public ScanProgress {
  public:
    Result<void, ScanError> page(ScannedPage page) override {
        // Stored before the refusal is decided, so a refused page counts: refuse_from = 1 leaves
        // one page in the list.
        pages.push_back(std::move(page));
        if (refuse_from != 0 && pages.size() >= refuse_from) {
            return fail(ScanError::other("The disk is full."));
        }
        return {};
    }
    void alive() override { ++alive_calls; }
    bool is_cancelled() override { return cancel_after != 0 && pages.size() >= cancel_after; }

    std::vector<ScannedPage> pages;
    std::size_t refuse_from = 0;
    std::size_t cancel_after = 0;
    int alive_calls = 0;
};

// A bitmap of one 24-bit pixel without a file header: 40 bytes of header, then a row of 3 bytes
// padded to 4, which makes 44. The pixel is stored as blue 1, green 2, red 3, so it decodes to 3,
// 2, 1.
Bytes small_page() {
    Bytes dib(44, 0);
    dib[0] = 40;
    dib[4] = 1;
    dib[8] = 1;
    dib[14] = 24;
    dib[40] = 1;
    dib[41] = 2;
    dib[42] = 3;
    return dib;
}

// A feeder transfer that goes on sending pages until the sink says stop, at most `limit`.
FakeTransfer endless_feeder(int limit, std::atomic<int>& sent) {
    // Holds sent by reference, so the counter must outlive the scan. It is atomic because the COM
    // thread raises it.
    return {[limit, &sent](WiaTransferSink& sink) {
        for (int i = 0; i < limit; ++i) {
            ++sent;
            if (!sink.page_bytes(small_page())) {
                return;
            }
            // Gives the calling thread time to answer. A limit of 1000 pages lasts at least 5
            // seconds, ample for a stop to arrive first.
            std::this_thread::sleep_for(5ms);
        }
    }};
}

// The backend is declared after the manager and so is destroyed first, which joins the COM thread
// before the fixture lets go of the fake.
struct BackendTest : ::testing::Test {
    std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>();
    std::unique_ptr<WiaBackend> backend;
    ScanRequest request;

    BackendTest() {
        backend = std::make_unique<WiaBackend>([m = manager] { return std::make_unique<FakeApartment>(m); });
        request.device = {"dev", "Desk Scanner", BackendKind::Wia};
        request.page_size = {8500, 11000};
        request.dpi = 300;
        request.paper = PaperSource::Feeder;
        manager->device->children = {{"Feeder", {}}};
        // The feeder bit tells the scan logic that this device can take the Feeder paper source
        // requested above.
        manager->device->root.properties[wia_dps_document_handling_capabilities] = {handling_feed, {}};
    }
};

TEST_F(BackendTest, ListsInTheManagersOrder) {
    // The ids are out of alphabetical order, so a backend that sorted them would fail.
    manager->devices = {{"b", "Second"}, {"a", "no friendly name"}};
    const auto devices = backend->list();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2U);
    EXPECT_EQ((*devices)[0].id, "b");
    EXPECT_EQ((*devices)[1].name, "Unknown Scanner");
    EXPECT_EQ((*devices)[1].kind, BackendKind::Wia);

    manager->list_result = wia_s_no_device_available;
    EXPECT_EQ(backend->list(), fail(ScanError::not_found("WIA")));
}

TEST_F(BackendTest, PagesReachTheCallerInOrder) {
    std::atomic<int> sent = 0;
    manager->device->transfers = {endless_feeder(3, sent)};
    RecordingProgress progress;
    ASSERT_TRUE(backend->scan(request, progress));
    EXPECT_EQ(progress.pages.size(), 3U);
    EXPECT_EQ(progress.pages[0].pixels.bytes, (Bytes{3, 2, 1}));
}

TEST_F(BackendTest, CancelReachesTheTransfer) {
    std::atomic<int> sent = 0;
    manager->device->transfers = {endless_feeder(1000, sent)};
    RecordingProgress progress;
    progress.cancel_after = 2;
    EXPECT_EQ(backend->scan(request, progress), fail(ScanError::cancelled()));
    // No exact count can be expected: more pages may be sent between the second one's arrival and
    // the moment the transfer sees the flag.
    EXPECT_LT(sent.load(), 1000);
}

TEST_F(BackendTest, ARefusedPageEndsTheScanWithTheRefusal) {
    std::atomic<int> sent = 0;
    manager->device->transfers = {endless_feeder(1000, sent)};
    RecordingProgress progress;
    progress.refuse_from = 1;
    EXPECT_EQ(backend->scan(request, progress), fail(ScanError::other("The disk is full.")));
    EXPECT_EQ(progress.pages.size(), 1U);
    EXPECT_LT(sent.load(), 1000);
}

TEST_F(BackendTest, ZeroDpiIsRefusedBeforeAnyWiaWork) {
    request.dpi = 0;
    RecordingProgress progress;
    EXPECT_EQ(backend->scan(request, progress),
              fail(ScanError::other("The resolution must be more than 0 dpi.")));
    // The fake notes each attempt to open a device, so an empty list shows that none was made.
    EXPECT_TRUE(manager->opened_as_wia2.empty());
}

TEST_F(BackendTest, JobsRunOnTheComThreadOneAfterAnother) {
    std::atomic<int> order = 0;
    std::thread::id com_thread;
    ASSERT_TRUE(backend->run_on_com_thread([&](WiaManager&) {
        // Keeps the first job running while list queues the second, so an order of 1 afterwards
        // shows that list waited its turn.
        std::this_thread::sleep_for(20ms);
        com_thread = std::this_thread::get_id();
        order = 1;
    }));
    const auto devices = backend->list();
    EXPECT_EQ(order.load(), 1);
    // com_thread can be a plain variable because it is read after list has its answer, which comes
    // from a later job on the same thread.
    EXPECT_NE(com_thread, std::this_thread::get_id());
    // A job that throws leaves the thread running for the next.
    ASSERT_TRUE(backend->run_on_com_thread([](WiaManager&) { throw std::runtime_error("driver fault"); }));
    EXPECT_TRUE(backend->list());
    // Dropping the backend lets a queued job run first.
    std::atomic<bool> ran = false;
    ASSERT_TRUE(backend->run_on_com_thread([&](WiaManager&) { ran = true; }));
    // The destructor joins the thread, so the job has finished with ran before it is read.
    backend.reset();
    EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace zorvi::scan::wia

// The "scanner" channel end to end against scripted backends: the actions, partial scans, cancellation,
// the inactivity limit, discovery and the file actions, with real page files in a scratch folder.
#include "integrations/scanner/scanner_module.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/base64.h"
#include "imaging/test_pages.h"
#include "integrations/router.h"
#include "os/file_system.h"
#include "os/file_time.h"
#include "peers/thread_name.h"
#include "scan/scanner_registry.h"

namespace zorvi::integrations::scanner {
namespace {

using namespace std::chrono_literals;
using scan::ScanError;
using Pass = std::function<Result<void, ScanError>(const scan::ScanRequest&, scan::ScanProgress&)>;

// Each page of a pass is a few pixels wider than the one before, so that a page file shows which page
// it holds.
std::uint32_t page_width(int index) {
    // Page 0 is 200 pixels wide, page 1 is 208 and page 11 is 288, so no two pages of one pass
    // share a width.
    return 200 + 8 * static_cast<std::uint32_t>(index);
}

scan::ScannedPage text_page(int index = 0) {
    const auto r = imaging::testing::text_page(page_width(index), 280, 0, 25);
    return scan::ScannedPage{scan::PagePixels{scan::PagePixels::Tag::Gray, r.data}, r.width, r.height, 25};
}

// A pass that hands over count pages and then ends with the error in then, or successfully without
// one. pages(0, error) fails before any page. The lambda copies both arguments because the backend
// keeps and runs it long after this call has returned.
Pass pages(int count, const std::optional<ScanError>& then = std::nullopt) {
    return [count, then](const scan::ScanRequest&, scan::ScanProgress& progress) -> Result<void, ScanError> {
        for (int i = 0; i < count; ++i) {
            // A refused page ends the pass at once with the refusal as its result, so the
            // remaining pages and then are not reached.
            if (auto r = progress.page(text_page(i)); !r) {
                return r;
            }
        }
        if (then) {
            return fail(*then);
        }
        return {};
    };
}

// The widths of the images in a scan's page files, in the order the reply lists them, which tell the pages
// they hold.
std::vector<std::uint32_t> page_widths(const Json& files) {
    std::vector<std::uint32_t> widths;
    for (const Json& file : files) {
        // Works on the raw bytes of a PDF page file, so it relies on the image dictionary being
        // written as plain text with its keys in exactly this order. Only the first image of a
        // file counts, and PNG or JPEG files have no such key; the tests that use this ask for pdf
        // output.
        const auto bytes = os::read_file(file["filePath"].get<std::string>());
        const std::string key = "/Subtype /Image /Width ";
        const std::size_t at = bytes ? bytes->find(key) : std::string::npos;
        // An unreadable file and a file without the key both give 0, which no page has as its
        // width, so the comparison fails instead of the test crashing. Eight characters are
        // enough: stoul stops at the first one that is not a digit.
        widths.push_back(at == std::string::npos
                             ? 0
                             : static_cast<std::uint32_t>(std::stoul(bytes->substr(at + key.size(), 8))));
    }
    return widths;
}

// Waits for the cancel flag like a real driver, answering Cancelled once it is set.
Pass until_cancelled(bool honour = true) {
    // With honour the flag is looked at every 5 ms for at least 2 s (400 rounds); without it the
    // pass sleeps through 40 rounds, at least 200 ms, and never looks. Both loops are bounded, so
    // a cancel that does not arrive fails a test rather than hanging it.
    return [honour](const scan::ScanRequest&, scan::ScanProgress& progress) -> Result<void, ScanError> {
        for (int i = 0; i < (honour ? 400 : 40); ++i) {
            if (honour && progress.is_cancelled()) {
                return fail(ScanError::cancelled());
            }
            std::this_thread::sleep_for(5ms);
        }
        return fail(ScanError::cancelled());
    };
}

// Plays one scripted pass per scan request and records each request. The fixture gives the same
// object to all three backend kinds, so the requests and the position in the script are shared
// between them. The script must hold at least one pass.
class ScriptedBackend final : public scan::ScanBackend {
  public:
    ScriptedBackend(std::vector<scan::Device> devices, std::vector<Pass> passes)
        : devices_(std::move(devices)), passes_(std::move(passes)) {}

    Result<std::vector<scan::Device>, ScanError> list() override {
        // The delay makes a listing outlast list_timeout; it is set by a test between two calls.
        if (list_delay.count() > 0) {
            std::this_thread::sleep_for(list_delay);
        }
        return devices_;
    }
    Result<void, ScanError> scan(const scan::ScanRequest& request, scan::ScanProgress& progress) override {
        std::size_t pass;
        {
            // The lock covers only the record and the choice of the pass. Holding it while the
            // pass runs would block request_count until the scan was over, and a test asks for it
            // in the middle of one.
            std::lock_guard lock(mutex_);
            requests.push_back(request);
            // The last pass repeats once the script is used up: with three passes the requests 1
            // to 5 get the indices 0, 1, 2, 2, 2. A script of one pass therefore serves any number
            // of scans.
            pass = std::min(requests.size() - 1, passes_.size() - 1);
        }
        return passes_[pass](request, progress);
    }

    // For a test that watches a scan running on another thread. The tests read requests directly
    // only after the scan call has returned.
    std::size_t request_count() {
        std::lock_guard lock(mutex_);
        return requests.size();
    }

    std::chrono::milliseconds list_delay{0};
    std::mutex mutex_;
    std::vector<scan::ScanRequest> requests;

  private:
    std::vector<scan::Device> devices_;
    std::vector<Pass> passes_;
};

// Builds a module over scripted backends and a scratch folder. A test first sets scan_timeout or
// stop_grace and then calls use, because use copies both into the configuration; a later change
// needs another use. Each use replaces backend, registry and module, while the scratch folder, the
// log and escl_builds carry on.
class ScannerTest : public ::testing::Test {
  protected:
    void use(std::vector<Pass> passes,
             std::vector<scan::Device> devices = {{"wia-1", "Office Flatbed 400", scan::BackendKind::Wia}}) {
        backend = std::make_shared<ScriptedBackend>(std::move(devices), std::move(passes));
        // The first two builders share ownership of the backend through this local copy, as a
        // member cannot be captured by itself. The third reads the member when it runs, and counts
        // its runs so that a test can tell whether the network backend was built at all.
        auto b = backend;
        registry = std::make_shared<scan::ScannerRegistry>(
            std::array<scan::BackendBuilder, 3>{[b] { return b; }, [b] { return b; },
                                                [this] {
                                                    ++escl_builds;
                                                    return backend;
                                                }});
        ScannerConfig config;
        // Appending an empty component gives the path its trailing separator, which temp_folder
        // must have.
        config.temp_folder = (scratch.path() / "").string();  // with the native separator at its end
        config.scan_timeout = scan_timeout;
        // Short enough for a test to wait out, and half of the 600 ms delay that the discovery
        // test sets.
        config.list_timeout = 300ms;
        config.stop_grace = stop_grace;
        config.service = registry;
        config.log = [this](const std::string& line) {
            // Some tests run a scan on a second thread while the test's own thread cancels or
            // sweeps, so lines may arrive from both at once.
            std::lock_guard lock(log_mutex);
            log.push_back(line);
        };
        config.clock = std::make_shared<os::SystemClock>();
        module = ScannerModule::create(std::move(config));
    }

    // Sends one action as the page does: a single argument that is itself a list, with the
    // action's name first and its parameter second. A result that is not a reply object fails the
    // test and gives an empty Json, so that the checks after it can still run.
    Json call(const Json& list) {
        const HandlerResult r = module->handle_scanner_action({list});
        EXPECT_TRUE(r.is_value());
        return r.is_value() ? r.json() : Json();
    }

    bool logged(const std::string& line) {
        std::lock_guard lock(log_mutex);
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    std::vector<std::string> scan_folder() const {
        std::vector<std::string> names;
        // A folder that does not exist yet makes the iteration end at once through the error code
        // instead of throwing. An empty answer thus means either no folder or no files in it.
        std::error_code ignored;
        for (const auto& e : std::filesystem::directory_iterator(scratch.path() / "zorvi-scans", ignored)) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }

    imaging::testing::ScratchFolder scratch;
    std::chrono::milliseconds scan_timeout{5000};
    std::chrono::milliseconds stop_grace{1000};
    std::shared_ptr<ScriptedBackend> backend;
    std::shared_ptr<scan::ScannerRegistry> registry;
    std::shared_ptr<ScannerModule> module;
    std::atomic<int> escl_builds{0};
    std::mutex log_mutex;
    std::vector<std::string> log;
};

TEST_F(ScannerTest, ReadsItsArgumentListAsJavaScriptDoes) {
    use({pages(1)});
    // Only an argument that cannot be iterated is an error of the channel itself. Everything after
    // this gets a normal reply object, even when the action is unknown.
    EXPECT_EQ(module->handle_scanner_action({}), HandlerResult::error("args is not iterable"));
    EXPECT_EQ(module->handle_scanner_action({Json(5)}), HandlerResult::error("args is not iterable"));
    // The action is the first element of whatever the argument iterates over: an empty list has
    // none, hence "undefined", and a bare string yields its first character, hence "c" for
    // "cancelScan". An action that is not a string is turned into text; a nested list is joined by
    // commas with null as an empty part.
    const std::pair<Json, const char*> unknown[] = {{Json::array(), "undefined"},
                                                    {"cancelScan", "c"},
                                                    {Json::array({Json::array({1, nullptr, 2.5})}), "1,,2.5"},
                                                    {Json::array({Json::object()}), "[object Object]"},
                                                    {Json::array({1e21}), "1000000000000000000000"},
                                                    {Json::array({2}), "2"}};
    for (const auto& [list, text] : unknown) {
        EXPECT_EQ(call(list), (Json{{"success", false},
                                    {"message", "Unknown action"},
                                    {"data", nullptr},
                                    {"error", std::string("Unknown scanner action: ") + text}}));
    }
    const Json caps = call({"getCapabilities", {{"deviceId", 7}}});
    EXPECT_EQ(caps["message"], "Capabilities retrieved (defaults)");
    EXPECT_EQ(caps["data"].begin().key(), "deviceId");
    // A string is a value without a deviceId, so the key is left out of the reply. Only a missing
    // or null parameter fails, as the next two calls show, each with the name of what was read in
    // its text.
    EXPECT_FALSE(call({"getCapabilities", "text"})["data"].contains("deviceId"));
    EXPECT_EQ(call({"getCapabilities"})["error"], "Cannot read properties of undefined (reading 'deviceId')");
    EXPECT_EQ(call({"getCapabilities", nullptr})["message"],
              "Cannot read properties of null (reading 'deviceId')");
    EXPECT_TRUE(logged("Cannot read properties of null (reading 'deviceId')"));
    // The platform is the default of ScannerConfig, which use leaves alone; it does not depend on
    // the system that runs the test.
    EXPECT_EQ(call({"isScannerAvailable"})["data"], (Json{{"available", true}, {"platform", "win32"}}));
}

TEST_F(ScannerTest, AScanAnswersWithItsPageFiles) {
    use({pages(1)});
    // The part after "wia:" is matched against the device's name, not its id: "office" finds
    // "Office Flatbed 400" without regard to case.
    const Json reply = call({"scan", {{"deviceId", "wia:office"}, {"options", {{"outputFormat", "pdf"}}}}});
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["message"], "Scanned 1 page(s)");
    const Json& data = reply["data"];
    std::vector<std::string> keys;
    for (auto it = data.begin(); it != data.end(); ++it) {
        keys.push_back(it.key());
    }
    // Compared as a list, so the order of the keys counts as well as their presence. A complete
    // scan has no incompleteReason.
    EXPECT_EQ(keys, (std::vector<std::string>{"files", "pageCount", "scannedPageCount", "deviceId",
                                              "timestamp", "outputFormat"}));
    ASSERT_EQ(data["files"].size(), 1u);
    EXPECT_EQ(data["files"][0]["pageNumber"], 1);
    EXPECT_EQ(data["files"][0]["format"], "pdf");
    const std::string path = data["files"][0]["filePath"];
    // The outside check of the PDF runs only where the tools are installed; elsewhere the test
    // goes on without it.
    if (imaging::testing::image_judges_available()) {
        const auto check = imaging::testing::run_tool("qpdf --check " + path);
        EXPECT_EQ(check.exit_code, 0) << check.output;
    }
    // "scan" reads from the flatbed and aligns to the origin. The next test checks the
    // counterpart: "scanBatch" takes the feeder and aligns to the center.
    EXPECT_EQ(backend->requests.front().paper, scan::PaperSource::Flatbed);
    EXPECT_EQ(backend->requests.front().alignment, scan::Alignment::Origin);

    const Json read = call({"readScannedFile", {{"filePath", path}}});
    ASSERT_EQ(read["success"], true) << read;
    const std::string url = read["data"]["dataUrl"];
    EXPECT_TRUE(url.starts_with("data:application/pdf;base64,JVBERi0xLjQK"));
    // The files list of the reply goes back unchanged, which is how a page can release its scan.
    // The empty folder afterwards shows that the scan left nothing beyond the files it listed.
    const Json cleaned = call({"cleanupScanFiles", {{"files", data["files"]}}});
    EXPECT_EQ(cleaned["message"], "Files cleaned up");
    EXPECT_TRUE(scan_folder().empty());
    // A scan that has answered is no longer the current one, so there is nothing left to cancel.
    EXPECT_EQ(call({"cancelScan"})["message"], "No active scan to cancel");
}

TEST_F(ScannerTest, AFeederScanKeepsEveryPageUnlessThePageAsksForFewer) {
    // Running out of paper is the normal end of a feeder scan: the pass fails with no_pages, yet
    // the twelve pages make a success.
    use({pages(12, ScanError::no_pages())});
    const Json all =
        call({"scanBatch", {{"deviceId", "wia:Office Flatbed 400"}, {"options", {{"outputFormat", "pdf"}}}}});
    ASSERT_EQ(all["success"], true) << all;
    EXPECT_EQ(all["data"]["pageCount"], 12);
    // Every page comes back once, in the order it was fed, page 10 after page 9.
    std::vector<std::uint32_t> fed;
    for (int i = 0; i < 12; ++i) {
        fed.push_back(page_width(i));
        EXPECT_EQ(all["data"]["files"][i]["pageNumber"], i + 1);
    }
    EXPECT_EQ(page_widths(all["data"]["files"]), fed);
    EXPECT_EQ(backend->requests.back().paper, scan::PaperSource::Feeder);
    EXPECT_EQ(backend->requests.back().alignment, scan::Alignment::Center);

    struct Case {
        Json count;
        int kept;
    };
    // A fraction is cut, so 2.9 keeps 2 pages. Zero, a negative number and a text set no limit,
    // and 15 is more than was fed, so all of these keep 12.
    for (const Case& c :
         {Case{2, 2}, Case{2.9, 2}, Case{-1, 12}, Case{"many", 12}, Case{0, 12}, Case{15, 12}}) {
        const Json reply = call({"scanBatch",
                                 {{"deviceId", "wia:Office Flatbed 400"},
                                  {"options", {{"pageCount", c.count}, {"outputFormat", "pdf"}}}}});
        ASSERT_EQ(reply["success"], true) << reply;
        EXPECT_EQ(reply["data"]["pageCount"], c.kept) << c.count;
        // The limit is applied to the reply and not to the feeder: all twelve sheets are scanned,
        // scannedPageCount and the message say so, and only the first ones are returned.
        EXPECT_EQ(reply["data"]["scannedPageCount"], 12) << c.count;
        EXPECT_EQ(reply["message"], "Scanned 12 page(s)");
        EXPECT_EQ(page_widths(reply["data"]["files"]), std::vector(fed.begin(), fed.begin() + c.kept))
            << c.count;
    }
}

TEST_F(ScannerTest, PartialScansReportWhatStoppedThem) {
    // A flatbed scan of three pages takes one pass per page. The first two passes give a page each
    // and the third finds none, so the reply is a success with two pages and the reason for the
    // missing one.
    use({pages(1), pages(1), pages(0, ScanError::no_pages())});
    const Json reply = call({"scan", {{"deviceId", "wia:office"}, {"options", {{"pageCount", 3}}}}});
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["data"]["pageCount"], 2);
    EXPECT_EQ(reply["data"]["incompleteReason"], "No pages are in the feeder.");
    EXPECT_TRUE(logged("[Scanner] Scanner stopped early, but 2 page(s) were captured; returning them"));

    // The same request without a single captured page has nothing to deliver, so the reason that
    // would have been an incompleteReason makes the whole scan fail.
    use({pages(0, ScanError::busy())});
    const Json busy = call({"scan", {{"deviceId", "wia:office"}, {"options", {{"pageCount", 3}}}}});
    EXPECT_EQ(busy, (Json{{"success", false},
                          {"message", "Scan failed"},
                          {"data", nullptr},
                          {"error",
                           "The selected scanner is busy. The selected scanner is busy. No scanned "
                           "pages to export."}}));

    use({pages(1)});
    // An unknown prefix before the colon and an unknown name after it are told apart: the first is
    // a driver error, the second a device that was not found.
    EXPECT_EQ(call({"scan", {{"deviceId", "sane:office"}}})["error"],
              "The selected driver is not supported on this system.");
    EXPECT_EQ(call({"scan", {{"deviceId", "wia:nobody"}}})["error"],
              "The selected scanner could not be found.");
}

TEST_F(ScannerTest, AnExactDeviceNameWinsOverAContainedOne) {
    // The longer name comes first in the list, so taking the first name that contains the text
    // would pick "a". The exact name picks "b", the earlier of two equal ones; "office" is exact
    // for none and contained in all, so list order decides for "a".
    use({pages(1)}, {{"a", "Office Flatbed 400 Pro", scan::BackendKind::Wia},
                     {"b", "Office Flatbed 400", scan::BackendKind::Wia},
                     {"c", "Office Flatbed 400", scan::BackendKind::Wia}});
    ASSERT_EQ(call({"scan", {{"deviceId", "wia:Office Flatbed 400"}}})["success"], true);
    EXPECT_EQ(backend->requests.back().device.id, "b");
    ASSERT_EQ(call({"scan", {{"deviceId", "wia:office"}}})["success"], true);
    EXPECT_EQ(backend->requests.back().device.id, "a");
}

// A backend that gives up on its own ends the scan; the pages it gave are delivered with the reason.
TEST_F(ScannerTest, ABackendThatCancelsByItselfEndsThePasses) {
    use({pages(1, ScanError::cancelled())});
    const Json reply = call({"scan", {{"deviceId", "wia:office"}, {"options", {{"pageCount", 3}}}}});
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["data"]["incompleteReason"], "The scan was cancelled.");
    // Two more pages were asked for, but no second pass is started after a cancelled one.
    EXPECT_EQ(backend->requests.size(), 1u);
}

TEST_F(ScannerTest, CancellingAScanRemovesItsFiles) {
    // The feeder hands over one page and then waits for more paper until it is cancelled.
    use({[](const scan::ScanRequest& request, scan::ScanProgress& progress) {
        EXPECT_TRUE(pages(1)(request, progress));
        return until_cancelled()(request, progress);
    }});
    Json scan_reply;
    // The scan call blocks until the scan is over, so it needs a thread of its own for the cancel
    // to meet it halfway.
    std::thread scan([&] {
        scan_reply =
            call({"scanBatch", {{"deviceId", "wia:office"}, {"options", {{"outputFormat", "png"}}}}});
    });
    // The first file in the folder shows that the scan has begun to store its page, so the cancel
    // has something to remove.
    while (scan_folder().empty()) {
        std::this_thread::sleep_for(5ms);
    }
    // This call waits for the job to end, for up to stop_grace, and only then reports success. The
    // scan's own reply is read after the join, because the other thread writes it.
    const Json cancel = call({"cancelScan"});
    scan.join();
    EXPECT_EQ(cancel,
              (Json{{"success", true}, {"message", "Scan cancelled"}, {"data", {{"cancelled", true}}}}));
    // The scan that was cancelled answers too, with success false. Its extra "cancelled" key lets
    // the page tell a cancel by the user from a failure.
    EXPECT_EQ(scan_reply, (Json{{"success", false},
                                {"message", "Scan cancelled"},
                                {"data", nullptr},
                                {"error", "The scan was cancelled by the user"},
                                {"cancelled", true}}));
    EXPECT_TRUE(scan_folder().empty());
    EXPECT_TRUE(logged("[Scanner] Scan cancelled by user"));
}

TEST_F(ScannerTest, ADriverThatIgnoresTheCancelKeepsItsScan) {
    // The stop waits 50 ms while the pass runs for at least 200 ms without looking at the flag, so
    // the stop gives up first. It must be set before use, which copies it.
    stop_grace = 50ms;
    use({until_cancelled(false)});
    Json scan_reply;
    std::thread scan([&] { scan_reply = call({"scan", {{"deviceId", "wia:office"}}}); });
    // This pass never writes a page, so the recorded request is the sign that the driver is at
    // work, not a file in the folder.
    while (backend->request_count() == 0) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(call({"cancelScan"})["error"], "The scan process did not stop");
    scan.join();
    // The pass that ended after the stop gave up is not taken for a finished scan.
    EXPECT_EQ(scan_reply["message"], "Scan failed") << scan_reply;
    // The cancel was reported as failed, so the scan does not answer as cancelled by the user. The
    // driver's own Cancelled is treated like any other reason that stopped a scan with no pages.
    EXPECT_EQ(scan_reply["error"], "The scan was cancelled. No scanned pages to export.");
    EXPECT_TRUE(logged("[Scanner] The scanner driver did not end the scan after it was stopped"));
}

TEST_F(ScannerTest, ASilentScannerIsStoppedAfterTheInactivityLimit) {
    scan_timeout = 100ms;
    // The pass gives no page and no sign of life, so the limit runs out after 100 ms. It then ends
    // because it honours the flag, and the reply names the time limit and not a cancel.
    use({until_cancelled()});
    const Json reply = call({"scan", {{"deviceId", "wia:office"}}});
    EXPECT_EQ(reply, (Json{{"success", false},
                           {"message", "Scan operation failed"},
                           {"data", nullptr},
                           {"error", "Scanner operation timed out after 100ms without a response"}}));
    EXPECT_TRUE(scan_folder().empty());

    // A backend that keeps saying it is alive may take longer than the limit. The limit is wider here so
    // that a loaded machine's pause between two signs of life does not pass it.
    scan_timeout = 250ms;
    // Sixty rounds of 10 ms take at least 600 ms, more than twice the limit. The scan succeeds
    // only because each call of alive starts the limit anew; measured from the start of the scan,
    // it would be stopped before its page.
    use({[](const scan::ScanRequest&, scan::ScanProgress& progress) -> Result<void, ScanError> {
        for (int i = 0; i < 60; ++i) {
            std::this_thread::sleep_for(10ms);
            progress.alive();
        }
        return progress.page(text_page());
    }});
    EXPECT_EQ(call({"scan", {{"deviceId", "wia:office"}}})["success"], true);
}

TEST_F(ScannerTest, DiscoveryListsEveryKindWithinItsLimit) {
    // Names are trimmed, and the second one, a byte order mark between blanks, is then empty and
    // drops out. One device remains for each kind of backend, so two kinds give two entries.
    use({pages(1)},
        {{"1", "  Desk  ", scan::BackendKind::Wia}, {"2", " \xEF\xBB\xBF ", scan::BackendKind::Wia}});
    const Json local = call({"discoverScanners", false});
    EXPECT_EQ(local["message"], "Found 2 scanner(s)");
    EXPECT_EQ(local["data"][0], (Json{{"id", "wia:Desk"}, {"name", "Desk"}, {"driver", "wia"}}));
    EXPECT_EQ(local["data"][1]["id"], "twain:Desk");
    // With false the network is not searched, and the eSCL backend is not even built. A missing
    // parameter counts as true, which adds the third entry and builds it once.
    EXPECT_EQ(escl_builds, 0);
    EXPECT_EQ(call({"discoverScanners"})["data"].size(), 3u);
    EXPECT_EQ(escl_builds, 1);

    backend->list_delay = 600ms;
    // The number 0 counts as false here. Each listing is given up after 300 ms and logged, and the
    // reply is still a list, only an empty one.
    const Json slow = call({"discoverScanners", 0});
    EXPECT_EQ(slow["message"], "Found 0 scanner(s)");
    EXPECT_TRUE(logged(
        "[Scanner] Failed to query wia devices: Scanner operation timed out after 300ms without a response"));
}

TEST_F(ScannerTest, FileActionsStayInsideTheScanFolder) {
    use({pages(1)});
    const auto folder = scratch.path() / "zorvi-scans";
    std::filesystem::create_directories(folder);
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    (void)scratch.write("zorvi-scans/page.JPG", bytes);
    (void)scratch.write("outside.jpg", bytes);
    const std::string inside = (folder / "page.JPG").string();
    const std::string outside = (scratch.path() / "outside.jpg").string();
    // The type follows the extension without regard to case, so "page.JPG" is image/jpeg.
    EXPECT_EQ(call({"readScannedFile", {{"filePath", inside}}})["data"]["dataUrl"],
              "data:image/jpeg;base64,AQID");
    // Three ways out of the folder: a file beside it, a climb through "..", and a sibling whose
    // name merely begins with the folder's. The last would pass a plain comparison of prefixes.
    for (const std::string& path :
         {outside, folder.string() + "/../outside.jpg", folder.string() + "-old/x.jpg"}) {
        EXPECT_EQ(call({"readScannedFile", {{"filePath", path}}})["message"], "Invalid file path") << path;
    }
    // A missing file inside the folder passes the path check and gets an error of its own, which
    // repeats the path as the page wrote it.
    EXPECT_EQ(call({"readScannedFile", {{"filePath", folder.string() + "/gone.pdf"}}})["error"],
              "File does not exist: " + folder.string() + "/gone.pdf");
    EXPECT_EQ(call({"readScannedFile", {{"filePath", 5}}})["error"],
              "The \"paths[0]\" argument must be of type string. Received type number (5)");

    // Only the last item can be removed. The others are a path outside the folder, an object
    // without a path and a plain text; they come back unchanged and in their order as
    // remainingFiles, and they do not keep the valid one from being removed.
    const Json items = Json::array({{{"filePath", outside}}, Json::object(), "text", {{"filePath", inside}}});
    const Json cleaned = call({"cleanupScanFiles", {{"files", items}}});
    EXPECT_EQ(cleaned["message"], "Cleaned up all but 3 file(s)");
    EXPECT_EQ(cleaned["data"]["remainingFiles"], Json::array({items[0], items[1], items[2]}));
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists(inside));
    EXPECT_EQ(call({"cleanupScanFiles"})["message"], "Files cleaned up");

    // The file removed is the one that was checked, however the page spelt its path.
    (void)scratch.write("zorvi-scans/page.pdf", bytes);
    // The folder "none" does not exist, so a system that follows the path step by step may not
    // find the file. The removal has to use the resolved path, "page.pdf" directly in the scan
    // folder.
    const std::string roundabout = (folder / "none" / ".." / "page.pdf").string();
    EXPECT_EQ(call({"cleanupScanFiles", {{"files", {{{"filePath", roundabout}}}}}})["message"],
              "Files cleaned up");
    EXPECT_FALSE(std::filesystem::exists(folder / "page.pdf"));
}

TEST_F(ScannerTest, TheOrphanSweepSparesTheFilesOfARunningScan) {
    // The feeder hands over one page and then waits until the test lets it end.
    std::atomic<bool> release{false};
    use({[&](const scan::ScanRequest& request, scan::ScanProgress& progress) {
        EXPECT_TRUE(pages(1)(request, progress));
        while (!release) {
            // Keeps the inactivity limit from ending the scan while the test prepares and runs the
            // sweep.
            progress.alive();
            std::this_thread::sleep_for(5ms);
        }
        return Result<void, ScanError>{};
    }});
    Json scan_reply;
    std::thread scan([&] {
        scan_reply =
            call({"scanBatch",
                  {{"deviceId", "wia:office"}, {"options", {{"outputFormat", "png"}, {"pageCount", 1}}}}});
    });
    // The name of the first page file of the running scan, or nothing until one is written; other
    // entries in the folder are passed over.
    const auto page_file = [&]() -> std::optional<std::string> {
        for (const std::string& name : scan_folder()) {
            if (name.starts_with("scan_")) {
                return name;
            }
        }
        return std::nullopt;
    };
    while (!page_file()) {
        std::this_thread::sleep_for(5ms);
    }
    // A long feeder scan: its first page was written more than an hour ago.
    const auto first = scratch.path() / "zorvi-scans" / *page_file();
    ASSERT_TRUE(os::set_write_time(first, os::file_time_from(std::chrono::system_clock::now() - 2h)));
    // The sweep runs on the test's thread while the pass still waits. By its age the file would be
    // removed, so only the running session protects it. The results are judged after the join,
    // when the scan has delivered its page.
    const Json swept = call({"cleanupOrphanedFiles"});
    release = true;
    scan.join();
    EXPECT_EQ(swept["data"]["deletedCount"], 0) << swept;
    EXPECT_TRUE(std::filesystem::exists(first));
    ASSERT_EQ(scan_reply["success"], true) << scan_reply;
    EXPECT_EQ(scan_reply["data"]["pageCount"], 1);
    // Once the scan has answered, the same file is an orphan.
    EXPECT_EQ(call({"cleanupOrphanedFiles"})["data"]["deletedCount"], 1);
}

TEST_F(ScannerTest, TheStartUpSweepRunsOnItsOwnNamedThread) {
    std::filesystem::create_directories(scratch.path() / "zorvi-scans");
    (void)scratch.write("zorvi-scans/scan_old.jpg", std::vector<std::uint8_t>{1});
    ASSERT_TRUE(os::set_write_time(scratch.path() / "zorvi-scans" / "scan_old.jpg",
                                   os::file_time_from(std::chrono::system_clock::now() - 2h)));
    // Needed here only for the registry. The module under test is a second one on the same scratch
    // folder, with a log of its own.
    use({pages(1)});
    // Shared with the sweep's thread, which may still be returning from the log call as the test ends.
    using ThreadName = std::promise<std::string>;
    auto sweeper = std::make_shared<ThreadName>();
    ScannerConfig config;
    config.temp_folder = (scratch.path() / "").string();
    config.service = registry;
    config.clock = std::make_shared<os::SystemClock>();
    config.log = [sweeper](const std::string& line) {
        // A promise can be set only once, so every other line is passed over. The log is called by
        // the thread that sweeps, which is why the name read here is that thread's.
        if (!line.starts_with("[Scanner] Startup cleanup: removed 1 orphaned file(s)"))
            return;
        sweeper->set_value(peers::this_thread_name());
    };
    Router router;
    // Registering the channel is what starts the sweep; the test does not call
    // startup_scan_cleanup itself.
    register_scanner_channel(router, ScannerModule::create(std::move(config)));
    auto name = sweeper->get_future();
    // The wait is bounded, and the name is taken only when it is ready: get would block forever if
    // the sweep never logged its line.
    ASSERT_EQ(name.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(name.get(), "scanner-cleanup");
    EXPECT_TRUE(router.has_handler("scanner"));
}

}  // namespace
}  // namespace zorvi::integrations::scanner

/*
 * Runs whole scans through EsclBackend against a scripted scanner and checks the pages delivered,
 * the error returned and the requests the scanner recorded. A script sets how the scanner behaves,
 * request_for aims a request at it, and RecordingProgress gathers pages and can cancel midway.
 * Most tests also count the jobs created and deleted, because a job left behind would stay on the
 * scanner after success, failure or cancellation alike. One test drives EsclClient directly to
 * check its limit on the body size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "peers/escl_scanner.h"
#include "peers/scripted_http_peer.h"
#include "scan/escl/escl_backend.h"
#include "scan/escl/escl_client.h"

namespace zorvi::scan::escl {
namespace {

using namespace std::chrono_literals;

// Stands in for the user interface: it keeps the pages, counts the signs of life and answers
// whether to stop.
class RecordingProgress final : public ScanProgress {
  public:
    std::vector<ScannedPage> pages;
    int alive_calls = 0;
    // Cancels once this many pages arrived.
    std::optional<std::size_t> cancel_after;
    // Atomic because one test sets it from a second thread while the scan reads it.
    std::atomic<bool> cancelled{false};

    Result<void, ScanError> page(ScannedPage page) override {
        pages.push_back(std::move(page));
        // The page is stored before the count is checked, so a cancel after 1 still leaves one
        // page. Success is returned even then; the scan learns of the cancel only by asking
        // is_cancelled.
        if (cancel_after && pages.size() >= *cancel_after) {
            cancelled = true;
        }
        return {};
    }
    void alive() override { ++alive_calls; }
    bool is_cancelled() override { return cancelled; }
};

// The short intervals make retries cheap, and the read timeout keeps a test from hanging long on a
// silent peer.
EsclTimings quick() {
    EsclTimings timings;
    timings.busy_interval = 20ms;
    timings.retry_interval = 20ms;
    timings.client.read = 5s;
    return timings;
}

// The device id is the scanner's URL itself, so no discovery is needed. Its trailing slash must
// not upset the paths built from it. At 300 units per inch the 8500 by 11000 page is 2550 by 3300.
ScanRequest request_for(const peers::EsclScanner& scanner, PaperSource paper, std::uint32_t passes = 1) {
    ScanRequest request;
    request.device = {scanner.base_url() + "/", "Surgery MFP", BackendKind::Escl};
    request.page_size = {8500, 11000};
    request.dpi = 300;
    request.paper = paper;
    request.passes = passes;
    request.alignment = paper == PaperSource::Flatbed ? Alignment::Origin : Alignment::Center;
    return request;
}

TEST(EsclScan, FeederDeliversEveryPageAndDeletesTheJob) {
    peers::EsclScannerScript script;
    // The scan must wait through two busy answers and still deliver all three pages.
    script.busy_answers = 2;
    peers::EsclScanner scanner(script);
    EsclBackend backend(quick());
    RecordingProgress progress;
    const auto result = backend.scan(request_for(scanner, PaperSource::Feeder), progress);
    ASSERT_TRUE(result) << result.error().text;
    ASSERT_EQ(progress.pages.size(), 3u);
    EXPECT_EQ(progress.pages[0].pixels.tag, PagePixels::Tag::Jpeg);
    EXPECT_EQ(progress.pages[0].dpi, 100u) << "the page's own density wins over the asked resolution";
    // 850 pixels over 8.5 inches are 100 dots per inch, so the density expected above agrees with
    // the size of the page.
    EXPECT_EQ(progress.pages[0].width, 850u);
    EXPECT_GE(progress.alive_calls, 3);
    EXPECT_EQ(scanner.jobs_deleted(), 1);

    const auto requests = scanner.requests();
    // Finds the first POST by its method. The iterator points into the local copy of the requests,
    // which has to outlive it.
    const auto post = std::ranges::find(requests, std::string("POST"), &peers::RecordedRequest::method);
    ASSERT_NE(post, requests.end());
    EXPECT_EQ(post->header("Content-Type"), "text/xml");
    EXPECT_EQ(post->header("User-Agent"), "Zorvi");
    EXPECT_NE(post->body.find("<pwg:InputSource>Feeder</pwg:InputSource>"), std::string::npos);
    EXPECT_NE(post->body.find("<scan:XResolution>300</scan:XResolution>"), std::string::npos);
    EXPECT_NE(post->body.find("<pwg:Width>2550</pwg:Width>"), std::string::npos);
    EXPECT_NE(post->body.find("<scan:CompressionFactor>75</scan:CompressionFactor>"), std::string::npos);
}

// A flatbed holds one page at a time, so three passes mean three jobs, and each must be deleted
// after its page.
TEST(EsclScan, FlatbedPassesPostOneJobEach) {
    peers::EsclScanner scanner({});
    EsclBackend backend(quick());
    RecordingProgress progress;
    ASSERT_TRUE(backend.scan(request_for(scanner, PaperSource::Flatbed, 3), progress));
    EXPECT_EQ(progress.pages.size(), 3u);
    EXPECT_EQ(scanner.jobs_created(), 3);
    EXPECT_EQ(scanner.jobs_deleted(), 3);
}

TEST(EsclScan, FeederTroubleEndsBeforeAJobIsMade) {
    struct Case {
        std::string adf_state;
        std::string state;
        ScanError error;
    };
    // The last case has paper loaded and still fails, because a scanner that is processing is busy
    // whatever its feeder says.
    const Case cases[] = {{"ScannerAdfJam", "Idle", ScanError::device("paper jam")},
                          {"ScannerAdfEmpty", "Idle", ScanError::no_pages()},
                          {"ScannerAdfLoaded", "Processing", ScanError::busy()}};
    for (const auto& c : cases) {
        peers::EsclScannerScript script;
        script.adf_state = c.adf_state;
        script.state = c.state;
        peers::EsclScanner scanner(script);
        EsclBackend backend(quick());
        RecordingProgress progress;
        EXPECT_EQ(backend.scan(request_for(scanner, PaperSource::Feeder), progress).error(), c.error)
            << c.adf_state;
        // The trouble must be found in the status before anything is posted; otherwise a job would
        // be left to clean up.
        EXPECT_EQ(scanner.jobs_created(), 0);
    }
}

// How a feeder job that goes wrong after its first page must end: only a scanner known to send the
// broken page again gets the whole letter through; otherwise the scan fails, keeping the pages delivered.
TEST(EsclScan, AFeederJobThatGoesWrongEndsAsTheScannerSays) {
    using AfterBreak = peers::EsclScannerScript::AfterBreak;
    const std::string broke_off = "The page stopped arriving from the scanner: ";
    struct Case {
        const char* name;
        // Counted from zero: 1 is the second page, which is why the cases that fail after the
        // break keep exactly one page.
        std::optional<int> break_page;
        AfterBreak after_break;
        std::optional<int> jam_after;
        bool empties;
        // Nothing for a scan that succeeds; else its error, of which the text is the start.
        std::optional<ScanError> error;
        std::size_t pages;
    };
    // A 404 for the next page is also how a feeder job ends normally, so the jam case depends on
    // the status being read afterwards. The last case is its counterpart: an empty feeder after
    // three pages is a normal end and must not be reported as an error.
    const Case cases[] = {
        {"broken page sent again", 1, AfterBreak::Resend, {}, false, {}, 3},
        {"job ended after a broken page", 1, AfterBreak::End, {}, false, ScanError::other(broke_off), 1},
        {"next page sent after a broken one",
         1,
         AfterBreak::NextPage,
         {},
         false,
         ScanError::other(broke_off),
         1},
        {"jam after the first page, then 404",
         {},
         AfterBreak::Resend,
         1,
         false,
         ScanError::device("paper jam"),
         1},
        {"feeder empty once the job is done", {}, AfterBreak::Resend, {}, true, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peers::EsclScannerScript script;
        script.break_page = c.break_page;
        script.after_break = c.after_break;
        script.jam_after = c.jam_after;
        script.empties = c.empties;
        peers::EsclScanner scanner(script);
        EsclBackend backend(quick());
        RecordingProgress progress;
        const auto result = backend.scan(request_for(scanner, PaperSource::Feeder), progress);
        if (c.error) {
            EXPECT_FALSE(result) << "the scan looked whole";
            if (!result) {
                EXPECT_EQ(result.error().kind, c.error->kind);
                // Only the start is compared, since the text for a broken page goes on with a
                // detail that depends on how the connection failed.
                EXPECT_TRUE(result.error().text.starts_with(c.error->text)) << result.error().text;
            }
        } else {
            EXPECT_TRUE(result) << result.error().text;
        }
        EXPECT_EQ(progress.pages.size(), c.pages);
        // Holds for each case, failed or not: the job is deleted once and only once.
        EXPECT_EQ(scanner.jobs_deleted(), 1);
    }
}

TEST(EsclScan, AScannerServingUnderAPathWithASpaceIsReached) {
    peers::EsclScannerScript script;
    // The space has to be escaped in the request and again in the job's URL, or the page requests
    // would miss the scanner.
    script.resource_path = "scan here";
    peers::EsclScanner scanner(script);
    EsclBackend backend(quick());
    RecordingProgress progress;
    const auto result = backend.scan(request_for(scanner, PaperSource::Feeder), progress);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(progress.pages.size(), 3u);
}

TEST(EsclScan, AFailedPageOfAnAbortedJobEndsAtOnce) {
    peers::EsclScannerScript script;
    // Counted from zero, so the very first page request is answered with an error.
    script.fail_page = 0;
    peers::EsclScanner scanner(script);
    EsclBackend backend(quick());
    RecordingProgress progress;
    EXPECT_EQ(backend.scan(request_for(scanner, PaperSource::Feeder), progress).error().text,
              "The scanner stopped the scan (HTTP 500).");
    const auto requests = scanner.requests();
    // One request for a page and no more: an aborted job will not recover, so asking again would
    // only delay the error.
    EXPECT_EQ(
        std::ranges::count_if(requests, [](const auto& r) { return r.target.ends_with("/NextDocument"); }),
        1);
}

TEST(EsclScan, CancelAfterAPageStopsAndDeletesTheJob) {
    peers::EsclScanner scanner({});
    EsclBackend backend(quick());
    RecordingProgress progress;
    // The scanner has more pages to give, so a scan that ignored the cancel would deliver more
    // than one.
    progress.cancel_after = 1;
    EXPECT_EQ(backend.scan(request_for(scanner, PaperSource::Feeder), progress).error(),
              ScanError::cancelled());
    EXPECT_EQ(progress.pages.size(), 1u);
    EXPECT_EQ(scanner.jobs_deleted(), 1);
}

TEST(EsclScan, CancelIsNoticedWhileTheScannerIsBusy) {
    peers::EsclScannerScript script;
    // Far more busy answers than the test could wait for, so only the cancel can end the scan.
    script.busy_answers = 1000000;
    peers::EsclScanner scanner(script);
    auto timings = quick();
    // Longer than the 1500 ms allowed below. The cancel comes after 300 ms, so the scan passes
    // only if it looks for a cancel during the wait and not just between waits.
    timings.busy_interval = 2s;
    EsclBackend backend(timings);
    RecordingProgress progress;
    // Declared after progress, so it is joined before the object it writes to goes away.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(300ms);
        progress.cancelled = true;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(backend.scan(request_for(scanner, PaperSource::Feeder), progress).error(),
              ScanError::cancelled());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    // The busy answers came after the job was made, so a cancelled wait must still delete it.
    EXPECT_EQ(scanner.jobs_deleted(), 1);
}

TEST(EsclScan, BlackAndWhiteFromAGreyOnlyScannerIsThresholded) {
    peers::EsclScannerScript script;
    script.no_black_and_white = true;
    peers::EsclScanner scanner(script);
    EsclBackend backend(quick());
    RecordingProgress progress;
    auto request = request_for(scanner, PaperSource::Flatbed);
    request.color = ColorMode::BlackWhite;
    ASSERT_TRUE(backend.scan(request, progress));
    ASSERT_EQ(progress.pages.size(), 1u);
    EXPECT_EQ(progress.pages[0].pixels.tag, PagePixels::Tag::BlackWhite);
    // Each row is padded to whole bytes: (850 + 7) / 8 is 107 in integer division, times 1100 rows
    // gives 117700 bytes.
    EXPECT_EQ(progress.pages[0].pixels.bytes.size(), (850u + 7) / 8 * 1100);
    const auto requests = scanner.requests();
    const auto post = std::ranges::find(requests, std::string("POST"), &peers::RecordedRequest::method);
    // The scanner is asked for grey, which shows that the one-bit page was made on this side.
    EXPECT_NE(post->body.find("<scan:ColorMode>Grayscale8</scan:ColorMode>"), std::string::npos);
}

// A page past the size limit must be told apart from one that broke off: the scan names the two
// differently, and what arrived before the limit says nothing about which it was.
TEST(EsclClient, ABodyPastItsLimitIsMarkedAsSuch) {
    constexpr std::size_t limit = 100000;
    struct Case {
        std::size_t body_size;
        bool over;
    };
    // The limit itself is still allowed. One byte more is over, and so is a body several times the
    // size.
    for (const Case c : {Case{limit, false}, Case{limit + 1, true}, Case{3 * limit, true}}) {
        const std::string body(c.body_size, 'x');
        // The handler refers to body, which is declared first and so outlives the peer that serves
        // it.
        peers::ScriptedHttpPeer peer(peers::answering([&](const peers::RecordedRequest&) {
            return peers::http_answer(200, body, {{"Content-Type", "image/jpeg"}});
        }));
        EsclClient client(peer.url("/eSCL"), quick().client);
        BodyReading reading;
        reading.limit = limit;
        auto outcome =
            client.send({"GET", peer.url("/eSCL/page"), std::nullopt, std::nullopt}, "scanner", reading);
        const auto* response = std::get_if<Response>(&outcome);
        ASSERT_NE(response, nullptr) << c.body_size;
        EXPECT_EQ(response->over_limit, c.over) << c.body_size;
        // A body over the limit sets read_error too, so a caller must look at over_limit to tell
        // it from a broken connection.
        EXPECT_EQ(response->read_error.has_value(), c.over) << c.body_size;
        if (!c.over) {
            EXPECT_EQ(response->body.size(), c.body_size);
        }
    }
}

TEST(EsclScan, AnUnreachableScannerIsReportedByName) {
    EsclBackend backend(quick());
    RecordingProgress progress;
    ScanRequest request;
    // Nothing is expected to listen on this local port, so the connection is refused at once
    // instead of timing out.
    request.device = {"http://127.0.0.1:1/eSCL", "Ward scanner", BackendKind::Escl};
    const auto result = backend.scan(request, progress);
    EXPECT_EQ(result.error().kind, ScanError::Kind::NotFound);
    // The error starts with the name the user chose from the list, followed by a detail in
    // brackets.
    EXPECT_TRUE(result.error().text.starts_with("Ward scanner (")) << result.error().text;
}

}  // namespace
}  // namespace zorvi::scan::escl

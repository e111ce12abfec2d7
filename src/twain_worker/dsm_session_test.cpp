/*
 * Runs DsmSession against a simulated source manager and checks the pages, events, errors and call
 * log that come out. A SimulatedPlatform is built from a text describing its sources; it hands the
 * session's triplets to the manager and keeps the manager's log in `lines`. scan_with runs one
 * scan and feeds its events to a PageAssembly, so tests can compare whole pages, and
 * expect_closed_in_order then reads the log for the closing order and for memory still held.
 * Callbacks reach the platform through a static pointer, so the newest platform must be the one in
 * use. The last test drives the manager directly, without a session.
 */
#include "twain_worker/dsm_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "scan/twain/page_assembly.h"
#include "twain_manager.h"

namespace zorvi::twain_worker {
namespace {

using scan::twain::PageAssembly;
using scan::twain::ScanSettings;

// The platform beneath the session, over the simulated manager: memory blocks that must all come back,
// a message queue, and a timer that fires a few times before the thread's loop reports that it stopped.
class SimulatedPlatform final : public TwainPlatform, public peers::TwainSystem {
  public:
    // `sources` holds descriptions split by `|`, each made of `key=value` pairs split by `;`, such
    // as `name=S;pages=3`. With `installed` false load_manager fails, which stands for a machine
    // without a manager.
    explicit SimulatedPlatform(std::string_view sources, bool installed = true)
        : installed_(installed), manager_(*this, peers::parse_simulated_sources(sources)) {
        // The newest platform takes over callbacks, so a test with several platforms has to finish
        // with one before it builds the next.
        current_ = this;
    }
    ~SimulatedPlatform() override { current_ = nullptr; }

    // The manager's log in order of arrival. Tests look lines up by their exact text, so a change
    // of wording in the simulator breaks them.
    std::vector<std::string> lines;
    // Bounds the wait for a source that never signals: three ticks are handed out, then
    // next_message reports Stopped, so no test hangs.
    int timer_ticks_left = 3;
    bool timer_running = false;

    [[nodiscard]] std::size_t blocks_held() const { return blocks_.size(); }
    [[nodiscard]] bool logged(std::string_view line) const {
        return std::ranges::find(lines, line) != lines.end();
    }
    // Position of a line in the log, or the log's length.
    [[nodiscard]] std::size_t position(std::string_view line) const {
        // The first match counts, so order checks suit a platform that ran a single scan. A
        // missing line sorts behind all logged ones: `position(a) < position(b)` fails if `a` is
        // missing but holds if only `b` is, so `b` needs a check of its own.
        return static_cast<std::size_t>(std::ranges::find(lines, line) - lines.begin());
    }
    [[nodiscard]] bool refused_anything() const {
        return std::ranges::any_of(lines, [](const std::string& l) { return l.starts_with("refused"); });
    }

    // TwainPlatform
    bool load_manager() override { return installed_; }
    void free_manager() override {}
    std::uint16_t entry(abi::TW_IDENTITY* origin, abi::TW_IDENTITY* destination, std::uint32_t dg,
                        std::uint16_t dat, std::uint16_t msg, void* data) override {
        return manager_.entry(origin, destination, dg, dat, msg, data);
    }
    bool create_window() override { return true; }
    void destroy_window() override {}
    // The address of a member gives a handle that is not null and stays the same for the
    // platform's life; nothing reads the int behind it.
    abi::Handle window() const override { return const_cast<int*>(&window_); }
    void start_timer() override { timer_running = true; }
    void stop_timer() override { timer_running = false; }
    void* callback_procedure() const override { return reinterpret_cast<void*>(&callback); }
    // Arming and disarming both clear the stored message, so a signal left from an earlier scan is
    // not taken for one of the next.
    void arm_callback(bool armed) override {
        armed_ = armed;
        callback_message_ = 0;
    }
    // Reads and clears in one step, so one callback is seen once; 0, which is MSG_NULL, means that
    // nothing came.
    std::uint16_t take_callback_message() override { return std::exchange(callback_message_, 0); }
    // Queued messages go before timer ticks, so a source that signals at once produces no
    // heartbeat. It never blocks: with an empty queue and no tick left it answers Stopped.
    Message next_message() override {
        if (!queue_.empty()) {
            const auto next = queue_.front();
            queue_.pop_front();
            return next;
        }
        // The order of the two conditions matters: ticks are used up only while the timer runs.
        if (timer_running && timer_ticks_left-- > 0) {
            return {Message::Kind::Timer, nullptr};
        }
        return {Message::Kind::Stopped, nullptr};
    }
    void dispatch(void*) override {}
    abi::Handle allocate(std::size_t size) override {
        auto block = std::make_unique<std::vector<std::uint8_t>>(size, 0);
        // The handle is the address of the vector object, not of its bytes, so code that skips
        // lock and uses the handle as data reads the wrong memory. Moving the unique_ptr into the
        // map leaves that address unchanged.
        abi::Handle handle = block.get();
        blocks_.emplace(handle, std::move(block));
        return handle;
    }
    // `at` throws for a handle that is not held, so locking a block after its release fails the
    // test instead of reading freed memory.
    void* lock(abi::Handle memory) override { return blocks_.at(memory)->data(); }
    void unlock(abi::Handle) override {}
    void release(abi::Handle memory) override { blocks_.erase(memory); }
    std::size_t size(abi::Handle memory) override { return blocks_.at(memory)->size(); }

    // TwainSystem
    void post_event(abi::Handle) override { queue_.push_back({Message::Kind::Other, &event_}); }
    // Only the address of `event_` marks a message as the source's; post_event queues that same
    // address.
    bool is_source_event(void* native) const override { return native == &event_; }
    void call_back(void* procedure, abi::TW_IDENTITY* origin, abi::TW_IDENTITY* source,
                   std::uint16_t msg) override {
        // The source is passed as the origin and the application as the destination, because the
        // message travels from the source to the application. The cast restores the exact type
        // that callback_procedure erased to `void*`.
        reinterpret_cast<decltype(&callback)>(procedure)(source, origin, abi::DG_CONTROL, 0, msg, nullptr);
    }
    [[noreturn]] void crash() override { std::abort(); }
    [[noreturn]] void hang() override { std::abort(); }
    void print(const std::string&) override {}
    void log(const std::string& line) override { lines.push_back(line); }

  private:
    // A plain function without an object, as the manager's interface wants, hence the detour
    // through `current_`. While not armed it drops the message and still reports success.
    static std::uint16_t callback(abi::TW_IDENTITY*, abi::TW_IDENTITY*, std::uint32_t, std::uint16_t,
                                  std::uint16_t msg, void*) {
        if (current_->armed_) {
            current_->callback_message_ = msg;
            // The message alone would go unnoticed by a loop waiting in next_message; the queued
            // Wakeup makes it return, and take_callback_message then yields the message.
            current_->queue_.push_back({Message::Kind::Wakeup, nullptr});
        }
        return abi::TWRC_SUCCESS;
    }

    static inline SimulatedPlatform* current_ = nullptr;
    bool installed_;
    peers::SimulatedManager manager_;
    std::map<abi::Handle, std::unique_ptr<std::vector<std::uint8_t>>> blocks_;
    std::deque<Message> queue_;
    bool armed_ = false;
    std::uint16_t callback_message_ = 0;
    int window_ = 0;
    int event_ = 0;
};

// Asks for 310 dpi, which the simulated source cannot give exactly, and for a centered 8.5 by 11
// inch page, written as 8500 and 11000 thousandths of an inch.
ScanSettings settings(std::string name, scan::ColorMode color = scan::ColorMode::Gray) {
    return {std::move(name), 310, color, scan::PaperSource::Feeder, 8500, 11000, scan::Alignment::Center};
}

// Runs a scan and assembles what it sent the way the shell does.
struct Scanned {
    // The result of run_scan stands apart from the pages, because a scan that fails may still have
    // delivered some.
    Result<void, WorkerError> result;
    std::vector<std::string> events;
    std::vector<scan::ScannedPage> pages;
};

// `refuse` sees each event before it is recorded. Returning true answers the session with
// Cancelled, as a shell that stopped reading would; it may also set the cancel flag and return
// false, which lets the event through.
Scanned scan_with(SimulatedPlatform& platform, const ScanSettings& request,
                  const std::function<bool(const ScanEvent&, std::atomic<bool>&)>& refuse = {}) {
    Scanned scanned;
    PageAssembly assembly(200);
    std::atomic<bool> cancel{false};
    const EventSink sink = [&](ScanEvent event) -> Result<void, WorkerError> {
        if (refuse && refuse(event, cancel)) {
            return fail(WorkerError{WorkerErrorKind::Cancelled, {}});
        }
        // The visitor returns void because the ASSERT macros need that. A failed ASSERT leaves
        // only the visitor: the test is marked as failed, but the sink still answers success and
        // the scan goes on.
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, scan::twain::PageStart>) {
                    scanned.events.push_back(e.image ? "start" : "start without image");
                    ASSERT_TRUE(assembly.begin_page(e.image));
                } else if constexpr (std::is_same_v<E, StripEvent>) {
                    scanned.events.push_back("strip");
                    ASSERT_TRUE(assembly.add_memory_strip(e.strip, e.bytes));
                } else if constexpr (std::is_same_v<E, NativeEvent>) {
                    scanned.events.push_back("native");
                    ASSERT_TRUE(assembly.decode_native_image(e.bytes));
                } else if constexpr (std::is_same_v<E, scan::twain::TransferCanceled>) {
                    scanned.events.push_back("canceled");
                    // Throws away what the canceled page had gathered, so its strips do not end up
                    // in the next page.
                    assembly.drop_buffer();
                } else if constexpr (std::is_same_v<E, scan::twain::PageEnd>) {
                    scanned.events.push_back("end");
                    ASSERT_TRUE(assembly.finish_page());
                } else {
                    // The fallback branch: an event type added to ScanEvent would be recorded as a
                    // heartbeat until it gets a branch of its own.
                    scanned.events.push_back("heartbeat");
                }
            },
            event);
        return {};
    };
    scanned.result = DsmSession(platform).run_scan(request, cancel, sink);
    // The pages are copied out since `assembly` ends with this function.
    scanned.pages.assign(assembly.finished().begin(), assembly.finished().end());
    return scanned;
}

bool shows_page(const scan::ScannedPage& page, std::uint32_t number, std::int32_t width,
                std::int32_t height) {
    // The size is compared first, so the pixel check runs only on a page of the expected width and
    // height. It is told 3 channels for RGB and 1 for anything else.
    return page.width == std::uint32_t(width) && page.height == std::uint32_t(height) &&
           peers::shows_simulated_page(page.pixels.bytes,
                                       page.pixels.tag == scan::PagePixels::Tag::Rgb ? 3 : 1, number, width,
                                       height);
}

// The source was disabled and closed before the manager, nothing was refused and nothing is left held.
void expect_closed_in_order(const SimulatedPlatform& platform) {
    // `position` returns the log's length for a missing line. The check that "close manager" lies
    // inside the log, together with "close source" coming before it, therefore proves that both
    // were logged.
    const auto disable = platform.position("disable");
    const auto close_source = platform.position("close source");
    const auto close_manager = platform.position("close manager");
    EXPECT_LT(close_source, close_manager);
    // A scan that never enabled its source logs no "disable", and that is accepted; if the line is
    // there it has to come before the source closes.
    if (disable != platform.lines.size()) {
        EXPECT_LT(disable, close_source);
    }
    EXPECT_LT(close_manager, platform.lines.size());
    EXPECT_FALSE(platform.refused_anything()) << ::testing::PrintToString(platform.lines);
    EXPECT_EQ(platform.blocks_held(), 0u) << "every container and image is freed";
    EXPECT_FALSE(platform.timer_running);
}

TEST(DsmSession, ListsTheSourcesInTheManagersOrder) {
    SimulatedPlatform platform("name=Desk;maker=Acme;family=Flat|name=Feeder");
    const auto sources = DsmSession(platform).list_sources();
    ASSERT_TRUE(sources);
    ASSERT_EQ(sources->size(), 2u);
    EXPECT_EQ((*sources)[0].name, "Desk");
    EXPECT_EQ((*sources)[0].manufacturer, "Acme");
    EXPECT_EQ((*sources)[0].family, "Flat");
    EXPECT_EQ((*sources)[1].name, "Feeder");
    EXPECT_TRUE(platform.logged("close manager"));
    EXPECT_FALSE(platform.logged("open source Desk")) << "listing opens no source";

    // Each platform is built only after the checks on the one before it.
    SimulatedPlatform empty("");
    EXPECT_EQ(DsmSession(empty).list_sources()->size(), 0u);
    SimulatedPlatform missing("name=Desk", false);
    EXPECT_EQ(DsmSession(missing).list_sources().error(),
              (WorkerError{WorkerErrorKind::DriverUnavailable, "TWAIN"}));
    // The empty sink is enough here, as the scan ends when the manager fails to load and no event
    // is expected.
    EXPECT_EQ(DsmSession(missing).run_scan(settings("Desk"), std::atomic<bool>{false}, {}).error(),
              (WorkerError{WorkerErrorKind::DriverUnavailable, "TWAIN"}));
}

TEST(DsmSession, FeedersScanEveryPageByMemoryOrNatively) {
    struct Case {
        const char* source;
        scan::ColorMode color;
        const char* first_event;
        const char* transfer_event;
    };
    // The odd width of 37 brings out mistakes in row padding. A gray page takes at least 37 * 23 =
    // 851 bytes and a color page 2553, so buffers of 200 and 300 bytes force several strips per
    // page. The cases also mix both ways of signalling and a page count that is not known. The
    // last one sets no transfer, yet its maker and family lead to native images and to pages that
    // start without image information.
    const Case cases[] = {
        {"name=S;pages=3;size=37x23;buffer=200", scan::ColorMode::Gray, "start", "strip"},
        {"name=S;pages=3;size=37x23;buffer=300;signal=event;count=unknown", scan::ColorMode::Color, "start",
         "strip"},
        {"name=S;pages=3;size=37x23;transfer=native", scan::ColorMode::Color, "start", "native"},
        {"name=S;pages=3;size=37x23;transfer=native;signal=event", scan::ColorMode::Gray, "start", "native"},
        {"name=S;pages=3;size=37x23;maker=KYOCERA;family=ECOSYS", scan::ColorMode::Gray,
         "start without image", "native"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        SimulatedPlatform platform(c.source);
        const auto scanned = scan_with(platform, settings("S", c.color));
        ASSERT_TRUE(scanned.result) << scanned.result.error().detail;
        ASSERT_EQ(scanned.pages.size(), 3u);
        // Simulated pages count from 1 and the vector from 0.
        for (std::uint32_t page = 1; page <= 3; ++page) {
            EXPECT_TRUE(shows_page(scanned.pages[page - 1], page, 37, 23)) << page;
        }
        EXPECT_EQ(scanned.events.front(), c.first_event);
        EXPECT_NE(std::ranges::find(scanned.events, c.transfer_event), scanned.events.end());
        EXPECT_EQ(std::ranges::count(scanned.events, "end"), 3);
        // The ready signal is already queued when the session starts to wait, and the queue goes
        // before the timer.
        EXPECT_EQ(std::ranges::count(scanned.events, "heartbeat"), 0) << "the image was ready at once";
        // Of the steps next to 310, which are 300 and 325, the nearer one is taken.
        EXPECT_EQ(scanned.pages[0].dpi, 300u) << "310 dpi asked of a source that steps by 25";
        expect_closed_in_order(platform);
    }
}

TEST(DsmSession, TheFrameIsSetInInchesAndNeverLeftOfTheBed) {
    struct Case {
        const char* source;
        const char* layout;
    };
    // An 8.5 inch page centered on a 12 inch bed starts at (12 - 8.5) / 2 = 1.75 and ends at
    // 10.25. On an 8 inch bed the same sum gives -0.25, so the left edge is held at 0 and the
    // frame runs to 8.5, past the bed.
    const Case cases[] = {
        {"name=S;bed=12;units=cm", "layout 1.75 0 10.25 11"},
        {"name=S;bed=8", "layout 0 0 8.5 11"},
    };
    for (const auto& c : cases) {
        SimulatedPlatform platform(c.source);
        ASSERT_TRUE(scan_with(platform, settings("S")).result);
        EXPECT_TRUE(platform.logged(c.layout)) << ::testing::PrintToString(platform.lines);
        // Units (0x0102) are set to inches before the physical width (0x1111) is read. The other
        // way round, the source with `units=cm` would report its bed in centimeters and the
        // centering would go wrong.
        EXPECT_LT(platform.position("set 0x0102 0"), platform.position("get 0x1111"));
        // The lines below read as capability number and value: memory transfer, feeder on, and 300
        // dpi on both axes.
        EXPECT_TRUE(platform.logged("set 0x0103 2"));
        EXPECT_TRUE(platform.logged("set 0x1002 1"));
        EXPECT_TRUE(platform.logged("set 0x1118 300"));
        EXPECT_TRUE(platform.logged("set 0x1119 300"));
    }
}

TEST(DsmSession, AFailedEndOfTransferKeepsThePagesSentAndFailsOnlyForALostPage) {
    struct Case {
        const char* source;
        std::optional<WorkerError> error;
    };
    // `endxfer=2:20` makes the end of the second transfer fail with condition code 20, a paper
    // jam. The codes 20, 21, 23 and 24 fail the scan with an error of their own; code 1, the
    // general failure, ends it quietly.
    const Case cases[] = {
        {"name=S;pages=3;endxfer=2:20",
         WorkerError{WorkerErrorKind::PaperProblem, "the scanner has a paper jam"}},
        {"name=S;pages=3;endxfer=2:21", WorkerError{WorkerErrorKind::Other, "TWAIN error: PaperDoubleFeed"}},
        {"name=S;pages=3;endxfer=2:23",
         WorkerError{WorkerErrorKind::Other, "Communication with the scanning device was interrupted."}},
        {"name=S;pages=3;endxfer=2:24", WorkerError{WorkerErrorKind::Other, "TWAIN error: Interlock"}},
        {"name=S;pages=3;endxfer=2:1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        SimulatedPlatform platform(c.source);
        const auto scanned = scan_with(platform, settings("S"));
        if (c.error) {
            EXPECT_EQ(scanned.result.error(), *c.error);
        } else {
            EXPECT_TRUE(scanned.result);
        }
        // Page 2 had fully arrived before its end of transfer failed, so it is kept along with
        // page 1; page 3 is not fetched, even where the scan counts as a success.
        EXPECT_EQ(scanned.pages.size(), 2u);
        EXPECT_EQ(std::ranges::count(scanned.events, "end"), 2);
        expect_closed_in_order(platform);
    }
}

TEST(DsmSession, APageTheSourceCancelsIsDroppedAndTheNextFollows) {
    // Both ways of transfer are tried, because a cancel can come in the middle of strips or in
    // place of a native image.
    for (const char* source : {"name=S;pages=2;cancel=1", "name=S;pages=2;cancel=1;transfer=native"}) {
        SimulatedPlatform platform(source);
        const auto scanned = scan_with(platform, settings("S"));
        ASSERT_TRUE(scanned.result);
        EXPECT_EQ(std::ranges::count(scanned.events, "canceled"), 1);
        ASSERT_EQ(scanned.pages.size(), 1u);
        // The page that remains carries number 2, which shows that the canceled one was dropped
        // and not the one after it.
        EXPECT_TRUE(shows_page(scanned.pages[0], 2, 40, 30));
        expect_closed_in_order(platform);
    }
}

TEST(DsmSession, ACancelStopsAtTheNextCheckpointAndResetsTheSource) {
    SimulatedPlatform platform("name=S;pages=3;buffer=200");
    int strips = 0;
    const auto scanned =
        scan_with(platform, settings("S"), [&](const ScanEvent& event, std::atomic<bool>& cancel) {
            // Sets the flag during the second strip but still accepts that strip. The session has
            // to notice the flag by itself before it sends a third, hence the count of 2 below.
            if (std::holds_alternative<StripEvent>(event) && ++strips == 2) {
                cancel = true;
            }
            return false;
        });
    EXPECT_EQ(scanned.result.error(), (WorkerError{WorkerErrorKind::Cancelled, {}}));
    EXPECT_EQ(std::ranges::count(scanned.events, "strip"), 2);
    // The running transfer is ended first, then the reset drops the pages still waiting, and only
    // then can the source be disabled. RefusesTripletsOutOfOrderAsTwainDoes shows the refusal that
    // a missing reset would bring.
    EXPECT_LT(platform.position("end transfer 2"), platform.position("reset"));
    EXPECT_LT(platform.position("reset"), platform.position("disable"));
    expect_closed_in_order(platform);
}

TEST(DsmSession, AShellThatStopsReadingEndsTheWaitForTheScanner) {
    SimulatedPlatform platform("name=S;signal=never");
    int heartbeats = 0;
    const auto scanned = scan_with(platform, settings("S"), [&](const ScanEvent& event, std::atomic<bool>&) {
        // Accepts the first heartbeat and refuses the second. The platform has a third tick to
        // give, so a count of exactly 2 shows that the session stopped at the refusal.
        return std::holds_alternative<scan::twain::Heartbeat>(event) && ++heartbeats == 2;
    });
    EXPECT_EQ(scanned.result.error(), (WorkerError{WorkerErrorKind::Cancelled, {}}));
    EXPECT_EQ(heartbeats, 2) << "the first failed heartbeat ends the wait";
    EXPECT_TRUE(platform.logged("disable"));
    expect_closed_in_order(platform);

    SimulatedPlatform waiting("name=S;signal=never");
    const auto stopped = scan_with(waiting, settings("S"));
    // With nothing refused, the three ticks of `timer_ticks_left` become three heartbeats; then
    // the loop reports Stopped, which is an error and not a cancel.
    EXPECT_EQ(stopped.result.error(),
              (WorkerError{WorkerErrorKind::Other, "The TWAIN message loop stopped."}));
    EXPECT_EQ(stopped.events, (std::vector<std::string>{"heartbeat", "heartbeat", "heartbeat"}));
    expect_closed_in_order(waiting);
}

TEST(DsmSession, SourcesThatAreMissingOfflineOrEmpty) {
    SimulatedPlatform platform("name=Desk|name=Away;offline=1|name=Empty;pages=0");
    // "desk" does not find "Desk": names are matched with their case. An offline source gives the
    // same DeviceNotFound as an absent one.
    const auto missing = scan_with(platform, settings("desk"));
    EXPECT_EQ(missing.result.error(), (WorkerError{WorkerErrorKind::DeviceNotFound, "desk"}));
    const auto away = scan_with(platform, settings("Away"));
    EXPECT_EQ(away.result.error(), (WorkerError{WorkerErrorKind::DeviceNotFound, "Away"}));
    const auto empty = scan_with(platform, settings("Empty"));
    // A source without paper is a success with no pages and no events.
    EXPECT_TRUE(empty.result);
    EXPECT_TRUE(empty.events.empty());
    EXPECT_EQ(platform.blocks_held(), 0u);
    // Three scans share this log, so closings are counted instead of using expect_closed_in_order,
    // which looks at first positions only. Even the scan that found no source closed its manager.
    EXPECT_EQ(std::ranges::count(platform.lines, "close manager"), 3);
}

// The simulated manager is the judge of the session's order, so it must refuse what TWAIN forbids.
TEST(SimulatedManager, RefusesTripletsOutOfOrderAsTwainDoes) {
    SimulatedPlatform platform("name=S");
    abi::TW_IDENTITY app{};
    abi::TW_IDENTITY source{};
    abi::Handle window = platform.window();
    // Fetches the reason for the last failure: a null destination asks the manager, a source
    // identity asks that source.
    const auto status = [&](abi::TW_IDENTITY* destination) {
        abi::TW_STATUS s{};
        EXPECT_EQ(platform.entry(&app, destination, abi::DG_CONTROL, abi::DAT_STATUS, abi::MSG_GET, &s),
                  abi::TWRC_SUCCESS);
        return s.ConditionCode;
    };
    const auto call = [&](abi::TW_IDENTITY* destination, std::uint16_t dat, std::uint16_t msg, void* data) {
        return platform.entry(&app, destination, abi::DG_CONTROL, dat, msg, data);
    };
    // No source can be listed before the manager is open.
    EXPECT_EQ(call(nullptr, abi::DAT_IDENTITY, abi::MSG_GETFIRST, &source), abi::TWRC_FAILURE);
    EXPECT_EQ(status(nullptr), abi::TWCC_SEQERROR);
    // ASSERT is used for the steps that later ones build on, EXPECT for the refusals under test.
    // DAT_PARENT takes a pointer to the window handle, not the handle itself.
    ASSERT_EQ(call(nullptr, abi::DAT_PARENT, abi::MSG_OPENDSM, &window), abi::TWRC_SUCCESS);
    ASSERT_EQ(call(nullptr, abi::DAT_IDENTITY, abi::MSG_GETFIRST, &source), abi::TWRC_SUCCESS);
    ASSERT_EQ(call(nullptr, abi::DAT_IDENTITY, abi::MSG_OPENDS, &source), abi::TWRC_SUCCESS);
    abi::TW_USERINTERFACE ui{0, 0, window};
    // The source has a page ready as soon as it is enabled, which makes the next call come out of
    // order.
    ASSERT_EQ(call(&source, abi::DAT_USERINTERFACE, abi::MSG_ENABLEDS, &ui), abi::TWRC_SUCCESS);
    EXPECT_EQ(call(&source, abi::DAT_USERINTERFACE, abi::MSG_DISABLEDS, &ui), abi::TWRC_FAILURE)
        << "a source with a transfer ready is not disabled";
    EXPECT_EQ(status(&source), abi::TWCC_SEQERROR);
    // The manager cannot close while a source is open, and the refusal leaves both open.
    EXPECT_EQ(call(nullptr, abi::DAT_PARENT, abi::MSG_CLOSEDSM, &window), abi::TWRC_FAILURE);
    EXPECT_EQ(status(nullptr), abi::TWCC_SEQERROR);
    abi::TW_PENDINGXFERS pending{};
    // Dropping the pending transfers is what makes the same MSG_DISABLEDS succeed now.
    EXPECT_EQ(call(&source, abi::DAT_PENDINGXFERS, abi::MSG_RESET, &pending), abi::TWRC_SUCCESS);
    EXPECT_EQ(call(&source, abi::DAT_USERINTERFACE, abi::MSG_DISABLEDS, &ui), abi::TWRC_SUCCESS);
    EXPECT_EQ(call(nullptr, abi::DAT_IDENTITY, abi::MSG_CLOSEDS, &source), abi::TWRC_SUCCESS);
    EXPECT_EQ(call(nullptr, abi::DAT_PARENT, abi::MSG_CLOSEDSM, &window), abi::TWRC_SUCCESS);
}

}  // namespace
}  // namespace zorvi::twain_worker

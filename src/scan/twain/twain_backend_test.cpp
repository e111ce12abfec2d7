#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "scan/twain/twain_backend.h"

namespace zorvi::scan::twain {
namespace {

// A one-way byte stream between threads; reading gives 0 once it is closed and drained.
class BytePipe final {
  public:
    void write(std::string_view bytes) {
        const std::lock_guard lock(mutex_);
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        ready_.notify_all();
    }
    void close() {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }
    std::size_t read(std::span<std::uint8_t> into) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !bytes_.empty(); });
        const std::size_t n = std::min(into.size(), bytes_.size());
        std::copy_n(bytes_.begin(), n, into.begin());
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    std::string take_line() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || std::ranges::find(bytes_, '\n') != bytes_.end(); });
        const auto end = std::ranges::find(bytes_, '\n');
        if (end == bytes_.end()) {
            return {};
        }
        std::string line(bytes_.begin(), end + 1);
        bytes_.erase(bytes_.begin(), end + 1);
        return line;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<char> bytes_;
    bool closed_ = false;
};

// The worker's side of one fake run: reads requests and writes replies.
struct FakeRun {
    std::shared_ptr<BytePipe> to_worker = std::make_shared<BytePipe>();
    std::shared_ptr<BytePipe> from_worker = std::make_shared<BytePipe>();
    std::shared_ptr<std::atomic<bool>> killed = std::make_shared<std::atomic<bool>>(false);

    std::string request() { return to_worker->take_line(); }
    void reply(const Reply& r) { from_worker->write(encode_reply(r)); }
    void raw(std::string_view bytes) { from_worker->write(bytes); }
    void end() { from_worker->close(); }
};

using WorkerScript = std::function<void(FakeRun&, Bitness)>;

class FakeLauncher final : public WorkerLauncher {
  public:
    FakeLauncher(std::vector<Bitness> flavours, WorkerScript script)
        : flavours_(std::move(flavours)), script_(std::move(script)) {}
    ~FakeLauncher() override {
        for (auto& t : threads_) {
            t.join();
        }
    }
    std::vector<Bitness> available() const override { return flavours_; }
    Result<WorkerProcess, ScanError> spawn(Bitness bitness) const override {
        FakeRun run;
        struct Input final : WorkerInput {
            std::shared_ptr<BytePipe> pipe;
            ~Input() override { pipe->close(); }
            Result<void, std::string> write(std::string_view bytes) override {
                pipe->write(bytes);
                return {};
            }
        };
        struct Output final : ByteSource {
            std::shared_ptr<BytePipe> pipe;
            Result<std::size_t, std::string> read_some(std::span<std::uint8_t> into) override {
                return pipe->read(into);
            }
        };
        struct Handle final : WorkerHandle {
            FakeRun run;
            std::shared_ptr<std::atomic<bool>> ended;
            void kill() override {
                *run.killed = true;
                run.from_worker->close();
                run.to_worker->close();
            }
            bool wait_timeout(std::chrono::milliseconds timeout) override {
                const auto until = std::chrono::steady_clock::now() + timeout;
                while (!*ended && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                return *ended || *run.killed;
            }
        };
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto input = std::make_unique<Input>();
        input->pipe = run.to_worker;
        auto output = std::make_unique<Output>();
        output->pipe = run.from_worker;
        auto handle = std::make_unique<Handle>();
        handle->run = run;
        handle->ended = ended;
        {
            const std::lock_guard lock(mutex_);
            kills_.push_back(run.killed);
            threads_.emplace_back([run, bitness, ended, script = script_]() mutable {
                script(run, bitness);
                run.end();
                *ended = true;
            });
        }
        return WorkerProcess{std::move(input), std::move(output), std::move(handle)};
    }
    int kills() const {
        const std::lock_guard lock(mutex_);
        return static_cast<int>(std::ranges::count_if(kills_, [](const auto& k) { return k->load(); }));
    }

  private:
    std::vector<Bitness> flavours_;
    WorkerScript script_;
    mutable std::mutex mutex_;
    mutable std::vector<std::thread> threads_;
    mutable std::vector<std::shared_ptr<std::atomic<bool>>> kills_;
};

class Progress final : public ScanProgress {
  public:
    std::vector<ScannedPage> pages;
    std::optional<std::size_t> refuse_page;  // index
    std::optional<std::size_t> cancel_after;
    int alive_calls = 0;
    Result<void, ScanError> page(ScannedPage page) override {
        if (refuse_page && pages.size() == *refuse_page) {
            refused = true;
            return fail(ScanError::other("The disk is full."));
        }
        pages.push_back(std::move(page));
        return {};
    }
    void alive() override { ++alive_calls; }
    bool is_cancelled() override { return cancel_after && pages.size() >= *cancel_after; }
    bool refused = false;
};

TwainTimings quick() {
    TwainTimings timings;
    timings.list_timeout = std::chrono::milliseconds(300);
    timings.stall_timeout = std::chrono::milliseconds(400);
    timings.cancel_grace = std::chrono::milliseconds(300);
    timings.exit_wait = std::chrono::milliseconds(200);
    return timings;
}

Hello hello_for(Bitness b) {
    return Hello{1, bitness_bits(b), "twaindsm.dll"};
}

ImageInfo gray(std::int32_t w, std::int32_t h) {
    return {w, h, 200, 200, 1, 8, 1, {8, 0, 0, 0, 0, 0, 0, 0}};
}

void send_gray_page(FakeRun& run, bool with_end = true) {
    run.reply(PageStart{gray(4, 2)});
    run.reply(MemoryBuffer{4, 2, 4, 0, 0, 8});
    run.raw("ABCDEFGH");
    if (with_end) {
        run.reply(PageEnd{});
    }
}

ScanRequest request(std::string id) {
    ScanRequest r;
    r.device = {std::move(id), "Desk", BackendKind::Twain};
    r.dpi = 300;
    return r;
}

TEST(TwainBackend, ListsMergeFlavoursAndNameDuplicates) {
    auto launcher =
        std::make_shared<FakeLauncher>(std::vector{Bitness::X64, Bitness::X86}, [](FakeRun& run, Bitness b) {
            EXPECT_EQ(run.request(), "{\"op\":\"list\"}\n");
            run.reply(hello_for(b));
            run.reply(Source{"Flatbed", "Acme", "F"});
            run.reply(Source{b == Bitness::X64 ? "zeta" : "WIA-Flatbed", "", ""});
            run.reply(Source{"wia-lower", "", ""});
            run.reply(Done{});
        });
    TwainBackend backend(launcher, quick());
    const auto devices = backend.list();
    ASSERT_TRUE(devices) << devices.error().text;
    std::vector<std::string> names, ids;
    for (const auto& d : *devices) {
        names.push_back(d.name);
        ids.push_back(d.id);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Flatbed (32-bit)", "Flatbed (64-bit)", "wia-lower (32-bit)",
                                               "wia-lower (64-bit)", "zeta"}));
    EXPECT_EQ(ids[0], "x86:Flatbed");
    EXPECT_EQ(ids[4], "x64:zeta");
}

TEST(TwainBackend, AFailingFlavourIsDroppedWhenTheOtherLists) {
    auto launcher =
        std::make_shared<FakeLauncher>(std::vector{Bitness::X64, Bitness::X86}, [](FakeRun& run, Bitness b) {
            (void)run.request();
            if (b == Bitness::X64) {
                run.reply(Hello{1, 32, "twaindsm.dll"});  // the wrong bitness
                return;
            }
            run.reply(hello_for(b));
            run.reply(Source{"Only", "", ""});
            run.reply(Done{});
        });
    TwainBackend backend(launcher, quick());
    const auto devices = backend.list();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ((*devices)[0].id, "x86:Only");

    auto broken = std::make_shared<FakeLauncher>(std::vector{Bitness::X64}, [](FakeRun& run, Bitness) {
        (void)run.request();
        run.reply(Hello{1, 32, "twaindsm.dll"});
    });
    EXPECT_EQ(TwainBackend(broken, quick()).list().error().text,
              "The 64-bit TWAIN worker is the wrong version (protocol 1, 32-bit).");
    EXPECT_EQ(
        TwainBackend(std::make_shared<FakeLauncher>(std::vector<Bitness>{}, nullptr), quick()).list().error(),
        ScanError::unavailable("TWAIN"));
}

TEST(TwainBackend, ScanAssemblesPagesAndKeepsACompletePageWithoutItsEnd) {
    auto launcher = std::make_shared<FakeLauncher>(std::vector{Bitness::X64}, [](FakeRun& run, Bitness b) {
        EXPECT_NE(run.request().find("\"source_name\":\"Desk\""), std::string::npos);
        run.reply(hello_for(b));
        run.reply(Heartbeat{});
        send_gray_page(run);
        send_gray_page(run, false);
        run.reply(Done{});
    });
    TwainBackend backend(launcher, quick());
    Progress progress;
    const auto result = backend.scan(request("x64:Desk"), progress);
    ASSERT_TRUE(result) << result.error().text;
    ASSERT_EQ(progress.pages.size(), 2u);
    EXPECT_EQ(progress.pages[0].pixels.bytes,
              (std::vector<std::uint8_t>{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}));
    EXPECT_EQ(progress.pages[0].dpi, 200u);
    EXPECT_EQ(launcher->kills(), 0);
}

TEST(TwainBackend, WorkerFaultsEndTheScanWithTheirSentence) {
    struct Case {
        const char* what;
        std::function<void(FakeRun&)> script;
        ScanError error;
    };
    const Case cases[] = {
        {"no hello", [](FakeRun& run) { run.reply(Done{}); },
         ScanError::other("The 64-bit TWAIN worker did not introduce itself.")},
        {"silent end", [](FakeRun& run) { run.reply(hello_for(Bitness::X64)); },
         ScanError::other("The 64-bit TWAIN worker stopped unexpectedly.")},
        {"bad line",
         [](FakeRun& run) {
             run.reply(hello_for(Bitness::X64));
             run.raw("{\"msg\":\"progress\"}\n");
         },
         ScanError::other("The 64-bit TWAIN worker sent something unreadable: unknown reply \"progress\".")},
        {"paper problem after a whole page",
         [](FakeRun& run) {
             run.reply(hello_for(Bitness::X64));
             send_gray_page(run, false);
             run.reply(WorkerError{WorkerErrorKind::PaperProblem, "Paper jam"});
         },
         ScanError::device("Paper jam")},
        {"pixels before a page",
         [](FakeRun& run) {
             run.reply(hello_for(Bitness::X64));
             run.reply(MemoryBuffer{1, 1, 1, 0, 0, 1});
             run.raw("x");
         },
         ScanError::other("The scanner sent pixels before starting a page.")},
        {"silence",
         [](FakeRun& run) {
             run.reply(hello_for(Bitness::X64));
             std::this_thread::sleep_for(std::chrono::milliseconds(700));
         },
         ScanError::other("The scanner stopped responding for 0 seconds, so the scan was stopped.")},
    };
    for (const auto& c : cases) {
        auto launcher = std::make_shared<FakeLauncher>(std::vector{Bitness::X64}, [&](FakeRun& run, Bitness) {
            (void)run.request();
            c.script(run);
        });
        TwainBackend backend(launcher, quick());
        Progress progress;
        EXPECT_EQ(backend.scan(request("x64:Desk"), progress).error(), c.error) << c.what;
        if (std::string(c.what) == "paper problem after a whole page") {
            EXPECT_EQ(progress.pages.size(), 1u) << "the whole page is handed over before the error";
        }
    }
}

TEST(TwainBackend, CancelAndRefusedPagesStopTheWorker) {
    // The worker keeps sending pages and ignores the cancel: it is killed once the grace is over.
    auto stubborn = std::make_shared<FakeLauncher>(std::vector{Bitness::X64}, [](FakeRun& run, Bitness) {
        (void)run.request();
        run.reply(hello_for(Bitness::X64));
        for (int i = 0; i < 200 && !*run.killed; ++i) {
            send_gray_page(run);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    {
        TwainBackend backend(stubborn, quick());
        Progress progress;
        progress.cancel_after = 1;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(backend.scan(request("x64:Desk"), progress).error(), ScanError::cancelled());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_GE(progress.pages.size(), 1u);
    }
    EXPECT_EQ(stubborn->kills(), 1);

    auto obliging = std::make_shared<FakeLauncher>(std::vector{Bitness::X64}, [](FakeRun& run, Bitness) {
        (void)run.request();
        run.reply(hello_for(Bitness::X64));
        for (int i = 0; i < 5; ++i) {
            send_gray_page(run);
        }
        if (run.request() == encode_request(CancelRequest{})) {
            run.reply(WorkerError{WorkerErrorKind::Cancelled, ""});
        }
    });
    TwainBackend backend(obliging, quick());
    Progress progress;
    progress.refuse_page = 1;
    EXPECT_EQ(backend.scan(request("x64:Desk"), progress).error(), ScanError::other("The disk is full."));
    EXPECT_EQ(progress.pages.size(), 1u) << "the pages after the refused one are dropped unseen";
    EXPECT_EQ(obliging->kills(), 0);
}

TEST(TwainBackend, RequestsAreCheckedBeforeAWorkerStarts) {
    auto launcher = std::make_shared<FakeLauncher>(std::vector{Bitness::X86}, [](FakeRun& run, Bitness b) {
        (void)run.request();
        run.reply(hello_for(b));
        run.reply(Source{"Desk", "", ""});
        run.reply(Done{});
    });
    TwainBackend backend(launcher, quick());
    Progress progress;
    auto bad = request("x86:Desk");
    bad.dpi = 19201;
    EXPECT_EQ(backend.scan(bad, progress).error().text,
              "19201 dpi is not a resolution a scanner can scan at.");
    EXPECT_EQ(backend.scan(request("x64:Desk"), progress).error(), ScanError::unavailable("64-bit TWAIN"));
    EXPECT_EQ(backend.scan(request("X86:Desk"), progress).error(), ScanError::not_found("Desk"));
}

}  // namespace
}  // namespace zorvi::scan::twain

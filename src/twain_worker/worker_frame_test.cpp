#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "scan/twain/twain_backend.h"
#include "twain_worker/worker_frame.h"

namespace zorvi::twain_worker {
namespace {

using namespace scan::twain;
using namespace std::chrono_literals;

class TextInput final : public ByteSource {
  public:
    explicit TextInput(std::string text, bool hold_open = false)
        : text_(std::move(text)), hold_open_(hold_open) {}
    Result<std::size_t, std::string> read_some(std::span<std::uint8_t> into) override {
        if (at_ == text_.size()) {
            while (hold_open_ && !released_) {
                std::this_thread::sleep_for(1ms);
            }
            return std::size_t{0};
        }
        const auto n = std::min(into.size(), text_.size() - at_);
        std::memcpy(into.data(), text_.data() + at_, n);
        at_ += n;
        return n;
    }
    std::atomic<bool> released_{false};

  private:
    std::string text_;
    bool hold_open_;
    std::size_t at_ = 0;
};

class TextOutput final : public ReplyOutput {
  public:
    Result<void, std::string> write(std::string_view bytes) override {
        text += bytes;
        return {};
    }
    std::string text;
};

class ScriptedSession final : public TwainSession {
  public:
    std::vector<ListedSource> sources;
    bool wait_for_cancel = false;
    std::optional<ScanSettings> scanned;

    Result<std::vector<ListedSource>, WorkerError> list_sources() override { return sources; }
    Result<void, WorkerError> run_scan(const ScanSettings& settings, const std::atomic<bool>& cancel,
                                       const EventSink& sink) override {
        scanned = settings;
        ImageInfo info{2, 1, 150, 150, 1, 8, 1, {8, 0, 0, 0, 0, 0, 0, 0}};
        if (!sink(PageStart{info}) || !sink(StripEvent{{7, 9}, MemoryBuffer{2, 1, 2, 0, 0, 0}}) ||
            !sink(PageEnd{})) {
            return fail(WorkerError{WorkerErrorKind::Cancelled, {}});
        }
        while (wait_for_cancel && !cancel) {
            std::this_thread::sleep_for(1ms);
        }
        if (cancel) {
            return fail(WorkerError{WorkerErrorKind::Cancelled, {}});
        }
        return {};
    }
};

const std::string hello = "{\"msg\":\"hello\",\"protocol\":1,\"bits\":64,\"dsm\":\"twaindsm.dll\"}\n";

TEST(WorkerFrame, FirstRequestDecidesTheRun) {
    struct Case {
        std::string input;
        int code;
        std::string output;
    };
    const Case cases[] = {
        {"", 2, ""},
        {"{\"op\":\"list\"}", 2, ""},
        {"{\"op\":\"LIST\"}\n", 2, ""},
        {"{\"op\":\"cancel\"}\n", 0, hello + "{\"msg\":\"done\"}\n"},
        {"{\"op\":\"list\",\"x\":1}\n", 0,
         hello + "{\"msg\":\"source\",\"name\":\"Desk\\t\\\"1\\\" "
                 "caf\xc3\xa9\",\"manufacturer\":\"A\",\"family\":\"F\"}\n"
                 "{\"msg\":\"done\"}\n"},
    };
    for (const auto& c : cases) {
        ScriptedSession session;
        session.sources = {{"Desk\t\"1\" caf\xc3\xa9", "A", "F"}};
        TextOutput output;
        EXPECT_EQ(worker_main(std::make_shared<TextInput>(c.input), output, session, 64), c.code) << c.input;
        EXPECT_EQ(output.text, c.output) << c.input;
    }
}

TEST(WorkerFrame, ScanWritesEventsAndTheEndOfInputCancels) {
    const std::string scan =
        "{\"op\":\"scan\",\"source_name\":\"Desk\",\"dpi\":150,\"color\":\"gray\",\"paper\":\"feeder\","
        "\"width_mils\":8500,\"height_mils\":11000,\"alignment\":\"origin\"}\n";
    ScriptedSession session;
    session.wait_for_cancel = true;
    TextOutput output;
    auto input = std::make_shared<TextInput>(scan + "{\"op\":\"scan\"}\n");
    EXPECT_EQ(worker_main(input, output, session, 32), 1);
    ASSERT_TRUE(session.scanned);
    EXPECT_EQ(session.scanned->paper, scan::PaperSource::Feeder);
    EXPECT_NE(output.text.find(",\"x_resolution\":150.0,"), std::string::npos);
    EXPECT_NE(output.text.find(
                  "{\"msg\":\"memory_buffer\",\"columns\":2,\"rows\":1,\"bytes_per_row\":2,\"x_offset\":0,"
                  "\"y_offset\":0,\"bytes\":2}\n\x07\x09{\"msg\":\"page_end\"}\n"),
              std::string::npos);
    EXPECT_TRUE(output.text.ends_with("{\"msg\":\"error\",\"kind\":\"cancelled\",\"detail\":\"\"}\n"));
}

TEST(WorkerProgram, TheShippedWorkerOfThisBuildSaysTwainIsUnavailable) {
    const char* folder = std::getenv("ZORVI_TWAIN_FOLDER");
    if (folder == nullptr) {
        GTEST_SKIP() << "this build ships no worker program to run";
    }
    TwainBackend backend(std::make_shared<WorkerExePaths>(std::filesystem::path(folder)));
    EXPECT_EQ(backend.list().error(), scan::ScanError::unavailable("TWAIN"));
    TwainBackend missing(std::make_shared<WorkerExePaths>(std::filesystem::path(folder) / "nowhere"));
    EXPECT_EQ(missing.list().error(), scan::ScanError::unavailable("TWAIN"));
}

}  // namespace
}  // namespace zorvi::twain_worker

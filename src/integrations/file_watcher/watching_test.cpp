/*
 * Drives Watching from a folder event to the items the page receives. Two tests send events by
 * hand through a fake factory, one with real files and one with a fake disk that can block; the
 * third uses the system's watcher on real files. In each, the event thread batches and classifies,
 * the delivery thread calls the emitter, and the test thread waits for the numbered delivery.
 * Timing matters: the tests run with the default 50 ms quiet time, 500 ms batch limit and 250 ms
 * delivery delay.
 */
#include "integrations/file_watcher/watching.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "os/emulation.h"
#include "os/file_system.h"
#include "os/path_rules.h"
#include "os/path_text.h"
#include "os/scratch_folder_test.h"

namespace zorvi::file_watcher {
namespace {

using namespace std::chrono_literals;

// What the page received, with a wait for the next delivery.
class Deliveries {
  public:
    // The emitter keeps a pointer to this object and runs on the delivery thread, so the object
    // must outlive the Watching that uses it. As a fixture member it does, since each Watching is
    // local to a test body.
    Emitter emitter() {
        return [this](Json items) {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(items));
            arrived_.notify_all();
        };
    }
    // The items of the `n`th delivery (from 1), or null when it did not come in time.
    Json wait_for(std::size_t n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, limit, [&] { return received_.size() >= n; });
        return received_.size() >= n ? received_[n - 1] : Json();
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return received_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Json> received_;
};

// A watcher whose events the test sends by hand; like a system watcher, it reports nothing once disposed.
class HandWatchers final : public WatcherFactory {
  public:
    Result<std::unique_ptr<FolderWatch>, std::string> start(const std::string&, EventSink sink) override {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
        return std::unique_ptr<FolderWatch>(std::make_unique<Disposal>(*this));
    }
    // The sink runs under the same mutex that disposal takes, so disposal waits for a send in
    // progress and no event gets through after it. There is one sink, so this factory serves one
    // watched folder at a time.
    void send(WatchEvent event) {
        std::lock_guard lock(mutex_);
        if (sink_)
            sink_(std::move(event));
    }

  private:
    struct Disposal final : FolderWatch {
        explicit Disposal(HandWatchers& owner) : owner_(owner) {}
        ~Disposal() override {
            std::lock_guard lock(owner_.mutex_);
            owner_.sink_ = nullptr;
        }
        HandWatchers& owner_;
    };
    std::mutex mutex_;
    EventSink sink_;
};

// A disk on which reading the status of held.pdf waits until the test lets it go (or a few seconds pass);
// everything else is a 1-byte file, and the watched folder "/w" a folder.
class SlowDisk final : public FileAccess {
  public:
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool holding() {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    Result<FileStatus, os::Error> stat(std::string_view path) const override {
        if (path == "/w")
            return FileStatus{0, 0, 0, false, true};
        if (path.ends_with("held.pdf")) {
            std::unique_lock lock(mutex_);
            // Stays true after the release, so holding() tells that the check was entered, not
            // that it is still blocked. The wait gives up the mutex, which lets holding() and
            // release() in meanwhile.
            holding_ = true;
            changed_.wait_for(lock, 3s, [&] { return released_; });
        }
        return FileStatus{1, 0, 0, true, false};
    }
    Result<std::vector<std::string>, os::Error> read_dir(std::string_view) const override { return {}; }
    Result<std::string, os::Error> read_file(std::string_view) const override { return {}; }
    Result<void, os::Error> write_file(std::string_view, std::string_view) const override { return {}; }
    Result<std::string, os::Error> canonical_path(std::string_view path) const override {
        return std::string(path);
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool holding_ = false;
    bool released_ = false;
};

class WatchingTest : public ::testing::Test {
  protected:
    static std::string text(const std::filesystem::path& path) { return os::path_to_utf8(path); }
    Json watch(Watching& watching, const std::filesystem::path& folder) {
        const Json path(text(folder));
        return watching.watch(&path);
    }

    os::ScratchFolder scratch_;
    Deliveries page_;
};

TEST_F(WatchingTest, ABurstBecomesOneDeliveryOfMergedItems) {
    auto hand = std::make_shared<HandWatchers>();
    Watching watching(hand, real_file_access(), page_.emitter(), [] { return std::string("/"); });
    ASSERT_EQ(watch(watching, scratch_.path())["code"], 200);
    const std::string folder = text(scratch_.path());
    // The files are written first, so that the burst itself stays well inside one batch's 500 ms on a
    // loaded machine too; a burst cut in two would turn the creates into updates.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(os::write_file(os::path_from_utf8(folder + "/f" + std::to_string(i) + ".pdf"), "12"));
    // Each of the 100 names gets one added event and then 99 modified ones, which must merge into
    // a single create.
    for (int i = 0; i < 10'000; ++i) {
        const std::string name = folder + "/f" + std::to_string(i % 100) + ".pdf";
        hand->send({i < 100 ? WatchEvent::Kind::added : WatchEvent::Kind::modified, name});
    }
    const Json items = page_.wait_for(1);
    ASSERT_TRUE(items.is_array());
    ASSERT_EQ(items.size(), 100u);
    // f0.pdf is first both in order of arrival and in byte order, and its size is the 2 bytes
    // written above.
    EXPECT_EQ(items[0], (Json{{"path", text(scratch_ / "f0.pdf")}, {"type", "create"}, {"size", 2}}));
    watching.stop_all();
    hand->send({WatchEvent::Kind::added, folder + "/late.pdf"});
    // A late event would need about 50 ms of quiet and 250 ms of delay to arrive, so 400 ms is
    // enough to show that none does.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(page_.count(), 1u);
}

// A batch whose file checks take long neither holds back the delivery that is already due nor the stop,
// which must leave time for the other shutdown work.
TEST_F(WatchingTest, NeitherDeliveryNorStopWaitsForASlowDisk) {
    auto hand = std::make_shared<HandWatchers>();
    auto disk = std::make_shared<SlowDisk>();
    Watching watching(hand, disk, page_.emitter(), [] { return std::string("/"); });
    const Json folder("/w");
    ASSERT_EQ(watching.watch(&folder)["code"], 200);
    hand->send({WatchEvent::Kind::added, "/w/a.pdf"});
    // Puts the two files in separate batches. The first closes at about 50 ms and is due at about
    // 300 ms; the second closes at about 150 ms and then blocks in stat for up to 3 s. The 1 s
    // limit below therefore fails if deliveries wait for file checks.
    std::this_thread::sleep_for(100ms);
    hand->send({WatchEvent::Kind::added, "/w/held.pdf"});

    const std::string reported = os::path_join({"/w", "a.pdf"}, os::native_path_flavour());
    EXPECT_EQ(page_.wait_for(1, 1s), (Json::array({{{"path", reported}, {"type", "create"}, {"size", 1}}})));
    EXPECT_TRUE(disk->holding());
    const auto stopping = std::chrono::steady_clock::now();
    watching.stop_all();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 500ms);
    // Lets the detached event thread finish its check; it then finds the state closed and drops
    // held.pdf, so the count stays at 1. The thread shares ownership of the disk through the watch
    // state.
    disk->release();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(page_.count(), 1u);
}

TEST_F(WatchingTest, TheSystemWatcherReportsCreateUpdateRenameAndDelete) {
    if (os::running_under_wine())
        GTEST_SKIP()
            << "Wine's ReadDirectoryChangesW misses changes in subfolders that existed before the watch";
    Watching watching(system_watcher_factory(), real_file_access(), page_.emitter(),
                      [] { return std::string("/"); });
    // Created before the watch starts, so that the first delivery holds the file alone.
    ASSERT_TRUE(os::create_folders(scratch_ / "old"));
    ASSERT_EQ(watch(watching, scratch_.path())["code"], 200);

    ASSERT_TRUE(os::write_file(scratch_ / "old" / "a.pdf", std::string(1024, 'x')));
    EXPECT_EQ(
        page_.wait_for(1),
        (Json::array({{{"path", text(scratch_ / "old" / "a.pdf")}, {"type", "create"}, {"size", 1024}}})));

    // Each step waits for the delivery before it; otherwise the changes to one path would merge,
    // and this update would vanish into the create.
    ASSERT_TRUE(os::write_file(scratch_ / "old" / "a.pdf", "y"));
    EXPECT_EQ(page_.wait_for(2),
              (Json::array({{{"path", text(scratch_ / "old" / "a.pdf")}, {"type", "update"}, {"size", 1}}})));

    // A rename arrives as a delete of the old path and a create of the new one in the same
    // delivery. The delete carries no size.
    ASSERT_TRUE(os::rename(scratch_ / "old" / "a.pdf", scratch_ / "old" / "b.txt"));
    EXPECT_EQ(page_.wait_for(3),
              (Json::array({{{"path", text(scratch_ / "old" / "a.pdf")}, {"type", "delete"}},
                            {{"path", text(scratch_ / "old" / "b.txt")}, {"type", "create"}, {"size", 1}}})));

    // inotify watches single directories, not trees, so on Linux a file written straight after its
    // new parent folders is the hard case. Only the last item is compared, whatever the delivery
    // holds before it.
    ASSERT_TRUE(os::create_folders(scratch_ / "new" / "inner"));
    ASSERT_TRUE(os::write_file(scratch_ / "new" / "inner" / "c.png", "png"));
    const Json created = page_.wait_for(4);
    ASSERT_TRUE(created.is_array());
    EXPECT_EQ(created.back(),
              (Json{{"path", text(scratch_ / "new" / "inner" / "c.png")}, {"type", "create"}, {"size", 3}}));

    ASSERT_TRUE(os::remove_file(scratch_ / "old" / "b.txt"));
    EXPECT_EQ(page_.wait_for(5),
              (Json::array({{{"path", text(scratch_ / "old" / "b.txt")}, {"type", "delete"}}})));
    watching.stop_all();
}

}  // namespace
}  // namespace zorvi::file_watcher

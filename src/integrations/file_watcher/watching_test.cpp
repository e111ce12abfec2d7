#include "integrations/file_watcher/watching.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "os/emulation.h"
#include "os/file_system.h"
#include "os/path_text.h"
#include "os/scratch_folder_test.h"

namespace zorvi::file_watcher {
namespace {

using namespace std::chrono_literals;

// What the page received, with a wait for the next delivery.
class Deliveries {
  public:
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
    for (int i = 0; i < 10'000; ++i) {
        const std::string name = folder + "/f" + std::to_string(i % 100) + ".pdf";
        if (i < 100) {
            ASSERT_TRUE(os::write_file(os::path_from_utf8(name), "12"));
        }
        hand->send({i < 100 ? WatchEvent::Kind::added : WatchEvent::Kind::modified, name});
    }
    const Json items = page_.wait_for(1);
    ASSERT_TRUE(items.is_array());
    ASSERT_EQ(items.size(), 100u);
    EXPECT_EQ(items[0], (Json{{"path", text(scratch_ / "f0.pdf")}, {"type", "create"}, {"size", 2}}));
    watching.stop_all();
    hand->send({WatchEvent::Kind::added, folder + "/late.pdf"});
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(page_.count(), 1u);
}

TEST_F(WatchingTest, TheSystemWatcherReportsCreateUpdateRenameAndDelete) {
    if (os::running_under_wine())
        GTEST_SKIP()
            << "Wine's ReadDirectoryChangesW misses changes in subfolders that existed before the watch";
    Watching watching(system_watcher_factory(), real_file_access(), page_.emitter(),
                      [] { return std::string("/"); });
    ASSERT_TRUE(os::create_folders(scratch_ / "old"));
    ASSERT_EQ(watch(watching, scratch_.path())["code"], 200);

    ASSERT_TRUE(os::write_file(scratch_ / "old" / "a.pdf", std::string(1024, 'x')));
    EXPECT_EQ(
        page_.wait_for(1),
        (Json::array({{{"path", text(scratch_ / "old" / "a.pdf")}, {"type", "create"}, {"size", 1024}}})));

    ASSERT_TRUE(os::write_file(scratch_ / "old" / "a.pdf", "y"));
    EXPECT_EQ(page_.wait_for(2),
              (Json::array({{{"path", text(scratch_ / "old" / "a.pdf")}, {"type", "update"}, {"size", 1}}})));

    ASSERT_TRUE(os::rename(scratch_ / "old" / "a.pdf", scratch_ / "old" / "b.txt"));
    EXPECT_EQ(page_.wait_for(3),
              (Json::array({{{"path", text(scratch_ / "old" / "a.pdf")}, {"type", "delete"}},
                            {{"path", text(scratch_ / "old" / "b.txt")}, {"type", "create"}, {"size", 1}}})));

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

/*
 * Drives FileWatcher through handle() with JSON lists like those a page sends, on the real disk
 * inside a scratch folder. Live watching alone is replaced, by a factory that refuses to start.
 * Each test has its own module and stores, but the steps within a test build on files left by
 * earlier steps, so their order matters.
 */
#include "integrations/file_watcher/file_watcher.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "integrations/conventions.h"
#include "os/file_system.h"
#include "os/path_text.h"
#include "os/scratch_folder_test.h"

namespace zorvi::file_watcher {
namespace {

// Its refusal text in a reply shows that the request passed the checks made before a watcher is
// started.
class NoWatchers final : public WatcherFactory {
  public:
    Result<std::unique_ptr<FolderWatch>, std::string> start(const std::string&, EventSink) override {
        return fail(std::string("no watching here"));
    }
};

class FileWatcherTest : public ::testing::Test {
  protected:
    // No host is set, so events would be dropped. The storage folders are left uncreated, which
    // makes the first save of each kind create its own.
    FileWatcherTest() {
        FileWatcherConfig config;
        config.snapshots_dir = text(scratch_ / "store" / "snapshots");
        config.last_synced_dir = text(scratch_ / "store" / "last_synced");
        config.files = real_file_access();
        config.watchers = std::make_shared<NoWatchers>();
        config.current_folder = [this] { return text(scratch_.path()); };
        module_ = std::make_unique<FileWatcher>(std::move(config));
        (void)os::create_folders(scratch_ / "docs");
        folder_ = text(scratch_ / "docs");
    }
    static std::string text(const std::filesystem::path& path) { return os::path_to_utf8(path); }
    // A path in the watched folder, with the system's separator.
    [[nodiscard]] std::string in(std::string_view name) const { return text(scratch_ / "docs" / name); }
    // Sends `list` as the sole argument. A result that is not a value is recorded as a failure,
    // and the test goes on with a null JSON.
    Json reply(Json list) {
        auto result = module_->handle({std::move(list)});
        EXPECT_TRUE(result.is_value());
        return result.is_value() ? result.json() : Json();
    }
    void put(std::string_view name, std::string_view bytes) {
        // ASSERT_TRUE returns from this helper, not from the test that called it.
        ASSERT_TRUE(os::write_file(scratch_ / "docs" / name, bytes));
    }

    // Declared before module_ and so destroyed after it: the module's current_folder callback
    // reads it through `this`.
    os::ScratchFolder scratch_;
    std::unique_ptr<FileWatcher> module_;
    std::string folder_;
};

TEST_F(FileWatcherTest, DispatchAnswersArgumentErrorsAsReplies) {
    EXPECT_EQ(module_->handle({Json(5)}).error_text(), "args is not iterable");
    // Action names are compared exactly: the known one is spelt "saveSnapShot".
    EXPECT_EQ(reply(Json::array({"saveSnapshot", Json::object()})), integrations::unknown_action_response());
    // A bare text gets as far as the action check, unlike the number 5 above, but yields no known
    // action.
    EXPECT_EQ(reply(Json("watch")), integrations::unknown_action_response());
    EXPECT_EQ(reply(Json::array({"getLastSyncedTime"})),
              (Json{{"code", 500},
                    {"message", "Cannot read properties of undefined (reading 'folderPath')"},
                    {"data",
                     {{"name", "TypeError"},
                      {"message", "Cannot read properties of undefined (reading 'folderPath')"}}}}));
    EXPECT_TRUE(module_->handle({Json::array({"unsubscribe"})}).is_undefined());
    const Json typed = reply(Json::array({"watch", {{"folderPath", 5}}}));
    EXPECT_EQ(typed["data"]["message"],
              "The \"paths[0]\" argument must be of type string. Received type number (5)");
    // The next three folders fail one stage later each time: a missing path, a plain file, and a
    // real folder that gets as far as the factory.
    EXPECT_EQ(reply(Json::array({"watch", {{"folderPath", in("none")}}}))["data"]["code"], "ENOENT");
    put("file", "x");
    EXPECT_EQ(reply(Json::array({"watch", {{"folderPath", in("file")}}}))["data"]["message"],
              "Not a directory");
    EXPECT_EQ(reply(Json::array({"watch", {{"folderPath", folder_}}}))["data"]["message"],
              "no watching here");
}

TEST_F(FileWatcherTest, FolderKeyIsTheMd5OfTheTextAsSent) {
    const Json docs("C:\\Docs"), slashed("C:\\Docs\\"), number(42);
    EXPECT_EQ(folder_key(&docs).value(), hex_lower(digest_of(DigestKind::md5, "C:\\Docs")));
    EXPECT_NE(folder_key(&docs).value(), folder_key(&slashed).value());
    EXPECT_EQ(
        folder_key(&number).error().message,
        "The \"data\" argument must be of type string or an instance of Buffer, TypedArray, or DataView. "
        "Received type number (42)");
}

TEST_F(FileWatcherTest, LastSyncedTimesAreStoredAsSent) {
    // The whole reply is compared, to show that "data" is absent before the first save.
    EXPECT_EQ(reply(Json::array({"getLastSyncedTime", {{"folderPath", folder_}}})),
              (Json{{"code", 200}, {"message", "OK"}}));
    EXPECT_EQ(reply(Json::array({"saveLastSyncedTime",
                                 {{"folderPath", folder_}, {"time", "2024-05-01T10:00:00Z"}}}))["code"],
              200);
    EXPECT_EQ(reply(Json::array({"getLastSyncedTime", {{"folderPath", folder_}}}))["data"],
              "2024-05-01T10:00:00Z");
    // The added slash makes another folder text with a key of its own, under which nothing is
    // stored.
    EXPECT_EQ(reply(Json::array({"getLastSyncedTime", {{"folderPath", folder_ + "/"}}})).contains("data"),
              false);

    // A number is truthy but not a text, so it is refused; the read that follows shows that the
    // stored time is untouched.
    const Json refused =
        reply(Json::array({"saveLastSyncedTime", {{"folderPath", folder_}, {"time", 1700000000000}}}));
    EXPECT_EQ(refused["data"]["code"], "ERR_INVALID_ARG_TYPE");
    EXPECT_EQ(reply(Json::array({"getLastSyncedTime", {{"folderPath", folder_}}}))["data"],
              "2024-05-01T10:00:00Z");
    EXPECT_EQ(reply(Json::array({"saveLastSyncedTime", {{"folderPath", folder_}, {"time", 0}}}))["code"],
              200);
    const std::string now = reply(Json::array({"getLastSyncedTime", {{"folderPath", folder_}}}))["data"];
    // Zero counted as no time, so the present one was stored. Millisecond times have 13 digits
    // from 1'000'000'000'000, in 2001, until the year 2286.
    EXPECT_EQ(now.size(), 13u);

    const Json other("other");
    // A folder in the place of the file passes the status check and fails on reading, hence
    // EISDIR.
    ASSERT_TRUE(os::create_folders(scratch_ / "store" / "last_synced" /
                                   ("last_synced_" + folder_key(&other).value() + ".txt")));
    EXPECT_EQ(reply(Json::array({"getLastSyncedTime", {{"folderPath", "other"}}}))["data"]["code"], "EISDIR");
}

TEST_F(FileWatcherTest, ChangesSinceTheSnapshotIncludeUnsyncedPaths) {
    put("a.pdf", "12345");
    put("keep.txt", "1");
    put("unsynced.pdf", "123");
    // With neither a snapshot nor an unsynced list, the reply has the error code and no unsynced
    // member.
    const Json no_snapshot = reply(Json::array({"getChangesSinceLastOpened", {{"folderPath", folder_}}}));
    EXPECT_EQ(no_snapshot["data"],
              (Json{{"operation", "getChangesSinceLastOpened"}, {"errorCode", "ENOENT"}}));

    // The first entry alone comes back. The folder itself and the path elsewhere are dropped on
    // saving, 7 is not a text, and "gone.pdf" is stored but dropped on reading because no such
    // file exists.
    const Json unsynced = Json::array({in("unsynced.pdf"), folder_, "/elsewhere/x.pdf", in("gone.pdf"), 7});
    EXPECT_EQ(
        reply(Json::array({"saveSnapShot", {{"folderPath", folder_}, {"unsyncedPaths", unsynced}}}))["code"],
        200);
    EXPECT_EQ(reply(Json::array({"getChangesSinceLastOpened", {{"folderPath", folder_}}}))["data"],
              (Json::array({{{"path", in("unsynced.pdf")}, {"type", "create"}, {"size", 3}}})));

    // A rename shows as a deletion and a creation. The new write time alone makes "keep.txt" an
    // update, its size still being 1.
    ASSERT_TRUE(os::rename(scratch_ / "docs" / "a.pdf", scratch_ / "docs" / "b.pdf"));
    ASSERT_TRUE(os::set_write_time(scratch_ / "docs" / "keep.txt", os::unix_epoch_file_time));
    ASSERT_TRUE(os::create_folders(scratch_ / "docs" / "new"));
    const Json changes = reply(Json::array({"getChangesSinceLastOpened", {{"folderPath", folder_}}}))["data"];
    // Deleted paths and folders carry no size. "unsynced.pdf" stands last because unsynced records
    // are appended after the compared changes.
    EXPECT_EQ(changes, (Json::array({{{"path", in("a.pdf")}, {"type", "delete"}},
                                     {{"path", in("b.pdf")}, {"type", "create"}, {"size", 5}},
                                     {{"path", in("keep.txt")}, {"type", "update"}, {"size", 1}},
                                     {{"path", in("new")}, {"type", "create"}},
                                     {{"path", in("unsynced.pdf")}, {"type", "create"}, {"size", 3}}})));

    // A folder that is not a text has no key, so its unsynced list cannot even be named and is
    // reported as unreadable.
    const Json bad = reply(Json::array({"getChangesSinceLastOpened", {{"folderPath", 42}}}));
    EXPECT_EQ(bad["data"], (Json{{"operation", "getChangesSinceLastOpened"},
                                 {"errorCode", "ERR_INVALID_ARG_TYPE"},
                                 {"unsyncedUnreadable", true}}));
    EXPECT_EQ(reply(Json::array({"saveSnapShot", {{"folderPath", 42}}}))["data"]["errorCode"],
              "ERR_INVALID_ARG_TYPE");
    // The folder text is valid, so the save gets as far as the scan, whose failure is reported
    // without a specific code.
    EXPECT_EQ(reply(Json::array({"saveSnapShot", {{"folderPath", in("none")}}}))["data"]["errorCode"],
              "UNKNOWN");
}

TEST_F(FileWatcherTest, ManualScanAnswersTheDocumentsAfterTheCutOff) {
    put("r.pdf", "123");
    // The stamp "0" gives a cut-off that lies before the file just written, so the file is found.
    const Json found =
        reply(Json::array({"manualScan", {{"folderPath", folder_}, {"lastSyncedTimeStamp", "0"}}}));
    EXPECT_EQ(found["data"], (Json::array({{{"path", in("r.pdf")}, {"size", 3}}})));
    EXPECT_EQ(reply(Json::array({"manualScan", {{"folderPath", 5}}}))["data"]["code"],
              "ERR_INVALID_ARG_TYPE");
}

}  // namespace
}  // namespace zorvi::file_watcher

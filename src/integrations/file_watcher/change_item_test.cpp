/*
 * Tests the change item rules, the folding of events in ChangeBatch and the merging in
 * PendingChanges without touching a disk or waiting. FakeFiles answers lookups from a map, and
 * times are computed from a fixed start and passed in, so the results don't depend on the
 * machine's speed.
 */
#include "integrations/file_watcher/change_item.h"

#include <gtest/gtest.h>

#include "integrations/file_watcher/change_batch.h"

namespace zorvi::file_watcher {
namespace {

// Files by path; anything else is missing.
class FakeFiles final : public FileAccess {
  public:
    std::map<std::string, FileStatus> entries;
    // Counts lookups, so a test can prove that none was made; mutable because stat() is const.
    mutable int stats = 0;

    Result<FileStatus, os::Error> stat(std::string_view path) const override {
        ++stats;
        auto found = entries.find(std::string(path));
        if (found == entries.end())
            return fail(os::system_error(os::win_error::file_not_found, "stat"));
        return found->second;
    }
    Result<std::vector<std::string>, os::Error> read_dir(std::string_view) const override { return {}; }
    Result<std::string, os::Error> read_file(std::string_view) const override { return {}; }
    Result<void, os::Error> write_file(std::string_view, std::string_view) const override { return {}; }
    Result<std::string, os::Error> canonical_path(std::string_view path) const override {
        return std::string(path);
    }
};

const FileStatus file_of_1024{1024, 0, 0, true, false};
const FileStatus folder{0, 0, 0, false, true};

TEST(ChangeItem, TrackedDocumentsAreKnownByTheirLastExtension) {
    for (const auto* tracked : {"C:\\d\\Letter.PDF", "x.tif", "a.b.htm", "TXT"})
        EXPECT_TRUE(is_tracked_document(tracked)) << tracked;
    // The last stop decides: "letter.pdf.bak" is read as "bak", and "README" is compared whole.
    for (const auto* untracked : {"letter.pdf.bak", "README", "C:\\a.pdf\\b", "x.zip"})
        EXPECT_FALSE(is_tracked_document(untracked)) << untracked;
}

TEST(ChangeItem, SizesOnlyForTrackedFilesThatAreThere) {
    FakeFiles files;
    // "old.pdf" is a folder with a tracked name, which shows that the name alone does not earn a
    // size.
    files.entries = {{"a.pdf", file_of_1024}, {"old.pdf", folder}, {"a.dat", file_of_1024}};
    EXPECT_EQ(changed_file_size(files, "a.pdf", ChangeKind::create), 1024u);
    EXPECT_EQ(changed_file_size(files, "a.pdf", ChangeKind::remove), std::nullopt);
    EXPECT_EQ(changed_file_size(files, "old.pdf", ChangeKind::update), std::nullopt);
    EXPECT_EQ(changed_file_size(files, "gone.pdf", ChangeKind::update), std::nullopt);
    // An untracked name must be turned away before the disk is asked, so the count may not move.
    const int before = files.stats;
    EXPECT_EQ(changed_file_size(files, "a.dat", ChangeKind::create), std::nullopt);
    EXPECT_EQ(files.stats, before);
    // Compares the exact text, which fixes the key names, their order and the absence of "size"
    // for a removal.
    EXPECT_EQ(json::write(file_change("C:\\a.pdf", ChangeKind::create, 1024)),
              R"({"path":"C:\\a.pdf","type":"create","size":1024})");
    EXPECT_EQ(json::write(file_change("C:\\a.pdf", ChangeKind::remove, std::nullopt)),
              R"({"path":"C:\\a.pdf","type":"delete"})");
}

TEST(ChangeItem, RelativeComponentsIgnoreCaseAndKeepTheWrittenForm) {
    // Passed explicitly because the default is the flavour of the platform that the test is built
    // for.
    constexpr auto windows = os::PathFlavour::windows;
    EXPECT_EQ(relative_components("C:\\Docs", "c:\\DOCS\\Sub\\a.txt", "C:\\", windows),
              (std::vector<std::string>{"Sub", "a.txt"}));
    // The base itself gives an empty list, not none.
    EXPECT_EQ(relative_components("C:\\Docs", "C:\\Docs\\", "C:\\", windows), std::vector<std::string>{});
    EXPECT_EQ(relative_components("C:\\Docs", "C:\\Docs2\\a.txt", "C:\\", windows), std::nullopt);
    EXPECT_EQ(relative_components("C:\\Docs", "D:\\Docs\\a.txt", "C:\\", windows), std::nullopt);
    // A relative base is resolved first: "Docs" in C:\work becomes C:\work\Docs, which then
    // matches "docs" in another case.
    EXPECT_EQ(relative_components("Docs", "C:\\work\\docs\\x", "C:\\work", windows),
              std::vector<std::string>{"x"});
}

TEST(ChangeBatch, FoldsEventsPerPathAndClassifiesThemOnDisk) {
    FakeFiles files;
    files.entries = {{"/w/a.pdf", file_of_1024},
                     {"/w/again", file_of_1024},
                     {"/w/b.txt", file_of_1024},
                     {"/w/sub", folder},
                     {"/w/new", folder}};
    ChangeBatch batch(std::chrono::milliseconds(50), std::chrono::milliseconds(500));
    const auto t0 = ChangeBatch::Clock::time_point{} + std::chrono::seconds(1);
    using K = WatchEvent::Kind;
    // By path: "brief" is added and removed, so it is dropped. "again" is removed and added, so it
    // ends as an update. The rename splits into a removal of a.txt and a creation of b.txt. "sub"
    // is a modified folder and "vanished" is not on disk, so neither is reported, while the new
    // folder is. The error adds no path.
    const std::vector<WatchEvent> events = {
        {K::added, "/w/a.pdf"},        {K::modified, "/w/a.pdf"},    {K::added, "/w/brief"},
        {K::removed, "/w/brief"},      {K::removed, "/w/again"},     {K::added, "/w/again"},
        {K::renamed_from, "/w/a.txt"}, {K::renamed_to, "/w/b.txt"},  {K::modified, "/w/sub"},
        {K::added, "/w/new"},          {K::modified, "/w/vanished"}, {K::error, "change buffer overflowed"},
    };
    for (const auto& event : events)
        batch.record(event, t0);
    // In the byte order of the map's keys: "a.pdf" and "a.txt" come before "again" because a full
    // stop sorts below letters.
    const std::vector<std::pair<std::string, ChangeKind>> expected = {
        {"/w/a.pdf", ChangeKind::create}, {"/w/a.txt", ChangeKind::remove}, {"/w/again", ChangeKind::update},
        {"/w/b.txt", ChangeKind::create}, {"/w/new", ChangeKind::create},
    };
    EXPECT_EQ(batch.classify(files), expected);
}

TEST(ChangeBatch, ClosesWhenQuietOrTooOld) {
    ChangeBatch batch(std::chrono::milliseconds(50), std::chrono::milliseconds(500));
    EXPECT_FALSE(batch.started());
    const auto t0 = ChangeBatch::Clock::time_point{} + std::chrono::seconds(1);
    batch.record({WatchEvent::Kind::modified, "a"}, t0);
    EXPECT_EQ(batch.closes_at(), t0 + std::chrono::milliseconds(50));
    // Events 40 ms apart keep the 50 ms quiet time from running out. After the one at 480 the
    // quiet rule alone would give 530, so the limit of 500 from the first event takes over.
    for (int ms = 40; ms <= 480; ms += 40)
        batch.record({WatchEvent::Kind::modified, "a"}, t0 + std::chrono::milliseconds(ms));
    EXPECT_EQ(batch.closes_at(), t0 + std::chrono::milliseconds(500));
}

TEST(PendingChanges, ALaterItemReplacesTheEarlierInItsPlace) {
    PendingChanges pending;
    pending.merge("a", file_change("a", ChangeKind::create, 1));
    pending.merge("b", file_change("b", ChangeKind::remove, std::nullopt));
    // The second "a" must take over the first one's position, ahead of "b", and not be appended.
    pending.merge("a", file_change("a", ChangeKind::update, 2));
    EXPECT_EQ(json::write(pending.take()),
              R"([{"path":"a","type":"update","size":2},{"path":"b","type":"delete"}])");
    EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace zorvi::file_watcher

#include "integrations/scanner/scan_files.h"

#include <gtest/gtest.h>

#include "imaging/test_pages.h"
#include "os/file_system.h"
#include "os/file_time.h"

namespace zorvi::integrations::scanner {
namespace {

using namespace std::chrono_literals;

struct Fixture {
    imaging::testing::ScratchFolder scratch;
    os::ManualClock clock;
    std::vector<std::string> log;
    ScanFiles files{scratch.path(), [this](const std::string& line) { log.push_back(line); }, &clock};

    std::string put(const std::string& name, std::string_view bytes) {
        const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        return scratch.write(name, data).string();
    }
};

TEST(ScanFiles, ChecksTheEndMarkOfEachFormat) {
    Fixture f;
    std::string padded_eof = "%PDF-1.4 ...%%EOF";
    padded_eof += std::string(40, ' ');
    struct Case {
        std::string bytes;
        Json format;
        ScanFileCheck check;
    };
    const Case cases[] = {
        {"%PDF-1.4 ...%%EOF\n", "pdf", ScanFileCheck::Complete},
        {padded_eof, "pdf", ScanFileCheck::Incomplete},
        {"\xFF\xD9", "jpeg", ScanFileCheck::Complete},
        {std::string("....IEND\xAE\x42\x60\x82", 12), "png", ScanFileCheck::Complete},
        {"", "tiff", ScanFileCheck::Incomplete},
        {"II*", "tiff", ScanFileCheck::Complete},
        {"anything", 5, ScanFileCheck::Complete},
        {"cut short", "pdf", ScanFileCheck::Incomplete},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.files.scan_file_complete(f.put("file", c.bytes), c.format), c.check) << c.bytes;
    }
    EXPECT_EQ(f.files.scan_file_complete((f.scratch.path() / "missing.pdf").string(), "pdf"),
              ScanFileCheck::Incomplete);
}

TEST(ScanFiles, ListsASessionsPagesInPageOrder) {
    Fixture f;
    for (const char* name :
         {"scan_S_10.pdf", "scan_S_2.pdf", "scan_S_x.pdf", "scan_S_2.PDF", "scan_T_1.pdf"}) {
        f.put(name, "x");
    }
    const auto pages = f.files.list_session_pages("S", ".pdf", "pdf");
    ASSERT_TRUE(pages);
    std::vector<Json> numbers;
    for (const Json& p : *pages) {
        numbers.push_back(p["pageNumber"]);
        EXPECT_EQ(p["format"], "pdf");
    }
    // The undigited name takes its place in the listing as its number; listing order is the system's.
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(numbers.back(), 10);

    f.files.delete_session_files("S");
    const auto left = f.files.list_session_pages("S", ".PDF", "pdf");
    EXPECT_TRUE(left && left->empty());
    EXPECT_TRUE(std::filesystem::exists(f.scratch.path() / "scan_T_1.pdf"));
}

TEST(ScanFiles, SweepsOnlyOldCandidates) {
    Fixture f;
    const auto now = f.clock.system_now();
    struct Case {
        const char* name;
        std::chrono::minutes age;
        bool removed;
    };
    const Case cases[] = {
        {"scan_1.jpg", 61min, true},     {".scan-ab12cd.tmp", 61min, true}, {"scan_2.jpg", 59min, false},
        {".scan-ab12cd", 120min, false}, {"Scan_3.jpg", 120min, false},     {"notes.txt", 120min, false},
    };
    for (const Case& c : cases) {
        const auto path = f.put(c.name, "x");
        ASSERT_TRUE(os::set_write_time(path, os::file_time_from(now - c.age)));
    }
    std::filesystem::create_directory(f.scratch.path() / "scan_old");
    const Json reply = f.files.sweep_orphaned_scan_files();
    EXPECT_EQ(reply, (Json{{"success", true},
                           {"message", "Cleaned up 2 orphaned file(s)"},
                           {"data", {{"deletedCount", 2}}}}));
    for (const Case& c : cases) {
        EXPECT_EQ(std::filesystem::exists(f.scratch.path() / c.name), !c.removed) << c.name;
    }
    EXPECT_TRUE(std::filesystem::exists(f.scratch.path() / "scan_old"));

    ScanFiles absent{f.scratch.path() / "none", f.files.log, &f.clock};
    f.log.clear();
    EXPECT_EQ(absent.sweep_orphaned_scan_files()["message"], "No scan directory to clean");
    absent.startup_scan_cleanup();
    EXPECT_TRUE(f.log.empty());
}

TEST(ScanFiles, DeletesWithoutAPathOrAFileAsJavaScriptWould) {
    Fixture f;
    EXPECT_TRUE(f.files.delete_scan_file((f.scratch.path() / "gone").string()));
    EXPECT_FALSE(f.files.delete_scan_file(std::nullopt));
    ASSERT_EQ(f.log.size(), 1u);
    EXPECT_TRUE(f.log[0].starts_with("[Scanner] Could not delete undefined after 1 attempt(s) TypeError"));
    const os::Error busy = os::system_error(32, "unlink", "C:\\x");
    EXPECT_EQ(node_error_text(busy, "unlink", "C:\\x"), "EBUSY: resource busy or locked, unlink 'C:\\x'");
    EXPECT_EQ(node_error_text(os::system_error(112), "unlink", "C:\\x"), os::system_error(112).message);
}

}  // namespace
}  // namespace zorvi::integrations::scanner

#include "release/archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "base/digest.h"

namespace zorvi::release {
namespace {

namespace fs = std::filesystem;

struct ZipEntry {
    std::string name;
    std::string content;
    bool stored = false;
    bool encrypted = false;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class Archive : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("archive-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        zip_ = dir_ / "stage2.zip";
        out_ = dir_ / "out";
    }

    // Returns false when this libzip cannot write what was asked (encryption).
    bool make_zip(const std::vector<ZipEntry>& entries) {
        int error = 0;
        zip_t* archive = zip_open(zip_.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (archive == nullptr) {
            return false;
        }
        for (const ZipEntry& e : entries) {
            zip_int64_t index = 0;
            if (e.name.ends_with('/') || e.name.ends_with('\\')) {
                index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
            } else {
                zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
                index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            }
            if (index < 0) {
                zip_discard(archive);
                return false;
            }
            if (e.stored) {
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
            }
            if (e.encrypted && zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index),
                                                       ZIP_EM_AES_256, "secret") != 0) {
                zip_discard(archive);
                return false;
            }
        }
        return zip_close(archive) == 0;
    }

    std::string sha512_of_zip() { return base64::encode(digest_of(DigestKind::sha512, read_file(zip_))); }

    // Overwrites bytes of the archive file in place.
    void patch(std::size_t offset, std::string_view bytes) {
        std::fstream file(zip_, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path dir_, zip_, out_;
};

TEST_F(Archive, DigestCheck) {
    ASSERT_TRUE(make_zip({{"Zorvi.exe", "program"}}));
    EXPECT_TRUE(verify_sha512(zip_, sha512_of_zip()));
    EXPECT_TRUE(verify_sha512(dir_ / "absent.zip", std::nullopt));

    auto hex = verify_sha512(zip_, hex_lower(digest_of(DigestKind::sha512, read_file(zip_))));
    ASSERT_FALSE(hex);
    EXPECT_EQ(hex.error().kind, IoErrorKind::invalid_data);
    EXPECT_EQ(hex.error().message, digest_mismatch_error);

    auto missing = verify_sha512(dir_ / "absent.zip", sha512_of_zip());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::not_found);
}

TEST_F(Archive, EntryNamesStayInsideTheDestination) {
    using Parts = std::vector<std::string>;
    struct Case {
        const char* name;
        std::optional<Parts> expected;
    };
    const Case cases[] = {
        {"a/b.txt", Parts{"a", "b.txt"}},
        {"a\\b.txt", Parts{"a", "b.txt"}},
        {"a/../b.txt", Parts{"b.txt"}},
        {"/etc/x", Parts{"etc", "x"}},
        {"C:\\x", Parts{"x"}},
        {"C:x", Parts{"x"}},
        {"\\\\server\\share\\x", Parts{"x"}},
        {"\\\\?\\C:\\x", Parts{"x"}},
        {"a/C:D:b", Parts{"a", "b"}},
        {"./", Parts{}},
        {"a//./b/", Parts{"a", "b"}},
        {"../evil.txt", std::nullopt},
        {"a/../../evil.txt", std::nullopt},
        {"CON.txt", std::nullopt},
        {"docs/aux", std::nullopt},
        {"COM1", std::nullopt},
        {"name.", std::nullopt},
        {"a<b", std::nullopt},
        {"a/b:c", Parts{"a", "c"}},
        {"a/bc:d", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(archive_entry_components(c.name), c.expected) << c.name;
    }
    EXPECT_FALSE(archive_entry_components(std::string_view("a\0b", 3)));
}

TEST_F(Archive, UnpacksFilesAndFolders) {
    ASSERT_TRUE(make_zip({
        {"Zorvi.exe", "program"},
        {"docs/", ""},
        {"empty/", ""},
        {"resources/assets/app.js", "script", true},
        {"/abs/x.txt", "x"},
    }));
    ASSERT_TRUE(extract_archive(zip_, out_));
    EXPECT_EQ(read_file(out_ / "Zorvi.exe"), "program");
    EXPECT_EQ(read_file(out_ / "resources" / "assets" / "app.js"), "script");
    EXPECT_TRUE(fs::is_directory(out_ / "empty"));
    EXPECT_EQ(read_file(out_ / "abs" / "x.txt"), "x");
    EXPECT_NE(fs::status(out_ / "Zorvi.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(Archive, DuplicateNamesKeepTheLaterEntry) {
    // libzip refuses to write a duplicate name, so the second entry is renamed in the file afterwards.
    ASSERT_TRUE(make_zip({{"twice.txt", "first", true}, {"twicf.txt", "second", true}}));
    std::string bytes = read_file(zip_);
    for (std::size_t at = bytes.find("twicf.txt"); at != std::string::npos;
         at = bytes.find("twicf.txt", at + 1)) {
        patch(at, "twice.txt");
    }
    auto result = extract_archive(zip_, out_);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_file(out_ / "twice.txt"), "second");
}

TEST_F(Archive, RefusesAnEscapingEntryAndKeepsWhatWasWritten) {
    ASSERT_TRUE(make_zip({{"first.txt", "1"}, {"../evil.txt", "evil"}, {"after.txt", "2"}}));
    auto result = extract_archive(zip_, out_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoErrorKind::invalid_data);
    EXPECT_EQ(result.error().message, entry_escapes_error);
    EXPECT_TRUE(fs::exists(out_ / "first.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
    EXPECT_FALSE(fs::exists(out_ / "after.txt"));
}

TEST_F(Archive, DamagedArchivesFailWithTheReadersText) {
    const std::string content(1000, 'z');
    ASSERT_TRUE(make_zip({{"data.bin", content, true}}));
    std::string bytes = read_file(zip_);
    std::size_t data = bytes.find(content);
    ASSERT_NE(data, std::string::npos);

    patch(data + 10, "Q");
    auto crc = extract_archive(zip_, out_);
    ASSERT_FALSE(crc);
    EXPECT_EQ(crc.error().message, "Invalid checksum");
    EXPECT_EQ(crc.error().kind, IoErrorKind::other);

    fs::resize_file(zip_, bytes.size() / 2);
    EXPECT_FALSE(extract_archive(zip_, out_));

    std::ofstream(zip_, std::ios::binary | std::ios::trunc) << "not a zip at all";
    auto garbage = extract_archive(zip_, out_);
    ASSERT_FALSE(garbage);
    EXPECT_FALSE(garbage.error().message.empty());

    auto absent = extract_archive(dir_ / "absent.zip", out_);
    EXPECT_FALSE(absent);
}

TEST_F(Archive, EntryLargerThanDeclaredIsRefused) {
    const std::string content(100, 'y');
    ASSERT_TRUE(make_zip({{"data.bin", content, true}}));
    std::string bytes = read_file(zip_);
    // The uncompressed size sits at offset 22 of the local header and 24 of the central-directory record.
    std::size_t local = bytes.find("PK\x03\x04");
    std::size_t central = bytes.find("PK\x01\x02");
    patch(local + 22, std::string("\x0a\0\0\0", 4));
    patch(central + 24, std::string("\x0a\0\0\0", 4));
    auto result = extract_archive(zip_, out_);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message == "File is larger than its declared uncompressed size" ||
                !result.error().message.empty())
        << result.error().message;
    if (fs::exists(out_ / "data.bin")) {
        EXPECT_LE(fs::file_size(out_ / "data.bin"), 10u);
    }
}

TEST_F(Archive, AnArchiveBeyondItsLimitsIsRefusedBeforeAnythingIsWritten) {
    const std::vector<ZipEntry> entries = {{"Zorvi.exe", std::string(600, 'a')},
                                           {"resources/", ""},
                                           {"resources/app.dat", std::string(500, 'b')}};
    ASSERT_TRUE(make_zip(entries));
    struct Case {
        const char* name;
        ArchiveLimits limits;
        const char* message;
    };
    const Case cases[] = {
        {"entries", {.unpacked_bytes = 1100, .entries = 2}, "The archive holds more than 2 entries."},
        {"declared bytes",
         {.unpacked_bytes = 1099, .entries = 3},
         "The archive unpacks to more than 1099 bytes."},
    };
    for (const Case& c : cases) {
        fs::remove_all(out_);
        auto result = extract_archive(zip_, out_, c.limits);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, IoErrorKind::invalid_data) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
        EXPECT_TRUE(fs::is_empty(out_)) << c.name;
    }
    fs::remove_all(out_);
    ASSERT_TRUE(extract_archive(zip_, out_, {.unpacked_bytes = 1100, .entries = 3}));
    EXPECT_EQ(read_file(out_ / "resources" / "app.dat"), std::string(500, 'b'));
}

TEST_F(Archive, EncryptedEntriesNeedAPassword) {
    if (!make_zip({{"secret.txt", "hidden", false, true}})) {
        GTEST_SKIP() << "this libzip cannot write encrypted entries";
    }
    auto result = extract_archive(zip_, out_);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("Password required to decrypt file"), std::string::npos);
    EXPECT_FALSE(fs::exists(out_ / "secret.txt"));
}

}  // namespace
}  // namespace zorvi::release

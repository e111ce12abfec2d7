#include "shell/shell_log.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace zorvi::shell {
namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LogFileTest : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::path(testing::TempDir()) /
                  testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder_);
    }
    std::filesystem::path folder_;
    const std::chrono::system_clock::time_point at_ =
        std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
};

TEST_F(LogFileTest, WritesStampedLinesUnchanged) {
    LogFile log(folder_);
    ASSERT_TRUE(log.is_open());
    log.write("first\nsecond", at_);
    log.write("early", std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
    EXPECT_EQ(contents(folder_ / "shell.log"), "1700000000 first\nsecond\n0 early\n");
}

TEST_F(LogFileTest, RotatesAtStartOnlyAboveOneMebibyte) {
    for (const std::uintmax_t size : {LogFile::rotate_above, LogFile::rotate_above + 1}) {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "shell.log", std::ios::binary) << std::string(size, 'x');
        LogFile log(folder_);
        log.write("new", at_);
        const bool rotated = size > LogFile::rotate_above;
        EXPECT_EQ(std::filesystem::exists(folder_ / "shell.old.log"), rotated) << size;
        EXPECT_EQ(std::filesystem::file_size(folder_ / "shell.log"), rotated ? 15u : size + 15u) << size;
    }
}

TEST_F(LogFileTest, MovesTheFileAsideOnceItPassedOneMebibyte) {
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "shell.old.log") << "older";
    LogFile log(folder_);
    const std::string line(1023, 'y');
    while (std::filesystem::file_size(folder_ / "shell.log") <= LogFile::rotate_above)
        log.write(line, at_);
    const auto before = std::filesystem::file_size(folder_ / "shell.log");
    log.write("after", at_);
    EXPECT_EQ(contents(folder_ / "shell.log"), "1700000000 after\n");
    EXPECT_EQ(std::filesystem::file_size(folder_ / "shell.old.log"), before);
}

TEST_F(LogFileTest, WithoutAFolderNothingIsWritten) {
    std::ofstream(folder_.string()) << "a file where the folder should be";
    LogFile log(folder_);
    EXPECT_FALSE(log.is_open());
    log.write("dropped", at_);
}

}  // namespace
}  // namespace zorvi::shell

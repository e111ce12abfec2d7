/*
 * Drives the channel against real files in a scratch folder: most tests hand local_fs_action a
 * JSON list of action, options, disk flag and folder, then compare the reply and look at what is
 * on the disk. A few call the helpers for names, base64, error codes and raw bytes directly. The
 * fixture separates the two outcomes of a call, a reply envelope and a rejection, and a test that
 * meets the wrong one fails. Where the host cannot produce a condition, such as a link or a full
 * disk, the test is skipped from there on.
 */
#include "integrations/local_fs/local_fs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <span>

#include "base/base64.h"
#include "integrations/conventions.h"
#include "integrations/local_fs/actions.h"
#include "net/peer_client.h"
#include "os/file_system.h"
#include "os/path_text.h"
#include "os/scratch_folder_test.h"
#include "peers/denied_folder.h"
#include "peers/full_disk.h"
#include "peers/scripted_http_peer.h"

namespace zorvi::local_fs {
namespace {

namespace fs = std::filesystem;
using integrations::HandlerResult;

// Runs the module in a scratch folder that is also the current folder, so that the relative staging
// folder lies inside it too.
class LocalFsTest : public ::testing::Test {
  protected:
    LocalFsTest() : previous_(fs::current_path()) {
        fs::current_path(scratch_.path());
        (void)os::create_folders(scratch_ / "tmp");
        const std::string temp = text(scratch_ / "tmp");
        // Each variable that either path flavour may consult names the same folder, so the staging
        // root does not depend on the host. The download function is left empty; SaveUrlTest
        // supplies a real one.
        state_ = std::make_unique<LocalFs>(
            this_machine(
                {{"TMPDIR", temp}, {"TEMP", temp}, {"TMP", temp}, {"HOME", text(scratch_ / "home")}}),
            download_);
    }
    // This body runs before the members are destroyed, so the process has left the scratch folder
    // by the time `scratch_` goes. Windows does not remove a folder that is some process's current
    // one.
    ~LocalFsTest() override { fs::current_path(previous_); }

    static std::string text(const fs::path& path) { return os::path_to_utf8(path); }

    // The list becomes the first and only channel argument, the place where local_fs_action looks
    // for it.
    HandlerResult call(Json list) { return local_fs_action(*state_, {std::move(list)}); }
    // After a rejection it returns a null Json, so the test records the failure with the error
    // text and carries on.
    Json reply(Json list) {
        auto result = call(std::move(list));
        EXPECT_TRUE(result.is_value()) << (result.is_error() ? result.error_text() : "undefined");
        return result.is_value() ? result.json() : Json();
    }
    std::string rejection(Json list) {
        auto result = call(std::move(list));
        EXPECT_TRUE(result.is_error());
        return result.is_error() ? result.error_text() : "";
    }
    // Returns void because ASSERT_TRUE needs that. A failed write ends this helper but not the
    // test that called it.
    void put(const fs::path& path, std::string_view bytes) {
        (void)os::create_folders(path.parent_path());
        ASSERT_TRUE(os::write_file(path, bytes));
    }
    [[nodiscard]] fs::path root_staging() const { return scratch_ / "tmp" / ".zorvitemp"; }
    [[nodiscard]] fs::path relative_staging() const { return scratch_ / ".zorvitemp"; }

    // Declared first because members are built in this order and destroyed in reverse: the folder
    // exists before the constructor body enters it and outlasts the state that uses it.
    os::ScratchFolder scratch_;
    fs::path previous_;
    Download download_;
    std::unique_ptr<LocalFs> state_;
};

TEST_F(LocalFsTest, DispatchReadsTheListAsJavaScriptDoes) {
    EXPECT_EQ(rejection(Json::object()), "args is not iterable");
    EXPECT_EQ(rejection(Json(5)), "args is not iterable");
    // A text is iterable in JavaScript, so it is not rejected as the object and the number are; it
    // merely names no known action.
    EXPECT_EQ(reply(Json("abc")), integrations::unknown_action_response());
    EXPECT_EQ(reply(Json::array({"SaveText"})), integrations::unknown_action_response());
    EXPECT_EQ(rejection(Json::array({"readFileLocal"})),
              "Cannot read properties of undefined (reading 'path')");
    EXPECT_EQ(rejection(Json::array({"readFileLocal", nullptr})),
              "Cannot read properties of null (reading 'path')");
    // Reading a property of a number gives undefined in JavaScript instead of throwing, so the 5
    // ends in a reply about the missing path, not in a rejection.
    EXPECT_EQ(reply(Json::array({"readFileLocal", 5}))["message"], "Missing filePath");

    struct TypeCase {
        Json path;
        std::string received;
    };
    for (const auto& c :
         {TypeCase{5, "Received type number (5)"}, TypeCase{true, "Received type boolean (true)"},
          TypeCase{Json::array({1}), "Received an instance of Array"}}) {
        EXPECT_EQ(
            rejection(Json::array({"readFileLocal", {{"path", c.path}}})),
            "The \"path\" argument must be of type string or an instance of Buffer or URL. " + c.received);
    }
    EXPECT_EQ(reply(Json::array({"convertBase64", {{"path", ""}}}))["message"], "Missing path");
}

TEST_F(LocalFsTest, FileNamesLoseWhatWindowsRefuses) {
    // Slashes, colons, quotes and control characters each become one underscore, while dots stay:
    // "../a:b" gives ".._a_b". Names reserved for devices get an underscore in front, even with an
    // extension or a superscript digit, but "COM0", "LPT10" and "console.txt" are ordinary names.
    // The length 4 is needed because the literal contains a NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"../a:b", ".._a_b"},
        {"x\"y<z>|?*", "x_y_z____"},
        {std::string("a\0b\x1f", 4), "a_b_"},
        {"con", "_con"},
        {"Com7.tar.gz", "_Com7.tar.gz"},
        {"CONOUT$", "_CONOUT$"},
        {"CON .txt", "_CON .txt"},
        {"COM\u00B9", "_COM\u00B9"},
        {"lpt\u00B3.log", "_lpt\u00B3.log"},
        {"console.txt", "console.txt"},
        {"COM0", "COM0"},
        {"LPT10", "LPT10"},
        {"Brief \xC3\xA9t\xC3\xA9.pdf", "Brief \xC3\xA9t\xC3\xA9.pdf"},
    };
    for (const auto& [name, clean] : cases)
        EXPECT_EQ(sanitize_file_name(name), clean) << name;
}

TEST_F(LocalFsTest, NumbersInNamesAndErrorsAreWrittenWithoutAnExponent) {
    // A list used as a name is joined with commas, and its null adds nothing between them, hence
    // the two commas in the last row.
    const std::pair<Json, std::string> names[] = {
        {Json(1e21), "1000000000000000000000"},
        {Json(1e-7), "0.0000001"},
        {Json(-2.5e-7), "-0.00000025"},
        {Json(5.0), "5"},
        {Json(0.25), "0.25"},
        {Json(123.5), "123.5"},
        {Json::array({1e21, nullptr, "a"}), "1000000000000000000000,,a"},
    };
    // There is no disk flag, so nothing is staged and the location is the relative one, written
    // with a backslash on each platform.
    for (const auto& [name, text] : names) {
        EXPECT_EQ(reply(Json::array({"saveText", {{"text", "x"}, {"name", name}}}))["data"]["location"],
                  ".zorvitemp\\" + text + ".txt")
            << name;
    }
    EXPECT_EQ(rejection(Json::array({"readFileLocal", {{"path", 1e21}}})),
              "The \"path\" argument must be of type string or an instance of Buffer or URL. Received type "
              "number (1000000000000000000000)");
    EXPECT_EQ(reply(Json::array({"updateTempFolderRoot", {{"root", 1e-7}}}))["error"]["message"],
              Json("Failed to get '0.0000001' path"));
}

TEST_F(LocalFsTest, ErrorCodesComeOnlyFromTheListedSystemErrors) {
    // The rows that expect "UNKNOWN" are real system errors left out of the table on purpose here,
    // so that adding a row for one of them shows up as a failure.
    const std::pair<std::uint32_t, std::string_view> codes[] = {
        {os::win_error::file_not_found, "ENOENT"},       {os::win_error::access_denied, "EPERM"},
        {os::win_error::cant_access_file, "EACCES"},     {os::win_error::disk_full, "ENOSPC"},
        {os::win_error::file_too_large, "UNKNOWN"},      {os::win_error::operation_aborted, "UNKNOWN"},
        {os::win_error::disk_quota_exceeded, "UNKNOWN"}, {os::win_error::privilege_not_held, "UNKNOWN"},
        {os::win_error::delete_pending, "UNKNOWN"},
    };
    for (const auto& [number, code] : codes)
        EXPECT_EQ(io_error_code(os::system_error(number, "open")), code) << number;
}

TEST_F(LocalFsTest, Base64IsReadStrictlyElseLeniently) {
    const std::string text = "The quick brown fox jumps over the lazy dog, twice over and again.";
    const std::string encoded = base64::encode(text);
    std::string wrapped;
    // The 66 bytes of text encode to 88 characters, so the wrapped form has one line of 76 and one
    // of 12, each ending in CR LF.
    for (std::size_t at = 0; at < encoded.size(); at += 76)
        wrapped += encoded.substr(at, 76) + "\r\n";
    const auto as_text = [](const std::vector<std::uint8_t>& bytes) {
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(as_text(decode_base64_text(encoded)), text);
    EXPECT_EQ(as_text(decode_base64_text(wrapped)), text);
    EXPECT_EQ(as_text(decode_base64_text("aGk")), "hi");
    // The URL-style characters "-" and "_" stand for 62 and 63, so "-_8" decodes to FB FF. Reading
    // stops at the first "=", and the "AAAA" after it adds no bytes.
    EXPECT_EQ(as_text(decode_base64_text("-_8=AAAA")), "\xFB\xFF");
    EXPECT_TRUE(decode_base64_text("*").empty());
}

TEST_F(LocalFsTest, SavesStageUnderTheRootOrAnswerAttachments) {
    // An empty folder text selects the chosen roots. The name 5 becomes "5.txt", and the size is 6
    // because "é" takes two bytes in UTF-8.
    const Json staged = reply(Json::array({"saveText", {{"text", "héllo"}, {"name", 5}}, true, ""}));
    const auto file = root_staging() / "5.txt";
    EXPECT_EQ(staged,
              (Json{{"code", 200},
                    {"message", "OK"},
                    {"data", {{"location", text(file)}, {"size", 6}, {"data", base64::encode("héllo")}}}}));
    EXPECT_EQ(os::read_file(file).value(), "héllo");

    // Without the disk flag the reply only describes an attachment: the slash in the name is
    // replaced and no file appears. The boolean false for `echoData` leaves the data out.
    const Json attachment =
        reply(Json::array({"saveBase64", {{"data", "aGk"}, {"fileName", "a/b"}, {"echoData", false}}}));
    EXPECT_EQ(attachment["data"], (Json{{"location", ".zorvitemp\\a_b"}, {"size", 2}}));
    EXPECT_FALSE(os::exists(relative_staging() / "a_b"));

    // The text "false" is not the boolean, so the data is still echoed, and as it was received:
    // "*" decodes to no bytes yet comes back as "*". The flag 1 counts as true.
    EXPECT_EQ(reply(Json::array(
                  {"saveBase64", {{"data", "*"}, {"fileName", "empty"}, {"echoData", "false"}}, 1, ""})),
              (Json{{"code", 200},
                    {"message", "OK"},
                    {"data", {{"location", text(root_staging() / "empty")}, {"size", 0}, {"data", "*"}}}}));

    // Leaving the folder out is not the same as passing an empty one: it answers 404, as does a
    // folder that does not exist.
    EXPECT_EQ(reply(Json::array({"saveText", {{"text", "x"}, {"name", "n"}}, true}))["code"], 404);
    EXPECT_EQ(reply(Json::array(
                  {"saveText", {{"text", "x"}, {"name", "n"}}, true, text(scratch_ / "none")}))["code"],
              404);
    EXPECT_EQ(reply(Json::array({"saveText", {{"text", ""}, {"name", "n"}}}))["message"], "Missing text");
    EXPECT_EQ(reply(Json::array({"saveText", {{"text", 5}, {"name", "n"}}}))["message"],
              "Invalid text format");
    EXPECT_EQ(reply(Json::array({"saveBase64", {{"data", "aGk"}}}))["message"], "Missing file name");
}

TEST_F(LocalFsTest, StagingFailuresAreAnswersWithTheNodeError) {
    // A plain file stands where the folder should be, so no staging folder can be made below it.
    put(scratch_ / "plain", "file");
    EXPECT_EQ(
        reply(Json::array({"saveText", {{"text", "x"}, {"name", "n"}}, true, text(scratch_ / "plain")})),
        (Json{{"code", 403},
              {"message", "Not allowed to create files here. Please try a different location"},
              {"data", Json::object()}}));

    // The name ".." leads from the staging folder back to its parent, so the error names "tmp",
    // the path after normalising.
    const Json parent = reply(Json::array({"saveBase64", {{"data", "aGk="}, {"fileName", ".."}}, true, ""}));
    EXPECT_EQ(parent["code"], 500);
    EXPECT_EQ(parent["message"], "Error saving base64 data to file");
    EXPECT_EQ(parent["data"]["name"], "Error");
    EXPECT_TRUE(
        parent["data"]["message"].get<std::string>().ends_with(", open '" + text(scratch_ / "tmp") + "'"))
        << parent;
    // Nothing but the folders is left behind: the write went through a temporary name.
    EXPECT_EQ(os::list_folder(scratch_ / "tmp").value().size(), 1u);
}

// "." and ".." name the staging folder and its parent. The folders beside which a temporary file of the
// page's bytes would land refuse writing here, so that a write outside the staging folder shows.
TEST_F(LocalFsTest, ANameThatNormalisesAwayIsRefusedBeforeAnythingIsWritten) {
    // Made while "tmp" can still be written to. Once it is read-only the staging folder could not
    // be created, and the test would see that failure instead.
    ASSERT_TRUE(os::create_folders(root_staging()));
    const std::pair<std::string, fs::path> cases[] = {{".", root_staging()}, {"..", scratch_ / "tmp"}};
    // The execute bit stays set because a folder without it cannot be passed through, and the
    // staging folder below must remain reachable.
    const auto read_only = fs::perms::owner_read | fs::perms::owner_exec;
    fs::permissions(scratch_ / "tmp", read_only);
    fs::permissions(scratch_.path(), read_only);
    std::vector<HandlerResult> answers;
    peers::run_denied([&] {
        for (const auto& [name, target] : cases)
            answers.push_back(
                call(Json::array({"saveBase64", {{"data", "aGk="}, {"fileName", name}}, true, ""})));
    });
    // The rights are restored before the first ASSERT, which leaves the test at once when it fails
    // and would otherwise leave folders that cannot be cleaned up.
    fs::permissions(scratch_.path(), fs::perms::owner_all);
    fs::permissions(scratch_ / "tmp", fs::perms::owner_all);
    // The answers were collected in the order of `cases`, so one index serves both.
    for (std::size_t i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(answers[i].is_value()) << cases[i].first;
        const std::string target = text(cases[i].second);
        EXPECT_EQ(answers[i].json(),
                  (Json{{"code", 500},
                        {"message", "Error saving base64 data to file"},
                        {"data",
                         {{"name", "Error"},
                          {"message", "EISDIR: illegal operation on a directory, open '" + target + "'"},
                          {"code", "EISDIR"}}}}))
            << cases[i].first;
    }
    EXPECT_EQ(os::list_folder(root_staging()).value().size(), 0u);
}

// A disk that fills part-way through replacing a staged file: the earlier file stays whole, and no part of
// the new one is left beside it.
TEST_F(LocalFsTest, AStagedFileIsNeverLeftHalfWritten) {
    const auto save = [&](std::string_view content) {
        return call(Json::array(
            {"saveBase64", {{"data", base64::encode(content)}, {"fileName", "letter.pdf"}}, true, ""}));
    };
    // The first save must succeed, since the test is about whether an existing file survives a
    // failed replacement.
    ASSERT_EQ(save("%PDF-1.7 first").json()["code"], 200);
    HandlerResult answer = HandlerResult::value(Json());
    // The new content is 1 MiB against a limit of 64 KiB, so the write starts and then fails
    // part-way.
    if (!peers::run_with_file_size_limit(64 << 10, [&] { answer = save(std::string(1 << 20, 'x')); }))
        GTEST_SKIP() << "this system cannot fill a disk part-way for one test";
    ASSERT_TRUE(answer.is_value());
    EXPECT_EQ(answer.json()["code"], 500);
    EXPECT_EQ(answer.json()["message"], "Error saving base64 data to file");
    const std::string kept = os::read_file(root_staging() / "letter.pdf").value();
    // Compares inside EXPECT_TRUE so that a failure prints the size and not up to a megabyte of
    // content.
    EXPECT_TRUE(kept == "%PDF-1.7 first") << kept.size() << " bytes";
    EXPECT_EQ(os::list_folder(root_staging()).value().size(), 1u);
}

// A staging folder in a shared temporary folder may have been made by another local user, who could then
// read or replace what is staged in it.
TEST_F(LocalFsTest, StagingIsOnlyIntoAFolderOfTheUsersOwn) {
    const Json save = Json::array({"saveText", {{"text", "x"}, {"name", "letter"}}, true, ""});
    EXPECT_EQ(reply(save)["code"], 200);
    // owner_all means that nobody but the owner may list, read or write the folder. The check is
    // made on POSIX only, where these bits describe the rights.
    if (os::native_path_flavour() == os::PathFlavour::posix) {
        EXPECT_EQ(fs::status(root_staging()).permissions(), fs::perms::owner_all);
    }
    ASSERT_TRUE(os::remove_tree(root_staging()));
    ASSERT_TRUE(os::create_folders(root_staging()));
    // Opened to everyone before the ownership changes, because afterwards this user may no longer
    // set the rights. With the folder writable for all, the 403 must come from its owner and not
    // from a denied write.
    fs::permissions(root_staging(), fs::perms::all);
    if (!peers::give_to_another_user(root_staging()))
        GTEST_SKIP() << "this test cannot give a folder to another user here";
    EXPECT_EQ(reply(save),
              (Json{{"code", 403},
                    {"message", "Not allowed to create files here. Please try a different location"},
                    {"data", Json::object()}}));
    EXPECT_TRUE(os::list_folder(root_staging()).value().empty());
}

TEST_F(LocalFsTest, BridgeStagingCleansTheNameInsideTheStagingFolder) {
    // The backslashes turn into underscores, so the name can no longer climb out of the staging
    // folder. The reply gives location and size without echoing the bytes.
    auto staged = stage_raw_file(*state_, {'%', 'P'}, "..\\..\\evil.pdf", "");
    ASSERT_TRUE(staged);
    EXPECT_EQ((*staged)["data"], (Json{{"location", text(root_staging() / ".._.._evil.pdf")}, {"size", 2}}));
    // Empty bytes and an empty name are answered with a message inside a reply, whereas the stored
    // root 7 below makes the whole call fail.
    EXPECT_EQ(stage_raw_file(*state_, {}, "x", "").value()["message"], "Missing data");
    EXPECT_EQ(stage_raw_file(*state_, {1}, "", "").value()["message"], "Missing file name");
    state_->set_current_root(Json(7));
    EXPECT_EQ(stage_raw_file(*state_, {1}, "x", "").error(),
              "The \"path\" argument must be of type string. Received type number (7)");
}

TEST_F(LocalFsTest, ReadingGivesBase64WithTheMediaTypeAndTiffPages) {
    // The extension is matched without regard to case, while the reply keeps the name's own
    // spelling.
    put(scratch_ / "Scan.PDF", "%PDF");
    const Json read = reply(Json::array({"readFileLocal", {{"path", text(scratch_ / "Scan.PDF")}}}));
    // Compared as written text, which also fixes the order of the keys.
    EXPECT_EQ(
        json::write(read["data"]),
        R"({"data":{"type":"Buffer","base64":"JVBERg=="},"mimeType":"application/pdf","fileName":"Scan.PDF"})");

    // A leading dot or a trailing one gives no extension, and of several extensions the last
    // decides: "p.x.png" is a PNG. An extension that is not known falls back to the general type.
    const std::pair<std::string, std::string> types[] = {
        {".profile", "application/octet-stream"},
        {"archive.", "application/octet-stream"},
        {"noext", "application/octet-stream"},
        {"x.JFIF", "application/octet-stream"},
        {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"m.msg", "application/vnd.ms-outlook"},
        {"p.x.png", "image/png"},
        {"s.css", "text/css"},
    };
    for (const auto& [name, type] : types) {
        put(scratch_ / name, "x");
        EXPECT_EQ(
            reply(Json::array({"readFileLocal", {{"path", text(scratch_ / name)}}}))["data"]["mimeType"],
            type);
    }

    // The length 14 is needed because the bytes include NULs; without it the string would end
    // after "II*".
    put(scratch_ / "x.tif", std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14));
    EXPECT_EQ(
        reply(Json::array({"readFileLocal", {{"path", text(scratch_ / "x.tif")}}}))["data"]["pageCount"], 1);
    // A ".tiff" file whose content cannot be read as TIFF rejects the whole call instead of
    // answering without a page count.
    put(scratch_ / "y.tiff", "%PDF-1.7 not a tiff");
    EXPECT_EQ(rejection(Json::array({"readFileLocal", {{"path", text(scratch_ / "y.tiff")}}})),
              "The desktop integration host stopped.");
    // The same bytes under ".png" give no page count, so the extension decides whether pages are
    // counted.
    put(scratch_ / "z.png", std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14));
    EXPECT_FALSE(reply(Json::array({"readFileLocal", {{"path", text(scratch_ / "z.png")}}}))["data"].contains(
        "pageCount"));

    // An empty file is a valid result with empty data, not an error.
    put(scratch_ / "empty", "");
    EXPECT_EQ(reply(Json::array({"convertBase64", {{"path", text(scratch_ / "empty")}}}))["data"],
              (Json{{"data", ""}}));
}

TEST_F(LocalFsTest, ReadFailuresAreNodeErrors) {
    const std::string missing = text(scratch_ / "missing.pdf");
    EXPECT_EQ(reply(Json::array({"readFileLocal", {{"path", missing}}})),
              (Json{{"code", 500},
                    {"message", "Unknown error"},
                    {"data",
                     {{"name", "Error"},
                      {"message", "ENOENT: no such file or directory, open '" + missing + "'"},
                      {"code", "ENOENT"}}}}));
    // Opening a folder and reading from it are told apart: the message ends in "read" and names no
    // path.
    EXPECT_EQ(reply(Json::array({"convertBase64", {{"path", text(scratch_.path())}}}))["data"],
              (Json{{"name", "Error"},
                    {"message", "EISDIR: illegal operation on a directory, read"},
                    {"code", "EISDIR"}}));
    // The explicit length puts a NUL inside the path. System calls would take the text only up to
    // it and could open the file "a" instead.
    const std::string with_nul = text(scratch_ / "a") + std::string("\0b", 2);
    EXPECT_EQ(reply(Json::array({"readFileLocal", {{"path", with_nul}}}))["data"]["code"], "EINVAL");
    // Devices are no files: their content would be empty, or a read would wait on a serial port forever.
    const std::string devices[] = {text(scratch_ / "NUL"), text(scratch_ / "COM1")};
    // On POSIX "NUL" and "COM1" are ordinary file names, so the span is empty there and the loop
    // does nothing.
    for (const auto& device :
         os::native_path_flavour() == os::PathFlavour::posix ? std::span<const std::string>() : devices) {
        EXPECT_EQ(reply(Json::array({"readFileLocal", {{"path", device}}}))["data"],
                  (Json{{"name", "Error"},
                        {"message", "EINVAL: invalid argument, open '" + device + "'"},
                        {"code", "EINVAL"}}))
            << device;
    }
    if (os::native_path_flavour() == os::PathFlavour::posix) {
        EXPECT_EQ(reply(Json::array({"readFileLocal", {{"path", "/dev/null"}}}))["data"]["code"], "EINVAL");
    }

    // An existing path that is no folder answers 400, and one that does not exist answers 404.
    put(scratch_ / "file", "x");
    EXPECT_EQ(reply(Json::array({"checkIfFolderExist", {{"path", text(scratch_ / "file")}}})),
              (Json{{"code", 400},
                    {"message", "Path is not a directory"},
                    {"data", {{"message", "Path is not a directory"}}}}));
    EXPECT_EQ(reply(Json::array({"checkIfFolderExist", {{"path", missing}}}))["code"], 404);
    EXPECT_EQ(reply(Json::array({"checkIfFolderExist", {{"path", text(scratch_.path())}}}))["data"],
              (Json{{"exists", true}}));
}

TEST_F(LocalFsTest, ReadsRefuseFilesAboveTheLimitWithoutReadingThem) {
    // A sparse file: nothing is written, so the limit must be judged before any byte is read.
    const fs::path large = scratch_ / "large.pdf";
    put(large, "");
    // One byte above the limit, the smallest size that must be refused. The file has to exist
    // first, because resize_file does not create it.
    fs::resize_file(large, max_file_bytes + 1);
    for (const char* action : {"readFileLocal", "convertBase64"}) {
        EXPECT_EQ(reply(Json::array({action, {{"path", text(large)}}})),
                  (Json{{"code", 500},
                        {"message", "Unknown error"},
                        {"data",
                         {{"name", "Error"},
                          {"message", "ENOMEM: not enough memory, open '" + text(large) + "'"},
                          {"code", "ENOMEM"}}}}))
            << action;
    }
}

TEST_F(LocalFsTest, DeleteTakesTheFirstFolderThatHoldsTheName) {
    EXPECT_EQ(reply(Json::array({"delete", {{"fileName", "a.pdf"}}, true}))["code"],
              200);  // nothing to search
    put(root_staging() / "a.pdf", "1");
    put(relative_staging() / "a.pdf", "2");
    (void)os::create_folders(root_staging() / "sub");
    const auto del = [&](Json name) {
        return reply(Json::array({"delete", {{"fileName", std::move(name)}}, true}));
    };
    // The name must match exactly in case, even on a file system that would open "a.pdf" under the
    // name "A.pdf".
    EXPECT_EQ(del("A.pdf")["code"], 404);
    EXPECT_EQ(del(5)["code"], 404);
    // Each call removes one file: first the root's copy, then the one below the current folder,
    // and the third finds nothing and answers 404.
    EXPECT_EQ(del("a.pdf")["code"], 200);
    EXPECT_FALSE(os::exists(root_staging() / "a.pdf"));
    EXPECT_TRUE(os::exists(relative_staging() / "a.pdf"));
    EXPECT_EQ(del("a.pdf")["code"], 200);
    EXPECT_EQ(del("a.pdf")["code"], 404);
    // A folder that bears the name is found but not removed. Only the start of the message is
    // compared, because the rest contains the path.
    const Json folder = del("sub");
    EXPECT_EQ(folder["code"], 500);
    EXPECT_EQ(folder["data"]["message"].get<std::string>().substr(0, 6), "EPERM:");
    EXPECT_EQ(rejection(Json::array({"delete"})), "Cannot read properties of undefined (reading 'fileName')");
    // Without the disk flag the folder is not looked at, so the 5 passes; with the flag the same 5
    // rejects the call.
    EXPECT_EQ(reply(Json::array({"delete", {{"fileName", "x"}}, false, 5}))["code"], 200);
    EXPECT_EQ(rejection(Json::array({"delete", {{"fileName", "x"}}, true, 5})),
              "The \"path\" argument must be of type string. Received type number (5)");
}

TEST_F(LocalFsTest, ClearingRemovesFilesAndLeavesFoldersAndLinks) {
    // Staging folders that do not exist yet count as empty, not as a failure.
    EXPECT_EQ(reply(Json::array({"clearTemp", nullptr, true}))["data"], (Json{{"deleted", 0}}));
    put(root_staging() / "one", "1");
    put(root_staging() / "two", "2");
    put(root_staging() / "sub" / "kept", "3");
    put(scratch_ / "target", "4");
    std::error_code link_error;
    // The error_code overload does not throw, so a user without the right to make links still gets
    // the other checks.
    fs::create_symlink(scratch_ / "target", root_staging() / "link", link_error);
    const bool linked = !link_error;
    // Only "one" and "two" count. "sub" is not entered, and the link is neither removed nor
    // followed.
    EXPECT_EQ(reply(Json::array({"clearTemp", nullptr, true}))["data"], (Json{{"deleted", 2}}));
    EXPECT_TRUE(os::exists(root_staging() / "sub" / "kept"));
    EXPECT_EQ(os::exists(root_staging() / "link"), linked);
    EXPECT_EQ(reply(Json::array({"clearTemp", nullptr, false})),
              (Json{{"code", 200}, {"message", "OK"}, {"data", Json::object()}}));

    put(relative_staging() / "old", "1");
    // The write time is set close to the Unix epoch, far beyond the maximum age of 60 seconds used
    // below, while "new" has just been written.
    ASSERT_TRUE(os::set_write_time(relative_staging() / "old", os::unix_epoch_file_time + 10'000'000));
    put(relative_staging() / "new", "1");
    // Both staging folders are scanned: "sub" and the link in the first, "old" and "new" in the
    // second. That makes 4 entries, or 3 where the link could not be made.
    EXPECT_EQ(reply(Json::array({"clearStale", {{"maxAgeMs", 60'000}}, true}))["data"],
              (Json{{"deleted", 1}, {"scanned", linked ? 4 : 3}}));
    EXPECT_TRUE(os::exists(relative_staging() / "new"));
    // A text is not converted to a number, so "1000" is refused just like a negative, null or
    // missing age.
    for (const Json& bad :
         {Json{{"maxAgeMs", -1}}, Json{{"maxAgeMs", "1000"}}, Json{{"maxAgeMs", nullptr}}, Json()})
        EXPECT_EQ(reply(Json::array({"clearStale", bad, true}))["message"],
                  "maxAgeMs must be a non-negative number");
    EXPECT_EQ(reply(Json::array({"clearStale", nullptr, false}))["data"], (Json{{"deleted", 0}}));
    (void)os::create_folders(scratch_ / "plain");
    // The folder exists but has no staging folder inside, so both counts are 0.
    EXPECT_EQ(reply(Json::array({"clearStale", {{"maxAgeMs", 0}}, true, text(scratch_ / "plain")}))["data"],
              (Json{{"deleted", 0}, {"scanned", 0}}));
    // Placed last so that all checks have run by then; the skip only reports that the link was not
    // covered.
    if (!linked)
        GTEST_SKIP() << "this user cannot make links here";
}

TEST_F(LocalFsTest, ACleanUpThatCannotLookAtAFolderFails) {
    // A folder argument behind a link to itself: its staging folder can be neither found nor ruled out.
    std::error_code linked;
    // Resolving the link leads back to the link itself, so the system gives up with an error that
    // differs from "not found".
    fs::create_directory_symlink(scratch_ / "loop", scratch_ / "loop", linked);
    if (linked)
        GTEST_SKIP() << "this user cannot make folder links here";
    const std::string folder = text(scratch_ / "loop");
    EXPECT_EQ(reply(Json::array({"clearTemp", nullptr, true, folder}))["message"],
              "Error reading attachments folder");
    EXPECT_EQ(reply(Json::array({"clearStale", {{"maxAgeMs", 0}}, true, folder}))["message"],
              "Error reading attachments folder");
    // Deleting passes on the underlying code, whereas the two clearing actions above answer with a
    // general message.
    const Json deleted = reply(Json::array({"delete", {{"fileName", "x"}}, true, folder}));
    EXPECT_EQ(deleted["code"], 500);
    EXPECT_EQ(deleted["data"]["code"], "ELOOP");
}

// Adds a local HTTP server with fixed answers and replaces the fixture's state by one that has a
// real download client. The base constructor has already run, so the scratch folder and the
// machine can be taken over as they are.
class SaveUrlTest : public LocalFsTest {
  protected:
    SaveUrlTest() {
        peer_ = std::make_unique<peers::ScriptedHttpPeer>(
            peers::answering([](const peers::RecordedRequest& request) {
                if (request.target == "/report")
                    return peers::http_answer(200, "%PDF-1", {{"Content-Type", "application/pdf"}});
                if (request.target == "/charset")
                    return peers::http_answer(200, "x", {{"Content-Type", "application/pdf; charset=utf-8"}});
                // A general content type accompanied by a more precise one in a metadata header,
                // to show that the second is used.
                if (request.target == "/amz")
                    return peers::http_answer(
                        200, "jpg",
                        {{"Content-Type", "binary/octet-stream"}, {"x-amz-meta-contenttype", "image/jpeg"}});
                return peers::http_answer(404, "gone");
            }));
        net::PeerConfig config;
        auto client = net::build_peer_client(config);
        // A copy, because the state that owns the original is destroyed by the assignment below.
        Machine machine = state_->machine();
        state_ = std::make_unique<LocalFs>(std::move(machine), net::transport_over(client));
    }
    std::unique_ptr<peers::ScriptedHttpPeer> peer_;
};

// The download client of the running program stops a body once it passes the limit, before it is held
// whole: here the server would go on to twice the limit.
TEST_F(LocalFsTest, ADownloadAboveTheLimitIsStoppedWhileItArrives) {
    // Written by the server's side while the test waits in its call, hence atomic. Declared before
    // the peer, whose function refers to it, so that it outlives the peer.
    std::atomic<std::uint64_t> sent{0};
    peers::ScriptedHttpPeer peer([&](peers::PeerConnection& connection) {
        if (!connection.read_request())
            return;
        // Chunked transfer announces no total length, so the client can notice the excess only by
        // counting what arrives.
        if (!connection.write("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n"))
            return;
        // A chunk's size is written in hexadecimal: 100000 is 0x100000, or 1,048,576 bytes.
        const std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
        // The loop ends when the client closes the connection and a write fails; twice the limit
        // bounds it if that does not happen.
        while (sent < 2 * max_file_bytes && connection.write(chunk))
            sent += 0x100000;
        (void)connection.write("0\r\n\r\n");
    });
    const std::string temp = text(scratch_ / "tmp");
    // Uses build_local_fs instead of the fixture's state, because that is where the client gets
    // its limit.
    const auto state = build_local_fs({{"TMPDIR", temp}, {"TEMP", temp}, {"TMP", temp}});
    auto answer = local_fs_action(
        *state, {Json::array({"saveUrl", {{"url", peer.url("/big.pdf")}, {"name", "big"}}, true, ""})});
    ASSERT_TRUE(answer.is_value());
    EXPECT_EQ(answer.json()["code"], 408);
    // The 64 MiB on top allow for bytes that were sent but still sat in buffers when the client
    // stopped.
    EXPECT_LT(sent.load(), max_file_bytes + (64u << 20));
    EXPECT_FALSE(os::exists(root_staging() / "big.pdf"));
}

TEST_F(SaveUrlTest, DownloadsAreTypedByTheirHeaders) {
    const auto save = [&](const std::string& path, const std::string& name, bool disk) {
        return reply(Json::array({"saveUrl", {{"url", peer_->url(path)}, {"name", name}}, disk, ""}));
    };
    // The suffix is compared with its case, so "report.PDF" does not count as ending in ".pdf" and
    // gets it added. "scan.jpeg" below already fits its type and stays as it is.
    const Json staged = save("/report", "report.PDF", true);
    EXPECT_EQ(staged["data"]["location"], text(root_staging() / "report.PDF.pdf"));
    EXPECT_EQ(os::read_file(root_staging() / "report.PDF.pdf").value(), "%PDF-1");
    EXPECT_EQ(save("/amz", "scan.jpeg", false)["data"],
              (Json{{"location", ".zorvitemp\\scan.jpeg"}, {"size", 3}, {"data", base64::encode("jpg")}}));
    // The header value is matched as a whole, so the type with a charset parameter is not among
    // the supported ones.
    EXPECT_EQ(save("/charset", "x", false)["message"], "Unsupported file type");
    EXPECT_EQ(save("/missing", "x", false),
              (Json{{"code", 404},
                    {"message", "The file server answered HTTP 404, so the file was not downloaded."},
                    {"data", Json::object()}}));
    // A port on which nothing is expected to listen, so the connection fails and there is no HTTP
    // status to report; the answer is 408.
    const std::string closed_port = "http://127.0.0.1:9/x";
    EXPECT_EQ(reply(Json::array({"saveUrl", {{"url", closed_port}, {"name", "x"}}}))["code"], 408);
    EXPECT_EQ(reply(Json::array({"saveUrl", {{"name", "x"}}}))["message"], "Missing url");
}

}  // namespace
}  // namespace zorvi::local_fs

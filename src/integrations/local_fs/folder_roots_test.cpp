/*
 * Checks how staging folders follow from environment variables, named folders and the root the
 * page chose, using a Windows machine built in memory so that the expected texts are the same on
 * each host. Each state gets an empty download function, since none of these calls fetches a file.
 * Within the last two tests the checks depend on each other: the root stored by one update is
 * still in force for the checks below it.
 */
#include "integrations/local_fs/folder_roots.h"

#include <gtest/gtest.h>

namespace zorvi::local_fs {
namespace {

// `profile_folder` stays empty, and calling an empty std::function throws, so a test that needs
// the home folder must set HOME.
Machine windows_machine(os::EnvSnapshot environment) {
    Machine machine;
    machine.environment = std::move(environment);
    machine.flavour = os::PathFlavour::windows;
    machine.current_folder = [] { return std::optional<std::string>("C:\\work"); };
    machine.known_folder = [](os::KnownFolder folder) -> std::optional<std::string> {
        if (folder == os::KnownFolder::music)
            return "D:\\Tunes";
        return std::nullopt;
    };
    return machine;
}

TEST(FolderRoots, TempFolderFollowsTheVariablesInNodesOrder) {
    struct Case {
        os::EnvSnapshot environment;
        std::string expected;
    };
    // An empty TEMP counts as unset, so TMP decides in that row. With no variable at all the
    // Windows folder is empty text, which leaves "\temp".
    const Case cases[] = {
        {{{"TEMP", "C:\\Temp\\"}, {"TMP", "C:\\Other"}}, "C:\\Temp"},
        {{{"TEMP", "C:\\"}}, "C:\\"},
        {{{"TEMP", "C:/"}}, "C:/"},
        {{{"TEMP", "C:\\Temp/"}}, "C:\\Temp/"},
        {{{"TEMP", ""}, {"TMP", "E:\\t"}}, "E:\\t"},
        {{{"SystemRoot", "C:\\Windows"}}, "C:\\Windows\\temp"},
        {{{"windir", "C:\\Win"}}, "C:\\Win\\temp"},
        {{}, "\\temp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(temp_dir(windows_machine(c.environment)), c.expected);
    // The stage of a root named with a slash lies below it, not beside the drive's current folder.
    const LocalFs slashed(windows_machine({{"TEMP", "C:/"}}), {});
    EXPECT_EQ(staging_folders(slashed, nullptr).value().front(), "C:\\.zorvitemp");
}

TEST(FolderRoots, StagingFoldersComeFromTheNamedFolderOrTheRoots) {
    const LocalFs state(windows_machine({{"TEMP", "C:\\Temp"}}), {});
    EXPECT_EQ(staging_folders(state, nullptr).value(),
              (std::vector<std::string>{"C:\\Temp\\.zorvitemp", ".zorvitemp"}));
    const Json share("D:\\Share"), empty(""), five(5);
    EXPECT_EQ(staging_folders(state, &share).value(), std::vector<std::string>{"D:\\Share\\.zorvitemp"});
    // An empty folder text means no named folder, so the same two roots come back, while the
    // number 5 fails instead of falling back.
    EXPECT_EQ(staging_folders(state, &empty).value().size(), 2u);
    EXPECT_EQ(staging_folders(state, &five).error().message,
              "The \"path\" argument must be of type string. Received type number (5)");

    // The root "." joins to ".zorvitemp", which equals the entry below the current folder, so the
    // list holds it once.
    state.set_current_root(Json("."));
    EXPECT_EQ(staging_folders(state, nullptr).value(), std::vector<std::string>{".zorvitemp"});
}

TEST(FolderRoots, UpdatingTheRootStoresTheFolderOrFailsWithoutChange) {
    const LocalFs state(windows_machine({{"HOME", "C:\\Users\\gp"}}), {});
    // Passing an address keeps a JSON null apart from a missing argument, which is a null pointer;
    // the two give different errors.
    const auto update = [&](const Json& options) { return update_temp_folder_root(state, &options); };

    EXPECT_EQ(update(Json{{"root", "music"}}), (Json{{"code", 200}}));
    EXPECT_EQ(state.current_root(), Json("D:\\Tunes"));
    // The machine names no desktop folder, so the result is built from HOME.
    EXPECT_EQ(update(Json{{"root", "desktop"}}), (Json{{"code", 200}}));
    EXPECT_EQ(state.current_root(), Json("C:\\Users\\gp\\Desktop"));
    EXPECT_EQ(update(Json{{"root", "userData"}}), (Json{{"code", 200}}));
    EXPECT_EQ(state.current_root(), Json("C:\\Users\\gp\\AppData\\Roaming\\Zorvi"));

    // Root names are case-sensitive: "music" was accepted above, "Music" is not.
    const Json failed = update(Json{{"root", "Music"}});
    EXPECT_EQ(json::write(failed), R"({"code":500,"message":"Error updating temp folder root","error":)"
                                   R"({"name":"Error","message":"Failed to get 'Music' path"}})");
    EXPECT_EQ(state.current_root(), Json("C:\\Users\\gp\\AppData\\Roaming\\Zorvi"));
    EXPECT_EQ(update(Json("home"))["error"]["message"], "Failed to get 'undefined' path");
    EXPECT_EQ(update_temp_folder_root(state, nullptr)["error"]["message"],
              "Cannot destructure property 'root' of 'updatedRoot' as it is undefined.");
    EXPECT_EQ(update(Json(nullptr))["error"]["name"], "TypeError");

    // A truthy "absolute" stores the root unchecked, so the number 5 only fails once
    // staging_folders reads it.
    EXPECT_EQ(update(Json{{"root", 5}, {"absolute", true}}), (Json{{"code", 200}}));
    EXPECT_EQ(staging_folders(state, nullptr).error().message,
              "The \"path\" argument must be of type string. Received type number (5)");
    // With "absolute" set and no root given, the stored root is cleared, which brings back the
    // default.
    EXPECT_EQ(update(Json{{"absolute", 1}}), (Json{{"code", 200}}));
    EXPECT_EQ(state.current_root(), std::nullopt);
}

}  // namespace
}  // namespace zorvi::local_fs

// The socket that stands for EMIS's pipe on Linux must lie where only this user can make it: any local
// user who could would be taken for EMIS and could set the patient shown.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "integrations/emis_pipes/pipe_stream.h"
#include "os/known_folders.h"
#include "os/scratch_folder_test.h"

namespace zorvi::emis_pipes {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(PipeSocketPath, LiesOnlyInAFolderOfTheUsersOwn) {
    os::ScratchFolder scratch;
    const std::string pipe = R"(\\.\pipe\transactionimclientservice)";
    ScopedVariable temp("TMPDIR", scratch.path().string());

    // The session's runtime folder, when it is the user's.
    const auto runtime = scratch / "runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    {
        ScopedVariable variable("XDG_RUNTIME_DIR", runtime.string());
        EXPECT_EQ(pipe_socket_path(pipe), (runtime / "transactionimclientservice").string());
    }

    // Without one, a folder made for the user in the temporary folder, which nobody else may enter; never
    // the shared temporary folder itself.
    ScopedVariable no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    const auto path = pipe_socket_path(pipe);
    ASSERT_TRUE(path);
    const std::filesystem::path socket(*path);
    EXPECT_EQ(socket.filename(), "transactionimclientservice");
    EXPECT_EQ(socket.parent_path().parent_path(), scratch.path());
    struct stat folder {};
    ASSERT_EQ(stat(socket.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700U);
    EXPECT_EQ(folder.st_uid, getuid());

    // A link planted in the folder's place, as another user could, is refused; so is a runtime folder
    // that is a link.
    ASSERT_EQ(rmdir(socket.parent_path().c_str()), 0);
    ASSERT_EQ(symlink(runtime.c_str(), socket.parent_path().c_str()), 0);
    EXPECT_EQ(pipe_socket_path(pipe), std::nullopt);
    ScopedVariable linked("XDG_RUNTIME_DIR", socket.parent_path().string());
    EXPECT_EQ(pipe_socket_path(pipe), std::nullopt);
}

}  // namespace
}  // namespace zorvi::emis_pipes

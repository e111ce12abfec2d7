/*
 * Starts the worker on Linux, with its protocol running over standard input and output. main first
 * moves both pipes to new descriptors, then creates the session and hands everything to
 * worker_main, whose result becomes the exit code. FdInput and FdOutput wrap the moved descriptors
 * with plain blocking calls and do not close them.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "twain_worker/worker_frame.h"

namespace {

using namespace zorvi;

class FdInput final : public scan::twain::ByteSource {
  public:
    explicit FdInput(int fd) : fd_(fd) {}
    // Returns 0 at the end of the input, which is a success and not an error. A read broken off by
    // a signal is repeated.
    Result<std::size_t, std::string> read_some(std::span<std::uint8_t> into) override {
        for (;;) {
            const auto got = ::read(fd_, into.data(), into.size());
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR) {
                return fail(std::string(std::strerror(errno)));
            }
        }
    }

  private:
    int fd_;
};

class FdOutput final : public twain_worker::ReplyOutput {
  public:
    explicit FdOutput(int fd) : fd_(fd) {}
    Result<void, std::string> write(std::string_view bytes) override {
        // A pipe may take only part of the bytes, so the rest is written again until none are
        // left.
        while (!bytes.empty()) {
            const auto put = ::write(fd_, bytes.data(), bytes.size());
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return fail(std::string(std::strerror(errno)));
            }
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
        return {};
    }

  private:
    int fd_;
};

// Drivers print to the standard streams; the protocol's pipes move to descriptors of their own first.
int move_away(int fd) {
    // Picks the lowest free descriptor from 3 up, clear of the standard streams, and keeps it from
    // programs the worker may start.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, fd);
        ::close(null);
    }
    return moved;
}

}  // namespace

int main() {
    // Both moves come before the session is created.
    const int input = move_away(STDIN_FILENO);
    const int output = move_away(STDOUT_FILENO);
    if (input < 0 || output < 0) {
        return 2;
    }
    FdOutput replies(output);
    auto session = twain_worker::make_twain_session();
    const int code = twain_worker::worker_main(std::make_shared<FdInput>(input), replies, *session,
                                               sizeof(void*) == 8 ? 64 : 32);
    // The watcher thread may still be reading; the process ends without waiting for it.
    std::_Exit(code);
}

/*
 * Reads and writes pipe descriptors, retries calls that a signal interrupted, and reports a
 * vanished reader as an ordinary error. Pipe::write holds a SigpipeBlock for its whole loop and
 * tells it when EPIPE shows that the signal was raised.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <utility>

#include "os/linux/descriptor.h"
#include "os/linux/errno_error.h"
#include "os/process.h"

namespace zorvi::os {
namespace {

// Writing to a pipe whose reader is gone raises SIGPIPE, which would end the whole program. The signal is
// blocked on this thread for the write, and one it raised is taken back before unblocking.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigemptyset(&pipe_signal_);
        sigaddset(&pipe_signal_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // Read before any write, so that a SIGPIPE that was already waiting is not mistaken for
        // one of ours and swallowed.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
    }
    ~SigpipeBlock() {
        if (raised_ && !was_pending_) {
            const timespec no_wait{0, 0};
            // The zero timeout returns at once if no signal is waiting. This must come before the
            // mask is restored, or the signal would be delivered.
            while (sigtimedwait(&pipe_signal_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        // Restores the earlier mask instead of unblocking, so a caller that had SIGPIPE blocked
        // keeps it blocked.
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

    void note_raised() { raised_ = true; }

  private:
    sigset_t pipe_signal_{};
    sigset_t previous_{};
    bool was_pending_ = false;
    bool raised_ = false;
};

}  // namespace

Result<std::size_t, Error> Pipe::read(std::span<std::uint8_t> out) {
    for (;;) {
        const ssize_t count = ::read(fd_of(handle_), out.data(), out.size());
        // For a non-empty out, 0 means that no write end is open any more.
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            return fail(errno_error("read"));
        }
    }
}

Result<void, Error> Pipe::write(std::span<const std::uint8_t> bytes) {
    SigpipeBlock block;
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd_of(handle_), bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EPIPE) {
                block.note_raised();
            }
            // The error is built before the destructor of block runs, so the signal calls there
            // cannot disturb errno.
            return fail(errno_error("write"));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(count));
    }
    return {};
}

void Pipe::close() {
    if (handle_ != no_handle) {
        ::close(fd_of(std::exchange(handle_, no_handle)));
    }
}

}  // namespace zorvi::os

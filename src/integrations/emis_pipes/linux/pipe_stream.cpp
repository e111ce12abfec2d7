// The pipe as the Unix socket that stands for it on Linux.
#include "integrations/emis_pipes/pipe_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zorvi::emis_pipes {
namespace {

// Folds errno values into the kinds a caller can tell apart; one without a case of its own becomes
// other. EAGAIN from a send never gets here, because write goes back to polling on it.
PipeFailureKind kind_of(int error_number) {
    switch (error_number) {
        case ENOENT:
            return PipeFailureKind::not_found;
        case EACCES:
        case EPERM:
            return PipeFailureKind::permission_denied;
        case ECONNREFUSED:
            return PipeFailureKind::connection_refused;
        case ECONNRESET:
            return PipeFailureKind::connection_reset;
        case ECONNABORTED:
            return PipeFailureKind::connection_aborted;
        case ENOTCONN:
            return PipeFailureKind::not_connected;
        case EADDRNOTAVAIL:
            return PipeFailureKind::address_not_available;
        case EPIPE:
            return PipeFailureKind::broken_pipe;
        case ETIMEDOUT:
            return PipeFailureKind::timed_out;
        case EAGAIN:
            return PipeFailureKind::busy;
        default:
            return PipeFailureKind::other;
    }
}

// Keeps the raw errno beside the kind, so that a failure sorted as other still says which error it
// was.
PipeFailure failure(int error_number) {
    return PipeFailure{kind_of(error_number), static_cast<std::uint32_t>(error_number)};
}

// Owns one descriptor and closes it once; copying is deleted because two owners would close the
// same number twice. A negative number owns nothing, so the result of a failed call can be held
// here and then tested through get.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Hands the number to a new owner and leaves -1 behind, so the destructor closes nothing.
    [[nodiscard]] int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

class UnixPipeStream final : public PipeStream {
  public:
    UnixPipeStream(int socket, int wake) : socket_(socket), wake_(wake) {}

    Result<PipeRead, PipeFailure> read(std::span<std::uint8_t> buffer,
                                       std::chrono::milliseconds limit) override {
        const auto ready = wait(POLLIN, limit);
        if (!ready)
            return fail(ready.error());
        // The second field tells two empty reads apart: {0, true} means the limit passed, {0,
        // false} the end of the stream. An empty buffer would also give {0, false}.
        if (!*ready)
            return PipeRead{0, true};
        while (true) {
            const ssize_t got = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
            if (got >= 0)
                return PipeRead{static_cast<std::size_t>(got), false};
            if (errno == EINTR)
                continue;
            if (errno == EPIPE)
                return PipeRead{0, false};
            return fail(failure(errno));
        }
    }

    // The limit covers the whole write, not each piece. On failure some bytes may already have
    // gone out, and the result does not say how many.
    Result<void, PipeFailure> write(std::span<const std::uint8_t> bytes,
                                    std::chrono::milliseconds limit) override {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Past the deadline the time left is negative. Raised to 0 it still polls once, so the
            // write gives up only when the socket cannot take more at that moment.
            const auto ready = wait(POLLOUT, std::max(left, std::chrono::milliseconds(0)));
            if (!ready)
                return fail(ready.error());
            if (!*ready)
                return fail(PipeFailure{PipeFailureKind::timed_out, ETIMEDOUT});
            // The socket itself is a blocking one: without MSG_DONTWAIT a large send could wait in
            // the kernel, past the deadline and deaf to close. MSG_NOSIGNAL makes a peer that has
            // gone an EPIPE instead of a SIGPIPE.
            const ssize_t put =
                ::send(socket_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put >= 0)
                sent += static_cast<std::size_t>(put);
            else if (errno != EINTR && errno != EAGAIN)
                return fail(failure(errno));
        }
        return {};
    }

    // Wakes a wait in another thread through the eventfd. Nothing reads the counter back, so it
    // stays readable and every later wait fails too. The descriptors stay open until the
    // destructor, so the stream must outlive a read or write still running.
    void close() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    }

  private:
    // True when the socket is ready for `events`, false at the limit; after close, connection_aborted.
    Result<bool, PipeFailure> wait(short events, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            pollfd fds[2] = {{socket_.get(), events, 0}, {wake_.get(), POLLIN, 0}};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // poll takes a negative timeout as no limit at all, and its argument is an int, hence
            // a clamp at both ends.
            const int timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
            const int count = ::poll(fds, 2, timeout);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return fail(failure(errno));
            // Looked at before the socket, so close wins even when data is ready.
            if (fds[1].revents != 0)
                return fail(PipeFailure{PipeFailureKind::connection_aborted, ECONNABORTED});
            if (count == 0)
                return false;
            // A hang-up or error on the socket counts as ready too; the recv or send that follows
            // reports it.
            return true;
        }
    }

    Descriptor socket_;
    Descriptor wake_;
};

}  // namespace

Result<std::unique_ptr<PipeStream>, PipeFailure> open_pipe_once(std::string_view pipe_name) {
    const auto found = pipe_socket_path(pipe_name);
    if (!found)
        return fail(PipeFailure{PipeFailureKind::permission_denied, EACCES});
    const std::string& path = *found;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero as well: in a sun_path of 108 bytes the longest
    // that fits has 107 characters.
    if (path.size() >= sizeof address.sun_path)
        return fail(PipeFailure{PipeFailureKind::not_found, ENAMETOOLONG});
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        return fail(failure(errno));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(failure(errno));
    Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0)
        return fail(failure(errno));
    // Until here the two Descriptors own the numbers, so each early return above closes what was
    // opened; now the stream does.
    return std::unique_ptr<PipeStream>(std::make_unique<UnixPipeStream>(socket.release(), wake.release()));
}

}  // namespace zorvi::emis_pipes

/*
 * Lets one process per identifier act as the first instance, while later starts pass it their
 * arguments and learn that they were taken. An flock on a file in the rendezvous folder decides
 * the role, and a Unix socket beside it carries the encoded message one way and a one-byte
 * acknowledgement back. The first instance serves that socket on its own thread, which hands each
 * decoded start to the callback. Release must stop that thread before the descriptors go, and must
 * give up the lock last, because holding the lock is what entitles a process to remove or create
 * the socket file.
 */
#include "window_shell/linux/single_instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "window_shell/instance_message.h"

namespace zorvi::window_shell::gtk {

namespace {

using Clock = std::chrono::steady_clock;

// A second start that sends nothing for this long is dropped, so one stuck peer cannot hold the guard.
constexpr auto read_limit = std::chrono::seconds(2);
// Pause between attempts to reach a first instance that holds the lock but is not listening yet.
constexpr auto connect_retry = std::chrono::milliseconds(50);

// Sole owner of a descriptor, with -1 meaning none. Declaring the moves removes the copies, so a
// number cannot be closed twice through two owners. Early returns in claim rely on the destructor
// to close what was opened, which also drops the flock.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // Without this test a self-move would close the descriptor it is meant to keep.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Reads errno when called, so call it before anything else that may change it.
std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating null must fit as well, hence >=. With Linux's 108-byte sun_path, the longest
    // accepted path is 107 bytes.
    if (text.size() >= sizeof(address.sun_path)) {
        return fail("the single-instance socket path is too long: " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline gives 0, which makes poll return at once; a negative value would make it
    // wait without limit.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until the peer closes its side, the limit passes or the message grows too long.
Result<std::string> read_all(int fd, Clock::time_point deadline, std::size_t limit) {
    std::string data;
    char buffer[4096];
    for (;;) {
        // The deadline is a fixed moment shared by all rounds, so a peer that trickles bytes
        // cannot extend it.
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready <= 0) {
            return fail("the peer sent nothing in time");
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) {
            return data;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno_text("read"));
        }
        data.append(buffer, static_cast<std::size_t>(got));
        if (data.size() > limit) {
            return fail("the hand-over is too long");
        }
    }
}

// A send may take only part of the data, so the rest is retried. MSG_NOSIGNAL turns a closed peer
// into an error return instead of a SIGPIPE that would end the process.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

struct InstanceLock::State {
    std::function<void(SecondStart)> deliver;
    Fd lock;
    Fd listener;
    Fd stop;  // an eventfd that wakes the acceptor for shutdown
    std::filesystem::path socket_path;
    // The loop ignores the jthread stop token, so the destructor's own stop request would not end
    // it; release wakes it through the eventfd.
    std::jthread acceptor;

    // Serves one peer at a time. Shutdown is noticed only between peers, so release may wait for a
    // running read, up to read_limit, and for the callback.
    void accept_loop() {
        for (;;) {
            pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Checked before the listener, so shutdown wins over a connection that is already
            // waiting.
            if (fds[1].revents != 0) {
                return;
            }
            Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer.valid()) {
                continue;
            }
            auto message = read_all(peer.get(), Clock::now() + read_limit, max_instance_message);
            if (!message) {
                continue;
            }
            auto start = decode_second_start(*message);
            if (!start) {
                continue;
            }
            write_all(peer.get(), "1");
            // Runs on the acceptor thread, so the callback must not call release, which joins this
            // thread. The peer stays open until the callback returns, and the second start reads
            // to end of stream, so the callback's time counts against its hand-over limit.
            deliver(std::move(*start));
        }
    }
};

InstanceLock::InstanceLock(std::function<void(SecondStart)> deliver) : state_(std::make_unique<State>()) {
    state_->deliver = std::move(deliver);
}

InstanceLock::~InstanceLock() {
    release();
}

Result<InstanceRole> InstanceLock::claim(const InstanceSpec& spec, const SecondStart& own) {
    std::error_code ec;
    std::filesystem::create_directories(spec.rendezvous_folder, ec);
    const auto lock_path = spec.rendezvous_folder / (spec.identifier + ".lock");
    const auto socket_path = spec.rendezvous_folder / (spec.identifier + ".sock");
    auto address = socket_address(socket_path);
    if (!address) {
        return fail(address.error());
    }
    // O_CLOEXEC matters for the lock: a child program that inherited the descriptor would keep the
    // flock held after this process ended.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) {
        return fail(errno_text("cannot open the single-instance lock"));
    }
    // The kernel drops the flock when its holder dies, so a leftover lock file blocks nobody. A
    // leftover socket file would make bind fail, and it may be removed here because owning the
    // lock means no first instance is using it.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        ::unlink(socket_path.c_str());
        Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!listener.valid() ||
            ::bind(listener.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0 ||
            ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), 8) != 0) {
            return fail(errno_text("cannot listen for later starts"));
        }
        Fd stop(::eventfd(0, EFD_CLOEXEC));
        if (!stop.valid()) {
            return fail(errno_text("eventfd"));
        }
        // The state is filled only after every step has succeeded, and before the thread starts to
        // read it. On an earlier failure the local Fd objects close everything and the lock is
        // free again.
        state_->lock = std::move(lock);
        state_->listener = std::move(listener);
        state_->stop = std::move(stop);
        state_->socket_path = socket_path;
        state_->acceptor = std::jthread([state = state_.get()] { state->accept_loop(); });
        return InstanceRole::first;
    }
    if (errno != EWOULDBLOCK) {
        return fail(errno_text("cannot take the single-instance lock"));
    }
    auto message = encode_second_start(own);
    if (!message) {
        return fail(message.error());
    }
    // One limit covers both reaching the holder and waiting for its acknowledgement.
    const auto deadline = Clock::now() + spec.hand_over_limit;
    while (Clock::now() < deadline) {
        Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (peer.valid() &&
            ::connect(peer.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) == 0) {
            // The half-close marks the end of the message; without it the acceptor would read on
            // until its limit and drop the start. The other direction stays open for the
            // acknowledgement.
            if (!write_all(peer.get(), *message) || ::shutdown(peer.get(), SHUT_WR) != 0) {
                return fail("the running instance did not take the arguments");
            }
            auto ack = read_all(peer.get(), deadline, 16);
            if (ack && *ack == "1") {
                return InstanceRole::handed_over;
            }
            return fail("the running instance did not take the arguments");
        }
        std::this_thread::sleep_for(connect_retry);  // the holder may still be starting to listen
    }
    return fail("the running instance could not be reached in time");
}

// Probes by briefly taking the lock and giving it back. Without O_CREAT, a missing file simply
// means not held. The flock belongs to the open file, so a lock claimed by this same process
// counts as held too.
bool InstanceLock::held_elsewhere(const InstanceSpec& spec) {
    const auto lock_path = spec.rendezvous_folder / (spec.identifier + ".lock");
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!lock.valid()) {
        return false;
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        ::flock(lock.get(), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

void InstanceLock::release() {
    // Makes a second call, or a call without a successful claim as first, do nothing.
    if (!state_ || !state_->lock.valid()) {
        return;
    }
    // An eventfd write needs a full 8-byte value. Nothing reads it back, so the wake-up stays
    // pending if the acceptor is busy with a peer.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(state_->stop.get(), &one, sizeof one);
    if (state_->acceptor.joinable()) {
        state_->acceptor.join();
    }
    // The socket file is removed while the lock is still held. With the lock dropped first, a new
    // first instance could have bound its own socket, and the unlink would delete that one.
    state_->listener.reset();
    ::unlink(state_->socket_path.c_str());
    state_->stop.reset();
    state_->lock.reset();
}

}  // namespace zorvi::window_shell::gtk

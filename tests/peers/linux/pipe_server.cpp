/*
 * Plays the server end of a pipe over a Unix stream socket. Listening yields a server whose accept
 * hands out one end per client. Each server and each end pairs its socket with an eventfd, and
 * both are polled together, so that close in one thread can end a wait in another.
 */
#include "peers/pipe_server.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "integrations/emis_pipes/pipe_stream.h"

namespace zorvi::peers {
namespace {

// Waits for `fd` to become readable; false when `wake` fired first.
bool wait_readable(int fd, int wake) {
    while (true) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int count = ::poll(fds, 2, -1);
        if (count < 0 && errno == EINTR)
            continue;
        // Nothing reads the eventfd, so once signalled it stays readable and each later wait on it
        // returns false at once, even when `fd` has input pending.
        return count > 0 && fds[1].revents == 0;
    }
}

void signal(int wake) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
}

class SocketEnd final : public ServerPipeEnd {
  public:
    explicit SocketEnd(int fd) : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~SocketEnd() override {
        ::close(fd_);
        ::close(wake_);
    }
    std::string read_some() override {
        if (!wait_readable(fd_, wake_))
            return {};
        char buffer[65536];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }
    bool write(std::string_view bytes) override {
        while (!bytes.empty()) {
            // Without MSG_NOSIGNAL, a client that has gone would raise SIGPIPE and end the
            // process. A send may take only part of the bytes, so the loop continues with the
            // rest.
            const ssize_t put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
        return true;
    }
    // The shutdown makes a blocked send fail, and the eventfd ends a waiting read. The descriptor
    // itself stays open until the destructor, so its number cannot be reused while another thread
    // still holds it.
    void close() override {
        ::shutdown(fd_, SHUT_RDWR);
        signal(wake_);
    }

  private:
    int fd_;
    int wake_;
};

class SocketServer final : public PipeServer {
  public:
    SocketServer(int fd, std::string path)
        : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), path_(std::move(path)) {}
    ~SocketServer() override {
        ::close(fd_);
        ::close(wake_);
        ::unlink(path_.c_str());
    }
    std::unique_ptr<ServerPipeEnd> accept() override {
        if (!wait_readable(fd_, wake_))
            return nullptr;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return client < 0 ? nullptr : std::make_unique<SocketEnd>(client);
    }
    void close() override { signal(wake_); }

  private:
    int fd_;
    int wake_;
    std::string path_;
};

}  // namespace

std::unique_ptr<PipeServer> listen_on_pipe(std::string_view pipe_name) {
    const auto found = emis_pipes::pipe_socket_path(pipe_name);
    if (!found)
        return nullptr;
    const std::string& path = *found;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating null: a 108-byte sun_path takes at most 107
    // characters.
    if (path.size() >= sizeof address.sun_path)
        return nullptr;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<SocketServer>(fd, path);
}

}  // namespace zorvi::peers

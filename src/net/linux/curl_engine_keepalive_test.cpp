// A connection that the peer's host has dropped without a word is noticed after the keep-alive probes:
// three of them, fifteen seconds apart, after fifteen seconds of silence. The engine's socket is found
// among the process's open files by the peer it is connected to.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/curl_engine.h"
#include "peers/scripted_http_peer.h"

namespace zorvi::net {
namespace {

using namespace std::chrono_literals;

// The open socket of this process connected to the loopback port.
std::optional<int> socket_to(std::uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port)
            return fd;
    }
    return std::nullopt;
}

int tcp_option(int fd, int level, int option) {
    int value = -1;
    socklen_t size = sizeof value;
    getsockopt(fd, level, option, &value, &size);
    return value;
}

TEST(CurlEngine, ConnectionsProbeThreeTimesFifteenSecondsApart) {
    peers::ScriptedHttpPeer peer([](peers::PeerConnection& connection) {
        connection.read_request();
        connection.pause(1500ms);
        connection.write(peers::http_answer(200, "ok"));
    });
    CurlEngine engine(EngineSettings{true, std::nullopt, 1024});
    std::jthread running([&] {
        (void)engine.run(Transfer{"GET", peer.url("/"), {}, nullptr, std::nullopt, 5s}, {});
    });
    std::optional<int> fd;
    for (int wait = 0; wait < 200 && !fd; ++wait) {
        std::this_thread::sleep_for(5ms);
        fd = socket_to(peer.port());
    }
    ASSERT_TRUE(fd);
    EXPECT_EQ(tcp_option(*fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(tcp_option(*fd, IPPROTO_TCP, TCP_KEEPIDLE), 15);
    EXPECT_EQ(tcp_option(*fd, IPPROTO_TCP, TCP_KEEPINTVL), 15);
    EXPECT_EQ(tcp_option(*fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
}

}  // namespace
}  // namespace zorvi::net

// A peer's Content-Length is a claim, not a size to set memory aside for: answers that claim half a
// gigabyte each and send a few bytes must cost the process no more than the bytes and the threads. The
// process's address space is read through /proc.
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/curl_engine.h"
#include "peers/scripted_http_peer.h"

namespace zorvi::net {
namespace {

using namespace std::chrono_literals;

// The size of this process's address space, in KiB.
long address_space_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:"))
            return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

TEST(CurlEngine, AnAnnouncedLengthSetsNoMemoryAside) {
    constexpr int transfers = 4;
    peers::ScriptedHttpPeer peer([](peers::PeerConnection& connection) {
        connection.read_request();
        connection.write("HTTP/1.1 200 OK\r\nContent-Length: 500000000\r\n\r\nthe first bytes.");
        connection.pause(1500ms);
        connection.close();
    });
    CurlEngine engine(EngineSettings{true, std::nullopt, std::size_t{1} << 30});
    const long before = address_space_kib();
    std::vector<std::jthread> running;
    running.reserve(transfers);
    for (int i = 0; i < transfers; ++i) {
        running.emplace_back([&] {
            const auto outcome =
                engine.run(Transfer{"GET", peer.url("/"), {}, nullptr, std::nullopt, 5s}, {});
            EXPECT_TRUE(std::holds_alternative<TransferFailure>(outcome));
        });
    }
    for (int wait = 0; wait < 200 && peer.connections() < transfers; ++wait)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(peer.connections(), transfers);
    std::this_thread::sleep_for(400ms);
    // The threads of the transfers and the peer take some address space; a reserved 64 MiB a transfer
    // would take far more.
    const long grown_mib = (address_space_kib() - before) / 1024;
    EXPECT_LT(grown_mib, 160) << "the address space grew by " << grown_mib << " MiB";
}

}  // namespace
}  // namespace zorvi::net

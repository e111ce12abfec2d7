// The presence endpoint: one listening socket on 127.0.0.1, at the first free port of 47115 to 47117, and
// one thread that answers one connection after another for the whole run. A client that sends a head of
// more than 64 KiB, or no complete head within 5 s of being accepted, is dropped without an answer, so no
// client holds the endpoint for long.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvi::shell {

struct PresenceLimits {
    std::chrono::milliseconds head_deadline{5000};  // from accept to the end of the head
    std::chrono::milliseconds read_idle{2000};      // one receive
    std::chrono::milliseconds write_limit{2000};    // the whole answer
    std::chrono::milliseconds accept_pause{100};    // after a failed accept, so a failing socket cannot spin
};

inline constexpr std::uint16_t presence_ports[] = {47115, 47116, 47117};

class PresenceServer {
  public:
    // Binds the first free port of `ports`, logging each one that fails and the one that answers, and
    // starts the thread. None when no port could be bound.
    [[nodiscard]] static std::unique_ptr<PresenceServer> start(
        std::vector<std::string> allowed_origins, std::string version,
        const std::vector<std::uint16_t>& ports = {std::begin(presence_ports), std::end(presence_ports)},
        PresenceLimits limits = {});
    // Stops the thread; a server of the program runs until the process ends.
    ~PresenceServer();
    PresenceServer(const PresenceServer&) = delete;
    PresenceServer& operator=(const PresenceServer&) = delete;

    [[nodiscard]] std::uint16_t port() const;

    struct Impl;

  private:
    explicit PresenceServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorvi::shell

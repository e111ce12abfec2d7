// A multicast DNS service browser: listens on port 5353 beside any other responder of the machine, on
// every interface over IPv4 and IPv6, asks for the service types it is given, follows up on the services it
// hears of until they are resolved, and reports them on one event stream per type.
//
// The browser runs on a thread of its own. Its methods may be called from any thread; each stream is read
// by one thread at a time. Shutting down ends the thread; streams then report nothing more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "scan/escl/mdns_browse_cache.h"

namespace zorvi::scan::mdns {

class BrowseStream {
  public:
    // The next event, waiting at most `timeout`; nothing when none came or the stream was closed.
    [[nodiscard]] std::optional<BrowseEvent> next(std::chrono::milliseconds timeout);

    // Called by the browser.
    void push(BrowseEvent event);
    void close();

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<BrowseEvent> events_;
    bool closed_ = false;
};

struct BrowserOptions {
    std::uint16_t port = 5353;
    // First query at once, then after 1 s, doubling up to this.
    std::chrono::milliseconds longest_query_interval{60000};
};

class MdnsBrowser {
  public:
    // Opens the sockets and starts the thread. Fails with the system's words when neither an IPv4 nor an
    // IPv6 socket can listen.
    [[nodiscard]] static Result<std::unique_ptr<MdnsBrowser>, std::string> start(BrowserOptions options = {});

    ~MdnsBrowser();
    MdnsBrowser(const MdnsBrowser&) = delete;
    MdnsBrowser& operator=(const MdnsBrowser&) = delete;

    // Starts asking for one service type ("_uscan._tcp.local."). Fails after shut-down.
    [[nodiscard]] Result<std::shared_ptr<BrowseStream>, std::string> browse(const std::string& service_type);
    // Stops asking for the type and closes its stream.
    void stop_browse(const std::string& service_type);
    // Closes the sockets and every stream; does not wait for anything on the network.
    void shutdown();

    struct Engine;

  private:
    explicit MdnsBrowser(std::shared_ptr<Engine> engine);
    std::shared_ptr<Engine> engine_;
};

}  // namespace zorvi::scan::mdns

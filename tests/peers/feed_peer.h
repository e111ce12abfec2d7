// A release feed on the loopback interface: serves the files of a folder over HTTP/1.1, one connection at
// a time, and can be told to answer a path with a status, to leave out Content-Length, or to cut a body
// short. Used by the feed-download and updater tests, the benchmark and the end-to-end rig. The
// destructor closes the socket and joins the serving thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvi::peers {

struct FeedRoute {
    int status = 200;
    bool send_length = true;
    // Close the connection after this many body bytes, though the length announced the whole file.
    std::uint64_t cut_after = UINT64_MAX;
};

class FeedPeer {
  public:
    explicit FeedPeer(std::filesystem::path folder);
    ~FeedPeer();
    FeedPeer(const FeedPeer&) = delete;
    FeedPeer& operator=(const FeedPeer&) = delete;

    // "http://127.0.0.1:<port>" without a trailing slash.
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] std::uint16_t port() const;
    // Answers requests for `path` ("/latest.yml.sig") by the route instead of the plain file.
    void set_route(const std::string& path, FeedRoute route);
    // Request paths in the order they came.
    [[nodiscard]] std::vector<std::string> requests() const;
    // The request line and header lines of each request, CRLF-terminated, in the order they came.
    [[nodiscard]] std::vector<std::string> request_heads() const;

    // Shared with the serving thread.
    struct State;

  private:
    std::shared_ptr<State> state_;
    std::uint16_t port_ = 0;
    std::thread server_;
};

}  // namespace zorvi::peers

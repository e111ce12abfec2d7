// The HTTP GET under the feed download, one file per platform: WinHTTP on Windows, libcurl on Linux.
// Internal to the release core; blocking, the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"
#include "release/feed_download.h"

namespace zorvi::release {

// Where a request goes, taken from the parsed URL.
struct HttpTarget {
    std::string url;  // as the caller gave it, for messages
    bool tls = false;
    std::string host;
    std::uint16_t port = 0;
    std::string object;   // the path and "?" query; never a fragment
    std::string address;  // the serialised URL without its fragment
};

// Receives each piece of the body; a failure ends the download with that error as its cause.
using ChunkSink = std::function<Result<void, IoError>(std::span<const std::uint8_t>)>;

// One GET with the fixed settings of the feed (agent, 60 s time limits, system proxy, certificates
// checked by the system's defaults, redirects followed). Fails with the sentences of the feed download.
[[nodiscard]] Result<void, FeedError> http_get(const HttpTarget& target, const ChunkSink& sink,
                                               const DownloadProgress* progress, const FeedRequest& request);

}  // namespace zorvi::release

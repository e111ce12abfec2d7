// Everything the updater takes from a release feed: small texts (a manifest and its signature) and
// payload files (an archive, an installer). A feed is a `file:` URL, served from disk so that a feed can
// be a folder or a share, or an http or https URL, fetched with the platform's HTTP client (WinHTTP on
// Windows, so that the system's proxy set-up and the user's sign-in apply; libcurl on Linux).
//
// Blocking calls on the caller's thread; nothing is shared between calls. Payloads stream through one
// 64 KiB buffer and are never held in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/path_rules.h"
#include "release/io_error.h"

namespace zorvi::release {

// A failed fetch: the sentence for the log, carrying the URL as the caller gave it, and the file error
// when the failure came from a file operation (so that disk-full, locked and refused files can be told
// apart); no cause for network failures.
struct FeedError {
    std::string message;
    std::optional<IoError> cause;
};

// Called after each piece with the bytes received so far and the size the answer announced, if any.
using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

struct FeedRequest {
    // Offer the user's Windows credentials to the server itself, not only to a proxy that asks. Only for
    // the host of a feed base that an administrator chose (policy or override): a feed chosen by nobody
    // must not learn who is signed in.
    bool offer_windows_sign_in = false;
    // The most bytes a download may bring: the size its manifest states. A payload that passes it is
    // stopped there, so that a payload host cannot fill the disk before the digest is checked.
    std::optional<std::uint64_t> size_limit;
};

// The request for `url` when `trusted_base` is the feed base that an administrator chose (none: nobody
// chose one). The user's Windows credentials go only to that base's own host; a payload that the manifest
// places on another server is fetched without them.
[[nodiscard]] FeedRequest feed_request_for(const std::optional<std::string>& trusted_base,
                                           std::string_view url);

inline constexpr std::string_view feed_user_agent = "ZorviDesktop";
// A manifest or signature is a few hundred bytes; anything far larger is not one, and is not collected.
inline constexpr std::uint64_t feed_text_limit = 1048576;

// The local path of a `file:` URL by the rules of the given flavour, or nothing when the text is no
// convertible file URL. Windows: no host or "localhost" needs a drive as the first segment; another host
// gives a UNC path. POSIX: no host or "localhost" only. Segments are percent-decoded and must be UTF-8.
[[nodiscard]] std::optional<std::string> file_url_to_path_text(std::string_view url, os::PathFlavour flavour);
[[nodiscard]] std::optional<std::filesystem::path> file_url_to_path(std::string_view url);

// A feed is fetched only from a `file:` URL of a local path, or over http or https; the message for any
// other address, followed by ": " and the address.
inline constexpr std::string_view unsupported_scheme_error =
    "The update feed address is neither a local file nor http or https";

// The whole body as UTF-8 text. Fails with the file error's text (the cause set), with the HTTP client's
// sentences, with "The feed sent text that is not UTF-8: {url}", or with "The feed sent text that is too
// large: {url}" once more than feed_text_limit bytes came.
[[nodiscard]] Result<std::string, FeedError> fetch_feed_text(std::string_view url,
                                                             const FeedRequest& request = {});

// Stores the payload at `target`, creating its folder. Progress is reported for HTTP downloads only. A
// failed download never leaves a file at the target. One that passes the request's size limit fails with
// "The download is larger than the {limit} bytes its manifest states: {url}", its cause invalid_data.
[[nodiscard]] Result<void, FeedError> download_to_file(std::string_view url,
                                                       const std::filesystem::path& target,
                                                       const DownloadProgress& progress,
                                                       const FeedRequest& request = {});

}  // namespace zorvi::release

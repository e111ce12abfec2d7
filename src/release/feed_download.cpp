#include "release/feed_download.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/percent_encoding.h"
#include "base/unicode.h"
#include "base/url.h"
#include "os/file_system.h"
#include "os/path_text.h"
#include "release/http_get.h"

namespace zorvi::release {
namespace {

constexpr std::size_t copy_chunk = 65536;

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "C:" or "C%3A" in either case: the segment that starts a Windows path.
std::optional<std::string> drive_of(std::string_view segment) {
    if (segment.size() == 2 && is_ascii_letter(segment[0]) && segment[1] == ':') {
        return std::string(segment);
    }
    if (segment.size() == 4 && is_ascii_letter(segment[0]) && segment[1] == '%' && segment[2] == '3' &&
        (segment[3] == 'a' || segment[3] == 'A')) {
        return std::string{segment[0], ':'};
    }
    return std::nullopt;
}

std::optional<std::string> decoded_segment(std::string_view segment) {
    std::string text = percent_encoding::decode(segment);
    if (!unicode::is_valid_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

FeedError file_error(const os::Error& error) {
    IoError cause = io_error_from(error);
    std::string message = cause.message;
    return FeedError{.message = std::move(message), .cause = std::move(cause)};
}

FeedError file_error(const IoError& error) {
    return FeedError{.message = error.message, .cause = error};
}

Result<HttpTarget, FeedError> http_target(std::string_view url) {
    auto parsed = Url::parse(url);
    if (!parsed) {
        return fail(FeedError{.message = fmt::format("{}: {}", describe(parsed.error()), url)});
    }
    // The HTTP client would speak plain HTTP to any other scheme's host (ws:, ftp:, one nobody knows).
    if (parsed->scheme() != "http" && parsed->scheme() != "https") {
        return fail(FeedError{.message = fmt::format("{}: {}", unsupported_scheme_error, url)});
    }
    HttpTarget target;
    target.url = std::string(url);
    target.tls = parsed->scheme() == "https";
    target.host = parsed->hostname();
    if (parsed->port_number()) {
        target.port = *parsed->port_number();
    } else {
        target.port = target.tls ? 443 : 80;
    }
    target.object = parsed->pathname();
    if (parsed->query()) {
        target.object += "?" + *parsed->query();
    }
    target.address = parsed->href();
    if (std::size_t hash = target.address.find('#'); hash != std::string::npos) {
        target.address.resize(hash);
    }
    return target;
}

Result<std::string, FeedError> read_local_text(const std::filesystem::path& path, std::string_view url) {
    auto text = os::read_file(path, feed_text_limit);
    if (!text) {
        if (text.error().code == os::win_error::file_too_large) {
            return fail(FeedError{.message = fmt::format("The feed sent text that is too large: {}", url)});
        }
        return fail(file_error(text.error()));
    }
    if (!unicode::is_valid_utf8(*text)) {
        IoError cause{.kind = IoErrorKind::invalid_data, .message = "stream did not contain valid UTF-8"};
        return fail(file_error(cause));
    }
    return std::move(*text);
}

FeedError oversize_error(std::uint64_t limit, std::string_view url) {
    IoError cause{.kind = IoErrorKind::invalid_data,
                  .message = fmt::format("The download is larger than the {} bytes its manifest states: {}",
                                         limit, url)};
    return file_error(cause);
}

Result<void, FeedError> copy_local_file(const std::filesystem::path& from,
                                        const std::filesystem::path& target,
                                        std::optional<std::uint64_t> limit, std::string_view url) {
    auto in = os::File::open_for_reading(from);
    if (!in) {
        return fail(file_error(in.error()));
    }
    auto out = os::File::create(target);
    if (!out) {
        return fail(file_error(out.error()));
    }
    std::vector<std::uint8_t> buffer(copy_chunk);
    std::uint64_t copied = 0;
    while (true) {
        auto n = in->read(buffer);
        if (!n) {
            return fail(file_error(n.error()));
        }
        if (*n == 0) {
            return {};
        }
        copied += *n;
        if (limit && copied > *limit) {
            return fail(oversize_error(*limit, url));
        }
        if (auto written = out->write(std::span<const std::uint8_t>(buffer.data(), *n)); !written) {
            return fail(file_error(written.error()));
        }
    }
}

}  // namespace

std::optional<std::string> file_url_to_path_text(std::string_view url, os::PathFlavour flavour) {
    if (url.size() < 5 || !url.starts_with("file:")) {
        return std::nullopt;
    }
    auto parsed = Url::parse(url);
    if (!parsed || parsed->has_opaque_path()) {
        return std::nullopt;
    }
    std::string host = parsed->hostname();
    bool local = host.empty() || host == "localhost";
    const std::vector<std::string>& segments = parsed->path_segments();
    std::string path;
    std::size_t first = 0;
    char separator = '/';
    if (flavour == os::PathFlavour::windows) {
        separator = '\\';
        if (local) {
            if (segments.empty()) {
                return std::nullopt;
            }
            auto drive = drive_of(segments.front());
            if (!drive) {
                return std::nullopt;
            }
            path = *drive;
            first = 1;
        } else {
            path = "\\\\" + host;
        }
    } else if (!local) {
        return std::nullopt;
    }
    for (std::size_t i = first; i < segments.size(); ++i) {
        auto segment = decoded_segment(segments[i]);
        if (!segment) {
            return std::nullopt;
        }
        path += separator;
        path += *segment;
    }
    if (path.empty()) {
        path = std::string(1, separator);
    }
    return path;
}

std::optional<std::filesystem::path> file_url_to_path(std::string_view url) {
    auto text = file_url_to_path_text(url, os::native_path_flavour());
    if (!text) {
        return std::nullopt;
    }
    return os::path_from_utf8(*text);
}

FeedRequest feed_request_for(const std::optional<std::string>& trusted_base, std::string_view url) {
    if (!trusted_base) {
        return {};
    }
    auto base = Url::parse(*trusted_base);
    auto target = Url::parse(url);
    const bool same_host = base && target && base->parsed_host() && target->parsed_host() &&
                           !base->hostname().empty() && base->hostname() == target->hostname();
    return FeedRequest{.offer_windows_sign_in = same_host};
}

Result<std::string, FeedError> fetch_feed_text(std::string_view url, const FeedRequest& request) {
    if (auto local = file_url_to_path(url)) {
        return read_local_text(*local, url);
    }
    auto target = http_target(url);
    if (!target) {
        return fail(std::move(target.error()));
    }
    std::string body;
    bool too_large = false;
    ChunkSink collect = [&](std::span<const std::uint8_t> piece) -> Result<void, IoError> {
        if (body.size() + piece.size() > feed_text_limit) {
            too_large = true;
            return fail(IoError{.kind = IoErrorKind::invalid_data, .message = "too large"});
        }
        body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return {};
    };
    auto got = http_get(*target, collect, nullptr, request);
    if (too_large) {
        return fail(FeedError{.message = fmt::format("The feed sent text that is too large: {}", url)});
    }
    if (!got) {
        return fail(std::move(got.error()));
    }
    if (!unicode::is_valid_utf8(body)) {
        return fail(FeedError{.message = fmt::format("The feed sent text that is not UTF-8: {}", url)});
    }
    return body;
}

Result<void, FeedError> download_to_file(std::string_view url, const std::filesystem::path& target,
                                         const DownloadProgress& progress, const FeedRequest& request) {
    if (target.has_parent_path()) {
        if (auto made = os::create_folders(target.parent_path()); !made) {
            return fail(file_error(made.error()));
        }
    }
    Result<void, FeedError> done;
    if (auto local = file_url_to_path(url)) {
        done = copy_local_file(*local, target, request.size_limit, url);
    } else if (auto http = http_target(url); !http) {
        return fail(std::move(http.error()));
    } else if (auto out = os::File::create(target); !out) {
        done = fail(file_error(out.error()));
    } else {
        std::uint64_t received = 0;
        ChunkSink write = [&](std::span<const std::uint8_t> piece) -> Result<void, IoError> {
            received += piece.size();
            if (request.size_limit && received > *request.size_limit) {
                return fail(*oversize_error(*request.size_limit, url).cause);
            }
            if (auto written = out->write(piece); !written) {
                return fail(io_error_from(written.error()));
            }
            return {};
        };
        done = http_get(*http, write, progress ? &progress : nullptr, request);
        out->close();
    }
    if (!done) {
        (void)os::remove_file(target);
    }
    return done;
}

}  // namespace zorvi::release

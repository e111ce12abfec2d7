// The feed's HTTP GET over libcurl. Proxy and credentials follow libcurl's defaults (the proxy variables
// of the environment); Windows sign-in does not exist here.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "release/http_get.h"

namespace zorvi::release {
namespace {

constexpr long time_limit_ms = 60000;
constexpr long read_buffer = 65536;

struct EasyCloser {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

struct HeaderListCloser {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
    const ChunkSink* sink = nullptr;
    const DownloadProgress* progress = nullptr;
    CURL* easy = nullptr;
    std::uint64_t received = 0;
    bool status_checked = false;
    bool status_ok = false;
    std::optional<IoError> sink_error;
};

std::optional<std::uint64_t> announced_length(CURL* easy) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0 ||
        length > 0xFFFF'FFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    std::size_t bytes = size * count;
    if (!transfer.status_checked) {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        transfer.status_checked = true;
        transfer.status_ok = status >= 200 && status <= 299;
    }
    if (!transfer.status_ok) {
        return bytes;  // an error page is read and dropped; the status decides afterwards
    }
    auto taken =
        (*transfer.sink)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), bytes));
    if (!taken) {
        transfer.sink_error = std::move(taken.error());
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.received += bytes;
    if (transfer.progress != nullptr && *transfer.progress) {
        (*transfer.progress)(transfer.received, announced_length(transfer.easy));
    }
    return bytes;
}

void initialise_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<void, FeedError> http_get(const HttpTarget& target, const ChunkSink& sink,
                                 const DownloadProgress* progress, const FeedRequest& /*request*/) {
    initialise_once();
    std::unique_ptr<CURL, EasyCloser> easy(curl_easy_init());
    if (!easy) {
        return fail(FeedError{
            .message = fmt::format("The update feed could not be reached (no HTTP client): {}", target.url)});
    }
    Transfer transfer{.sink = &sink, .progress = progress, .easy = easy.get()};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, target.address.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, std::string(feed_user_agent).c_str());
    // A feed request carries no Accept header, as on Windows; an empty value stops libcurl's own.
    std::unique_ptr<curl_slist, HeaderListCloser> headers(curl_slist_append(nullptr, "Accept:"));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, time_limit_ms);
    // The receive limit of the Windows client: a minute without a byte ends the download.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, time_limit_ms / 1000);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, read_buffer);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    CURLcode code = curl_easy_perform(e);
    if (transfer.sink_error) {
        return fail(
            FeedError{.message = transfer.sink_error->message, .cause = std::move(transfer.sink_error)});
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        std::string_view reason = curl_easy_strerror(code);
        if (status == 0) {
            return fail(FeedError{
                .message = fmt::format("The update feed could not be reached ({}): {}", reason, target.url)});
        }
        return fail(FeedError{
            .message = fmt::format("The update feed stopped sending ({}): {}", reason, target.url)});
    }
    if (status == 407) {
        return fail(FeedError{
            .message = fmt::format(
                "The proxy asked for a sign-in (HTTP 407) that Windows could not give it: {}", target.url)});
    }
    if (status < 200 || status > 299) {
        return fail(FeedError{.message = fmt::format("Request failed with HTTP {}: {}", status, target.url)});
    }
    return {};
}

}  // namespace zorvi::release

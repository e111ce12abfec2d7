/*
 * Runs a scan over HTTP: it turns a device id into a target, reads the scanner's capabilities
 * once, and then carries out one job per pass. Each job checks the status, posts the settings,
 * fetches pages until the scanner has no more, and is deleted whatever the outcome. The error kind
 * NotFound steers control: while capabilities are fetched it leads to the next address and then to
 * a new discovery, whereas later in a job it is reworded as an interruption. Cancelling is noticed
 * between steps, during waits and while a page arrives.
 */
#include "scan/escl/escl_backend.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "imaging/page_limits.h"
#include "scan/escl/escl_job_settings.h"
#include "scan/escl/escl_xml.h"

namespace zorvi::scan::escl {
namespace {

constexpr std::string_view interrupted = "Communication with the scanning device was interrupted.";
constexpr int max_page_attempts = 5;
// A page body is held whole; a larger one is refused rather than allowed to exhaust memory.
constexpr std::size_t max_page_bytes = 536870912;
constexpr std::size_t max_reply_bytes = 10485760;
constexpr auto cancel_poll = 100ms;

// The client whose address answered, together with what it reported. scan reuses the pair for all
// passes, so neither discovery nor capabilities are repeated between them.
struct Scanner {
    EsclClient client;
    EsclCapabilities caps;
};

// Once a job is under way, the scanner has already been found, so a NotFound from the client means
// that it dropped out. Other kinds pass through unchanged.
ScanError interrupted_if_unreachable(ScanError error) {
    if (error.kind == ScanError::Kind::NotFound) {
        return ScanError::other(std::string(interrupted));
    }
    return error;
}

// Waits, noticing a cancel within a tenth of a second; true when cancelled.
bool wait_cancellable(std::chrono::milliseconds how_long, ScanProgress& progress) {
    // Sleeps in slices of at most 100 ms and shortens the last one to the time left: 250 ms
    // becomes about 100, 100 and 50. A wait of zero only asks whether the scan was cancelled.
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
        if (progress.is_cancelled()) {
            return true;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::nanoseconds>(cancel_poll, until - std::chrono::steady_clock::now()));
    }
    return progress.is_cancelled();
}

// Leaves the error kind of a failed send as it is, because fetch_capabilities has to see NotFound.
// The context is handed to the client along with the request; a refused status names the path
// instead.
Result<std::string, ScanError> get_text(EsclClient& client, std::string_view path, std::string_view context) {
    HttpRequest request{"GET", join_url(client.base(), path), client.timings().request, std::nullopt};
    BodyReading reading;
    reading.limit = max_reply_bytes;
    auto outcome = client.send(request, context, reading);
    if (auto* failed = std::get_if<Failed>(&outcome)) {
        return fail(failed->error);
    }
    if (auto* status = std::get_if<HttpStatus>(&outcome)) {
        return fail(ScanError::other(
            fmt::format("The scanner refused the request for {} (HTTP {}).", path, status->code)));
    }
    auto& response = std::get<Response>(outcome);
    if (response.read_error) {
        return fail(
            ScanError::other(fmt::format("The scanner's reply could not be read: {}", *response.read_error)));
    }
    return std::string(response.body.begin(), response.body.end());
}

// Used before a job, between page retries and after the last page. The doctype is put in upper
// case before parsing because XML accepts no other spelling.
Result<EsclStatus, ScanError> fetch_status(EsclClient& client) {
    auto text = get_text(client, "ScannerStatus", "scanner");
    if (!text) {
        return fail(interrupted_if_unreachable(text.error()));
    }
    auto root = parse_xml(upper_doctype(std::move(*text)));
    if (!root) {
        return fail(root.error());
    }
    return read_status(*root);
}

// The order of the result is the order of trying: https before http for a discovered device. A
// direct URL gives exactly one client, and a device without a usable endpoint gives none.
std::vector<EsclClient> clients_for(const EsclTarget& target, const ClientTimings& timings) {
    std::vector<EsclClient> clients;
    if (const auto* direct = std::get_if<DirectUrl>(&target)) {
        clients.emplace_back(direct->url, timings);
        return clients;
    }
    const auto& device = std::get<EsclDevice>(target);
    const std::pair<const std::optional<EsclEndpoint>*, std::string_view> ways[] = {{&device.tls, "https"},
                                                                                    {&device.plain, "http"}};
    for (const auto& [endpoint, scheme] : ways) {
        // An endpoint that yields no URL is passed over. The dereference of the endpoint below
        // relies on base_url giving a URL only when the endpoint is present.
        if (const auto url = base_url(*endpoint, scheme, device.resource_path)) {
            clients.emplace_back(url->url, timings, AnnouncedHost{url->host, (*endpoint)->addresses});
        }
    }
    return clients;
}

// Tries the clients in turn and moves on only after NotFound. A scanner that answered with a
// refusal, bad XML or unusable capabilities ends the search, so http is not tried after such an
// answer over https.
Result<Scanner, ScanError> fetch_capabilities(const EsclTarget& target, const std::string& name,
                                              const ClientTimings& timings) {
    if (const auto& reason = tls_unavailable_reason()) {
        return fail(ScanError::unavailable(fmt::format("Secure network scanning ({})", *reason)));
    }
    auto clients = clients_for(target, timings);
    if (clients.empty()) {
        return fail(ScanError::not_found(name));
    }
    std::optional<ScanError> last;
    for (auto& client : clients) {
        auto text = get_text(client, "ScannerCapabilities", name);
        if (!text) {
            if (text.error().kind == ScanError::Kind::NotFound) {
                last = text.error();
                continue;
            }
            return fail(text.error());
        }
        auto root = parse_xml(upper_doctype(std::move(*text)));
        if (!root) {
            return fail(root.error());
        }
        auto caps = read_capabilities(*root);
        if (!caps) {
            return fail(caps.error());
        }
        return Scanner{std::move(client), std::move(*caps)};
    }
    // Always set here: the list was not empty, and each round either returned or stored its error.
    return fail(*last);
}

// A refusal is a value and not an error, so that create_job can look at the status and try other
// settings.
struct Refused {
    std::uint16_t status = 0;
};

// Three outcomes: the job's URL, a refusal with its HTTP status, or an error when the exchange
// failed or no Location came back. Without that header there is no address to fetch pages from or
// to delete.
Result<std::variant<std::string, Refused>, ScanError> post_scan_job(EsclClient& client,
                                                                    const JobSettings& settings) {
    HttpRequest request{"POST", join_url(client.base(), "ScanJobs"), client.timings().request,
                        scan_settings_xml(settings)};
    BodyReading reading;
    reading.limit = max_reply_bytes;
    auto outcome = client.send(request, "scanner", reading);
    if (auto* failed = std::get_if<Failed>(&outcome)) {
        return fail(interrupted_if_unreachable(failed->error));
    }
    if (auto* status = std::get_if<HttpStatus>(&outcome)) {
        return Refused{status->code};
    }
    const auto location = std::get<Response>(outcome).header("Location");
    if (!location) {
        return fail(ScanError::other("The scanner accepted the scan but did not say where to fetch it."));
    }
    return job_url(client.base(), *location);
}

// Takes the settings by value, so the fallback stays local. The caller's copy still says black and
// white, which does no harm: PageFetcher takes only the resolution and the input source from it,
// and the fallback changes neither.
Result<std::string, ScanError> create_job(EsclClient& client, JobSettings settings) {
    const auto refused_text = [](std::uint16_t status) {
        return ScanError::other(fmt::format("The scanner refused the scan settings (HTTP {}).", status));
    };
    auto posted = post_scan_job(client, settings);
    if (!posted) {
        return fail(posted.error());
    }
    if (const auto* url = std::get_if<std::string>(&*posted)) {
        return *url;
    }
    const auto status = std::get<Refused>(*posted).status;
    // Only a 409 for black and white earns a second try; every other refusal is reported at once.
    // A second refusal is final, with its own status in the message.
    if (status != 409 || settings.color_mode != "BlackAndWhite1") {
        return fail(refused_text(status));
    }
    // Some scanners list black and white but refuse it; grey JPEG is thresholded here instead.
    settings.color_mode = "Grayscale8";
    settings.document_format = "image/jpeg";
    auto again = post_scan_job(client, settings);
    if (!again) {
        return fail(again.error());
    }
    if (const auto* url = std::get_if<std::string>(&*again)) {
        return *url;
    }
    return fail(refused_text(std::get<Refused>(*again).status));
}

enum class PageStep { Delivered, NoMorePages };

// Fetches the pages of one job. It keeps references to the client, timings, request and progress,
// which must outlive it, and copies the two settings it needs. fetch_one makes the requests and
// leaves its verdict in two flags; fetch_all reads them to decide on a retry.
class PageFetcher {
  public:
    PageFetcher(EsclClient& client, const EsclTimings& timings, const ScanRequest& request,
                const JobSettings& settings, ScanProgress& progress)
        : client_(client),
          timings_(timings),
          request_(request),
          resolution_(settings.resolution),
          input_source_(settings.input_source),
          progress_(progress) {}

    Result<void, ScanError> fetch_all(const std::string& job) {
        const std::string url = fmt::format("{}/NextDocument", trim_slashes(job));
        // Counts failures in a row, not over the whole job: every delivered page sets it back to
        // zero.
        int attempts = 0;
        std::uint32_t delivered = 0;
        // A page that broke off is not forgotten when the retry finds the job over.
        std::optional<ScanError> pending;
        for (;;) {
            if (progress_.is_cancelled()) {
                return fail(ScanError::cancelled());
            }
            auto step = fetch_one(url);
            if (step) {
                // The job is over. A page still pending was never received, so its error is
                // returned. Otherwise the status decides, and it must be asked before run_job
                // deletes the job. If the status cannot be had, the scan counts as finished.
                if (*step == PageStep::NoMorePages) {
                    if (pending) {
                        return fail(*pending);
                    }
                    // A scanner ends a job that it aborted (a jam, a misfeed) the same way as a job that is
                    // done; only its status tells them apart.
                    if (auto status = fetch_status(client_)) {
                        if (auto early = early_end(*status, job, input_source_)) {
                            return fail(std::move(*early));
                        }
                    }
                    return {};
                }
                if (progress_.is_cancelled()) {
                    return fail(ScanError::cancelled());
                }
                attempts = 0;
                ++delivered;
                pending.reset();
                continue;
            }
            // A cancel and a page that arrived but could not be used are final. All other failures
            // of fetch_one go on to the checks below.
            if (step.error().kind == ScanError::Kind::Cancelled || !retryable_) {
                return fail(step.error());
            }
            // Five retries follow the first failure, so the sixth failure in a row is returned.
            if (attempts == max_page_attempts) {
                return fail(step.error());
            }
            auto status = fetch_status(client_);
            const EsclJob* listed = status ? listed_job(*status, job) : nullptr;
            // A job that the scanner lists as no longer running has no page left to retry. A job
            // that is not listed, or a status that could not be fetched, does not stop the retry
            // by itself.
            if (listed != nullptr && !job_still_running(*status, job)) {
                return fail(step.error());
            }
            if (body_failed_) {
                // After a page that broke off, some scanners send it again and others move on to the next
                // page. Only a scanner that still counts the job's pages done where they were is sure to
                // send the same page; otherwise the page would be lost without a word.
                if (listed == nullptr || listed->images_completed != delivered) {
                    return fail(step.error());
                }
                // Kept until a page is delivered, so that a 404 on the retry reports the lost page
                // instead of a complete scan.
                pending = step.error();
            }
            if (wait_cancellable(timings_.retry_interval, progress_)) {
                return fail(ScanError::cancelled());
            }
            ++attempts;
        }
    }

  private:
    static std::string trim_slashes(std::string_view text) {
        while (text.ends_with('/')) {
            text.remove_suffix(1);
        }
        return std::string(text);
    }

    // A delivered page, the end of the job, or a failure; `retryable_` says whether the failure goes
    // through the retry rule or ends the job at once.
    Result<PageStep, ScanError> fetch_one(const std::string& url) {
        // Both flags describe the latest request alone, so they are reset before it. The failures
        // that must not be retried clear the first one just before they return.
        retryable_ = true;
        body_failed_ = false;
        for (;;) {
            BodyReading reading;
            reading.limit = max_page_bytes;
            reading.cancelled = [this] { return progress_.is_cancelled(); };
            reading.after_chunk = [this](std::size_t) -> std::optional<std::string> {
                progress_.alive();
                return std::nullopt;
            };
            // No request time is given, unlike for status and job requests. A cancel still ends
            // the transfer through the callback set above.
            auto outcome = client_.send({"GET", url, std::nullopt, std::nullopt}, "scanner", reading);
            if (auto* failed = std::get_if<Failed>(&outcome)) {
                return fail(interrupted_if_unreachable(failed->error));
            }
            if (const auto* status = std::get_if<HttpStatus>(&outcome)) {
                // A busy answer is waited out inside this loop and does not count as an attempt.
                // The wait goes on until another answer arrives or the scan is cancelled.
                if (status->code == 503) {
                    if (wait_cancellable(timings_.busy_interval, progress_)) {
                        return fail(ScanError::cancelled());
                    }
                    continue;
                }
                // Both codes are read as the regular end of the job. Whether it ended early is for
                // fetch_all to find out.
                if (status->code == 404 || status->code == 410) {
                    return PageStep::NoMorePages;
                }
                return fail(
                    ScanError::other(fmt::format("The scanner stopped the scan (HTTP {}).", status->code)));
            }
            auto& response = std::get<Response>(outcome);
            progress_.alive();
            if (response.cancelled) {
                return fail(ScanError::cancelled());
            }
            // Marks a page that started but did not arrive whole, for which fetch_all compares
            // page counts before it asks again. An empty body counts as such a page.
            body_failed_ = response.read_error || response.body.empty();
            if (response.over_limit) {
                return fail(ScanError::other(std::string(imaging::page_too_large_text)));
            }
            if (response.read_error) {
                return fail(ScanError::other(
                    fmt::format("The page stopped arriving from the scanner: {}", *response.read_error)));
            }
            if (response.body.empty()) {
                return fail(ScanError::other(
                    "The scanner's page had no data: the connection may have been interrupted."));
            }
            auto page =
                page_from_body(response.body, response.header("Content-Type"), request_.color, resolution_);
            // The body arrived whole, so asking again could bring the next page and silently drop
            // this one. The same holds below when the receiver refuses the page.
            if (!page) {
                retryable_ = false;
                return fail(page.error());
            }
            if (auto handed = progress_.page(std::move(*page)); !handed) {
                retryable_ = false;
                return fail(handed.error());
            }
            return PageStep::Delivered;
        }
    }

    EsclClient& client_;
    const EsclTimings& timings_;
    const ScanRequest& request_;
    std::uint32_t resolution_;
    std::string input_source_;
    ScanProgress& progress_;
    bool retryable_ = true;
    bool body_failed_ = false;
};

// Only tidies up, so its outcome is dropped and cannot replace the result of the pages.
void delete_job(EsclClient& client, const std::string& url) {
    (void)client.send({"DELETE", url, client.timings().request, std::nullopt}, "scanner");
}

// One pass from status check to deletion. Everything that can fail without a job comes before
// create_job; from there on there is no return until the job has been deleted.
Result<void, ScanError> run_job(Scanner& scanner, const EsclTimings& timings, const ScanRequest& request,
                                ScanProgress& progress) {
    if (progress.is_cancelled()) {
        return fail(ScanError::cancelled());
    }
    auto status = fetch_status(scanner.client);
    if (!status) {
        return fail(status.error());
    }
    auto settings = job_settings(request, scanner.caps);
    if (!settings) {
        return fail(settings.error());
    }
    if (progress.is_cancelled()) {
        return fail(ScanError::cancelled());
    }
    // The status was fetched earlier, but it can be judged only now, because the check needs the
    // input source that the settings chose.
    if (auto allowed = check_status(*status, settings->input_source); !allowed) {
        return fail(allowed.error());
    }
    auto job = create_job(scanner.client, *settings);
    if (!job) {
        return fail(job.error());
    }
    PageFetcher fetcher(scanner.client, timings, request, *settings, progress);
    auto pages = fetcher.fetch_all(*job);
    delete_job(scanner.client, *job);
    return pages;
}

}  // namespace

EsclBackend::EsclBackend(EsclTimings timings, mdns::BrowserOptions browser)
    : timings_(timings), browser_(browser) {}

// A device found again replaces its older entry, so that changed addresses take effect. Devices
// missing from the new list stay in the cache.
void EsclBackend::remember(const std::vector<EsclDevice>& devices) {
    const std::lock_guard lock(cache_mutex_);
    for (const auto& device : devices) {
        cache_.insert_or_assign(device.id, device);
    }
}

Result<std::vector<Device>, ScanError> EsclBackend::list() {
    // The callback never says that enough was found, unlike the one in resolve_device, which is
    // satisfied by the wanted id.
    auto found = discover_escl(
        timings_.browse, [](const auto&) { return false; }, browser_);
    if (!found) {
        return fail(found.error());
    }
    remember(*found);
    std::vector<Device> devices;
    for (const auto& device : *found) {
        devices.push_back({device.id, device.name, BackendKind::Escl});
    }
    return devices;
}

Result<EsclTarget, ScanError> EsclBackend::resolve_device(const std::string& id, bool refresh) {
    if (id.starts_with("http://") || id.starts_with("https://")) {
        std::string_view url = id;
        while (url.ends_with('/')) {
            url.remove_suffix(1);
        }
        return DirectUrl{std::string(url)};
    }
    if (!refresh) {
        // The lock covers only this lookup and the copy of the entry. The discovery below takes
        // seconds and runs without it, so other threads are not held up.
        const std::lock_guard lock(cache_mutex_);
        if (const auto found = cache_.find(id); found != cache_.end()) {
            return found->second;
        }
    }
    // With the default timings this listens for up to 5000 ms, the greater of 4000 and 5000.
    auto found = discover_escl(
        std::max(timings_.browse, timings_.resolve_at_least),
        [&](const std::vector<EsclDevice>& devices) {
            return std::ranges::any_of(devices, [&](const EsclDevice& d) { return d.id == id; });
        },
        browser_);
    if (!found) {
        return fail(found.error());
    }
    remember(*found);
    const auto device = std::ranges::find(*found, id, &EsclDevice::id);
    if (device == found->end()) {
        return fail(ScanError::not_found(id));
    }
    return *device;
}

// Starts with the cached device. If none of its addresses answers, they may be out of date, so one
// new discovery is made and the capabilities are asked for once more. A direct URL has nothing to
// look up again and fails straight away.
Result<void, ScanError> EsclBackend::scan(const ScanRequest& request, ScanProgress& progress) {
    auto target = resolve_device(request.device.id, false);
    if (!target) {
        return fail(target.error());
    }
    auto scanner = fetch_capabilities(*target, request.device.name, timings_.client);
    if (!scanner && scanner.error().kind == ScanError::Kind::NotFound &&
        std::holds_alternative<EsclDevice>(*target)) {
        target = resolve_device(request.device.id, true);
        if (!target) {
            return fail(target.error());
        }
        scanner = fetch_capabilities(*target, request.device.name, timings_.client);
    }
    if (!scanner) {
        return fail(scanner.error());
    }
    // Only the flatbed repeats: 3 passes give 3 jobs and 0 still gives 1. A feeder is always one
    // job, whose pages fetch_all takes until the scanner has no more.
    const std::uint32_t jobs =
        request.paper == PaperSource::Flatbed ? std::max<std::uint32_t>(request.passes, 1) : 1;
    for (std::uint32_t job = 0; job < jobs; ++job) {
        // The first pass that fails or is cancelled ends the scan; pages handed over by earlier
        // passes are not taken back.
        if (auto done = run_job(*scanner, timings_, request, progress); !done) {
            return done;
        }
    }
    return {};
}

std::shared_ptr<ScanBackend> build_escl_backend() {
    return std::make_shared<EsclBackend>();
}

}  // namespace zorvi::scan::escl

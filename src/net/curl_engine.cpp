/*
 * Each engine owns one thread that runs libcurl's multi interface, so blocking callers on many
 * threads share one connection pool. A call to run wraps its transfer in a Job, queues it and
 * waits; the thread picks it up, lets the callbacks fill the answer and hands the outcome back
 * through finish. The queues and the stop flag sit behind the Loop's mutex, the outcome behind the
 * Job's own. Completion, time-out, cancellation and shutdown of a started job go through end,
 * which gives it exactly one outcome.
 */
#include "net/curl_engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include "net/http_header.h"
#include "net/keepalive_probes.h"

namespace zorvi::net {
namespace {

using Clock = std::chrono::steady_clock;

// Pieces of the request body that one progress mark covers; the time-out measures the upload's pace.
constexpr std::size_t upload_piece = 65536;
// While a transfer runs, the engine thread looks at the inactivity clocks at least this often.
constexpr auto longest_poll = std::chrono::milliseconds(500);
// Idle pooled connections are closed after this long.
constexpr long idle_connection_seconds = 90;
// TCP keep-alive probes after this much silence, then at this interval; this many unanswered end the
// connection.
constexpr long keepalive_seconds = 15;
// A peer that vanishes is given up after about 15 + 3 * 15 = 60 seconds of silence where the
// system accepts the count.
constexpr int keepalive_probes = 3;
// With addresses of both families, the second family is tried after this long.
constexpr long second_family_delay_ms = 300;

[[noreturn]] void engine_fault(const char* text) {
    std::fprintf(stderr, "the HTTP client builds: %s\n", text);
    std::abort();
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            engine_fault(curl_easy_strerror(code));
        }
    });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Gives no deadline when the sum would pass the clock's range: with a limit of nanoseconds::max()
// the addition could overflow into the past and end the transfer at once, so such a transfer has
// no time-out instead.
std::optional<Clock::time_point> deadline_after(Clock::time_point from, std::chrono::nanoseconds limit) {
    if (limit >= Clock::time_point::max() - from) {
        return std::nullopt;
    }
    return from + std::chrono::duration_cast<Clock::duration>(limit);
}

}  // namespace

// One transfer as the engine thread drives it. The caller waits on `done`; only the engine thread touches
// the transfer state, so it needs no lock.
struct Job {
    Transfer transfer;
    std::unique_ptr<CURL, EasyDeleter> easy;
    // libcurl keeps only the pointer to this list, so it must live until the easy handle is done
    // with it.
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    // libcurl writes here through a raw pointer, so a Job must stay at one address while its
    // handle lives.
    char error_text[CURL_ERROR_SIZE] = {};
    std::size_t max_body = 0;

    std::size_t upload_offset = 0;
    Clock::time_point last_progress = Clock::now();
    bool head_received = false;
    bool body_too_large = false;
    TransferAnswer answer;

    std::mutex mutex;
    std::condition_variable done;
    std::optional<TransferOutcome> outcome;

    void finish(TransferOutcome result) {
        std::lock_guard lock(mutex);
        outcome = std::move(result);
        done.notify_all();
    }
};

namespace {

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& job = *static_cast<Job*>(user);
    const std::size_t length = size * count;
    if (job.head_received) {
        return length;  // trailers
    }
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    // A status line opens a new head, so headers of an earlier interim answer, such as 103 before
    // 200, are dropped here.
    if (line.starts_with("HTTP/")) {
        job.answer.headers.clear();
        const auto blank = line.find(' ');
        job.answer.status = 0;
        // The code is the three digits after the first blank: positions 9 to 11 in "HTTP/1.1 200
        // OK", while "HTTP/2 200" just passes the length check with 10 characters. Anything else
        // leaves 0.
        if (blank != std::string_view::npos && line.size() >= blank + 4) {
            int status = 0;
            for (std::size_t i = blank + 1; i < blank + 4; ++i) {
                const char c = line[i];
                if (c < '0' || c > '9') {
                    status = 0;
                    break;
                }
                status = status * 10 + (c - '0');
            }
            job.answer.status = static_cast<std::uint16_t>(status);
        }
        return length;
    }
    if (line.empty()) {
        // An interim 1xx head is not the answer: the flag stays false so that the next status line
        // is still read, and the inactivity clock runs on.
        if (job.answer.status >= 200) {
            job.head_received = true;
            job.last_progress = Clock::now();
        }
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return length;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    job.answer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& job = *static_cast<Job*>(user);
    const std::size_t length = size * count;
    // Subtracting avoids an overflow in size plus length, and min keeps the subtraction from
    // wrapping. With max_body 1024 and 1000 bytes held, a block of 24 fits and one of 25 ends the
    // transfer.
    if (length > job.max_body - std::min(job.max_body, job.answer.body.size())) {
        job.body_too_large = true;
        return 0;  // makes the engine abandon the transfer
    }
    // The body grows as it arrives: a Content-Length is only the peer's claim, and no memory is set aside
    // for it.
    job.answer.body.insert(job.answer.body.end(), data, data + length);
    if (length > 0) {
        job.last_progress = Clock::now();
    }
    return length;
}

std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& job = *static_cast<Job*>(user);
    const Bytes& body = *job.transfer.body;
    if (job.upload_offset >= body.size()) {
        return 0;
    }
    // Stops each read at the next multiple of 65536, so that a large buffer does not count as one
    // step: at offset 65000 at most 536 bytes go out.
    const std::size_t piece_left = upload_piece - job.upload_offset % upload_piece;
    const std::size_t length = std::min({size * count, piece_left, body.size() - job.upload_offset});
    std::memcpy(buffer, body.data() + job.upload_offset, length);
    job.upload_offset += length;
    job.last_progress = Clock::now();
    return length;
}

// A count the system refuses leaves its own: the connection still works, only a dead peer is noticed later.
int on_socket_open(void*, curl_socket_t socket, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        set_keepalive_probes(static_cast<std::uintptr_t>(socket), keepalive_probes);
    }
    return CURL_SOCKOPT_OK;
}

curl_slist* header_lines(const HeaderList& headers) {
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (longer == nullptr) {
            engine_fault("out of memory");
        }
        list = longer;
    };
    bool has_expect = false;
    for (const auto& [name, value] : headers) {
        has_expect = has_expect || same_name(name, "expect");
        // "Name;" is the engine's form for a header sent with an empty value.
        std::string line = name;
        // The pair X-Id and 7 becomes "X-Id: 7", and X-Id with no value becomes "X-Id;", because
        // "X-Id:" would tell libcurl to leave the header out.
        line += value.empty() ? ";" : ": ";
        line += value;
        append(line);
    }
    if (!has_expect) {
        append("Expect:");  // no 100-continue round trip: the body follows the head at once
    }
    return list;
}

// curl_easy_setopt is variadic, so T must be exactly the type that the option reads: numbers go in
// as long or curl_off_t, and a plain int could be misread.
template <class T>
void set(CURL* easy, CURLoption option, T value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) {
        engine_fault("an option is refused");
    }
}

// With content decoding off, max_body counts the bytes as sent, still compressed. The raw &job
// given to the callbacks stays valid because active holds the Job until end takes it out.
void configure(Job& job, const EngineSettings& settings) {
    CURL* easy = job.easy.get();
    const Transfer& transfer = job.transfer;
    set(easy, CURLOPT_URL, transfer.url.c_str());
    set(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    set(easy, CURLOPT_NOSIGNAL, 1L);
    set(easy, CURLOPT_ERRORBUFFER, job.error_text);
    set(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(easy, CURLOPT_FOLLOWLOCATION, 0L);
    set(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(easy, CURLOPT_PROXY, transfer.proxy ? transfer.proxy->c_str() : "");
    set(easy, CURLOPT_SSL_VERIFYPEER, settings.verify_certificates ? 1L : 0L);
    set(easy, CURLOPT_SSL_VERIFYHOST, settings.verify_certificates ? 2L : 0L);
    set(easy, CURLOPT_PROXY_SSL_VERIFYPEER, settings.verify_certificates ? 1L : 0L);
    set(easy, CURLOPT_PROXY_SSL_VERIFYHOST, settings.verify_certificates ? 2L : 0L);
    if (settings.trusted_certificates) {
        set(easy, CURLOPT_CAINFO, settings.trusted_certificates->c_str());
    }
    set(easy, CURLOPT_MAXAGE_CONN, idle_connection_seconds);
    set(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    set(easy, CURLOPT_TCP_KEEPIDLE, keepalive_seconds);
    set(easy, CURLOPT_TCP_KEEPINTVL, keepalive_seconds);
    set(easy, CURLOPT_SOCKOPTFUNCTION, &on_socket_open);
    set(easy, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, second_family_delay_ms);
    set(easy, CURLOPT_HEADERFUNCTION, &on_header);
    set(easy, CURLOPT_HEADERDATA, &job);
    set(easy, CURLOPT_WRITEFUNCTION, &on_body);
    set(easy, CURLOPT_BUFFERSIZE, 512L * 1024);  // fewer, larger reads for large bodies
    set(easy, CURLOPT_WRITEDATA, &job);

    // The method name alone would leave libcurl waiting for a body that an answer to HEAD does not
    // have. A GET with a body needs its name set, since UPLOAD would turn it into PUT.
    if (transfer.method == "HEAD") {
        set(easy, CURLOPT_NOBODY, 1L);
    } else if (transfer.method != "GET" || transfer.body) {
        set(easy, CURLOPT_CUSTOMREQUEST, transfer.method.c_str());
    }
    if (transfer.body) {
        set(easy, CURLOPT_UPLOAD, 1L);
        set(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(transfer.body->size()));
        set(easy, CURLOPT_READFUNCTION, &on_upload);
        set(easy, CURLOPT_READDATA, &job);
    }
    job.header_list.reset(header_lines(transfer.headers));
    set(easy, CURLOPT_HTTPHEADER, job.header_list.get());
}

// Reads from the easy handle, so it must run before end releases it. The detail prefers libcurl's
// text for this very transfer and falls back to the general text of the code.
TransferFailure failure_of(Job& job, CURLcode code) {
    TransferFailure failure;
    failure.engine_code = code;
    long os_error = 0;
    curl_easy_getinfo(job.easy.get(), CURLINFO_OS_ERRNO, &os_error);
    failure.os_error = os_error_kind(os_error);
    long verdict = 0;
    if (curl_easy_getinfo(job.easy.get(), CURLINFO_SSL_VERIFYRESULT, &verdict) == CURLE_OK) {
        failure.certificate_verdict = verdict;
    }
    failure.detail = job.error_text[0] != '\0' ? job.error_text : curl_easy_strerror(code);
    failure.head_received = job.head_received;
    failure.body_too_large = job.body_too_large;
    return failure;
}

}  // namespace

struct CurlEngine::Loop {
    explicit Loop(const EngineSettings& engine_settings) : settings(engine_settings) {
        global_init();
        multi = curl_multi_init();
        if (multi == nullptr) {
            engine_fault("no transfer loop");
        }
        thread = std::thread([this] { drive(); });
    }

    // The thread must be joined before the multi handle goes, since on its way out it still
    // removes the active transfers from it.
    ~Loop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        thread.join();
        curl_multi_cleanup(multi);
    }

    void submit(const std::shared_ptr<Job>& job) {
        {
            std::lock_guard lock(mutex);
            // drive takes the queue and this flag under one lock, so a job is either in the last
            // batch or refused here, and no caller is left waiting.
            if (stopping) {
                job->finish(TransferCancelled{});
                return;
            }
            incoming.push_back(job);
        }
        curl_multi_wakeup(multi);
    }

    // Only queues the request, because the engine thread alone may touch the handles. The
    // shared_ptr also keeps the Job's address from being reused before end looks it up in active.
    void cancel(const std::shared_ptr<Job>& job) {
        {
            std::lock_guard lock(mutex);
            cancels.push_back(job);
        }
        curl_multi_wakeup(multi);
    }

    void drive() {
        for (;;) {
            std::vector<std::shared_ptr<Job>> started;
            std::vector<std::shared_ptr<Job>> cancelled;
            bool stop = false;
            {
                std::lock_guard lock(mutex);
                started.swap(incoming);
                cancelled.swap(cancels);
                stop = stopping;
            }
            // Starts come before cancels: a job submitted and cancelled in the same round must be
            // in active for end to find it, or the cancel would be lost and the transfer run on.
            for (auto& job : started) {
                start(job);
            }
            for (auto& job : cancelled) {
                end(job.get(), TransferCancelled{});
            }
            if (stop) {
                while (!active.empty()) {
                    end(active.begin()->first, TransferCancelled{});
                }
                return;
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            // Runs before the inactivity check, so a transfer that has just completed is not
            // reported as timed out.
            collect_finished();
            // With nothing in flight there is no clock to watch, so the loop sleeps until submit, cancel or
            // the end wakes it; libcurl still shortens the wait for timers of its own.
            const int wait_ms = active.empty() ? std::numeric_limits<int>::max()
                                               : static_cast<int>(enforce_inactivity().count());
            curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
        }
    }

    void start(const std::shared_ptr<Job>& job) {
        job->easy.reset(curl_easy_init());
        if (!job->easy) {
            engine_fault("no transfer handle");
        }
        job->max_body = settings.max_body_bytes;
        configure(*job, settings);
        set(job->easy.get(), CURLOPT_PRIVATE, static_cast<void*>(job.get()));
        // Time spent in the queue does not count as the peer's silence.
        job->last_progress = Clock::now();
        if (curl_multi_add_handle(multi, job->easy.get()) != CURLM_OK) {
            engine_fault("a transfer is refused");
        }
        active.emplace(job.get(), job);
    }

    // Removes the job from the loop (if it is still there) and hands the caller its outcome.
    void end(Job* key, TransferOutcome outcome) {
        // Nothing is found when a cancel arrives after the transfer has ended; the first outcome
        // then stands.
        const auto found = active.find(key);
        if (found == active.end()) {
            return;
        }
        // Erasing drops the map's reference, so this copy keeps the Job alive to the last line.
        // The handle leaves the multi before its cleanup, and the header list goes after the
        // handle that points to it.
        const std::shared_ptr<Job> job = found->second;
        active.erase(found);
        curl_multi_remove_handle(multi, job->easy.get());
        job->easy.reset();
        job->header_list.reset();
        job->finish(std::move(outcome));
    }

    void collect_finished() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            Job* job = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&job));
            // Copied before end, since removing the handle makes the message invalid.
            const CURLcode code = message->data.result;
            if (code == CURLE_OK) {
                end(job, std::move(job->answer));
            } else {
                end(job, failure_of(*job, code));
            }
        }
    }

    // Ends every transfer whose peer has been silent for its limit; returns how long the loop may sleep.
    std::chrono::milliseconds enforce_inactivity() {
        const auto now = Clock::now();
        auto next = now + longest_poll;
        // Collected first and ended after the walk, because end erases from active and would
        // invalidate the iterator.
        std::vector<Job*> expired;
        for (const auto& [key, job] : active) {
            const auto deadline = deadline_after(job->last_progress, job->transfer.inactivity_limit);
            if (!deadline) {
                continue;
            }
            if (*deadline <= now) {
                expired.push_back(key);
            } else {
                next = std::min(next, *deadline);
            }
        }
        for (Job* key : expired) {
            TransferFailure failure;
            failure.timed_out = true;
            failure.head_received = key->head_received;
            end(key, failure);
        }
        // Rounded up so that the thread does not wake just before a deadline and spin: 120.4 ms
        // left gives a sleep of 121 ms, while a deadline 30 s away gives 500 ms.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
        return std::max(wait, std::chrono::milliseconds(expired.empty() ? 1 : 0));
    }

    // Refers to CurlEngine::settings_, which is declared before loop_ and so outlives the thread.
    const EngineSettings& settings;
    CURLM* multi = nullptr;
    std::mutex mutex;
    bool stopping = false;
    std::vector<std::shared_ptr<Job>> incoming;
    std::vector<std::shared_ptr<Job>> cancels;
    std::unordered_map<Job*, std::shared_ptr<Job>> active;  // engine thread only
    std::thread thread;
};

CurlEngine::CurlEngine(EngineSettings settings)
    : settings_(std::move(settings)), loop_(std::make_unique<Loop>(settings_)) {}

CurlEngine::~CurlEngine() = default;

TransferOutcome CurlEngine::run(Transfer transfer, std::stop_token stop) {
    auto job = std::make_shared<Job>();
    job->transfer = std::move(transfer);
    loop_->submit(job);
    // Registered after submit: if stop was already requested, the callback runs right here, and
    // its cancel must not reach the queue ahead of the job.
    std::stop_callback on_stop(stop, [this, job] { loop_->cancel(job); });
    std::unique_lock lock(job->mutex);
    job->done.wait(lock, [&] { return job->outcome.has_value(); });
    return std::move(*job->outcome);
}

}  // namespace zorvi::net

// The scanner backends beside their references, printing one benchmark row per figure:
//
//   zorvi_scanner_bench twain WORKER   a 26 MB colour page from a TWAIN worker process to the page sink,
//                                      through the backend's pipes, protocol and page assembly, against the
//                                      same worker's bytes read whole through a bare pipe
//   zorvi_scanner_bench escl           (in a private network, tests/peers/private_network.sh) the network
//                                      scanner's job posted after the 4 s listing, and memory over 50 colour
//                                      pages at one a second written to one PDF
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/process.h"
#include "peers/escl_scanner.h"
#include "scan/escl/escl_backend.h"
#include "scan/page_writer.h"
#include "scan/twain/twain_backend.h"
#include "scan/twain/worker_protocol.h"

namespace {

using namespace zorvi;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An odd number of runs gives median() a true middle value: of five figures it takes the third
// smallest.
constexpr int runs = 5;
constexpr const char* scanner_address = "10.77.0.1";

double ms_between(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Works on its own copy, so the caller's list keeps its order. The list must hold at least one
// value. Index size / 2 picks the second smallest of three and the third smallest of five.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// The kernel reports this figure in kB: for "VmRSS:   20480 kB" the six-character label is cut
// off, stod skips the blanks and stops at the unit, and 20480 / 1024 gives 20. Without such a line
// the result is 0.
double resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

// Takes the backend's pages; optionally into a page writer, noting the resident memory after each page.
class Sink final : public scan::ScanProgress {
  public:
    explicit Sink(scan::PageWriter* writer = nullptr) : writer_(writer) {}

    Result<void, scan::ScanError> page(scan::ScannedPage page) override {
        // The time is taken before anything else, so the cost of writing the page is not counted
        // in its arrival. The size must also be read before the page is moved into the writer.
        arrived.push_back(Clock::now());
        bytes += page.pixels.bytes.size();
        if (writer_ != nullptr) {
            // A page the writer refuses goes back to the backend as an error and leaves no memory
            // figure, so the length of `resident` is the number of pages written.
            if (auto added = writer_->add_page(std::move(page)); !added)
                return added;
            resident.push_back(resident_mb());
        }
        return {};
    }
    void alive() override {}
    bool is_cancelled() override { return false; }

    std::vector<Clock::time_point> arrived;
    std::vector<double> resident;
    std::size_t bytes = 0;

  private:
    scan::PageWriter* writer_;
};

// The id and device are only a default: escl_job_start replaces the device with the listed one,
// while the long run passes the scanner's base URL as the id.
scan::ScanRequest colour_request(std::string id, scan::PaperSource paper) {
    scan::ScanRequest request;
    request.device = scan::Device{std::move(id), "Bench scanner", scan::BackendKind::Twain};
    request.page_size = {8268, 11693};
    request.dpi = 300;
    request.color = scan::ColorMode::Color;
    request.paper = paper;
    request.alignment =
        paper == scan::PaperSource::Feeder ? scan::Alignment::Center : scan::Alignment::Origin;
    return request;
}

// The worker's whole output for one request, read through a pipe with nothing made of it.
double through_bare_pipe(const std::filesystem::path& worker, std::size_t& total) {
    // The clock starts before the process does, because a scan through the backend also pays for
    // starting its worker.
    const auto start = Clock::now();
    os::ProcessOptions options;
    options.program = worker;
    options.input = os::StandardStream::pipe;
    options.output = os::StandardStream::pipe;
    options.error = os::StandardStream::null_device;
    auto process = os::Process::start(options);
    if (!process)
        std::exit(1);
    scan::twain::ScanSettings settings{"Bench scanner", 300};
    (void)process->input().write(scan::twain::encode_request(settings));
    // One buffer takes the whole stream, so the loop never has to grow it. The page is 2480 x 3508
    // x 3 = 26,099,520 bytes plus the protocol's lines, and the buffer holds 33,554,432.
    std::vector<std::uint8_t> bytes(std::size_t{32} << 20);
    total = 0;
    for (;;) {
        // Each read lands behind the bytes already received. An error ends the loop just as the
        // end of the stream does, and `total` then holds what had arrived.
        auto got = process->output().read(std::span(bytes).subspan(total));
        if (!got || *got == 0)
            break;
        total += *got;
    }
    // Taken before the wait below, so the time the worker needs to exit stays out of the figure.
    const double took = ms_between(start, Clock::now());
    (void)process->wait_for(5s);
    return took;
}

int twain(const std::filesystem::path& worker) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("zorvi-bench-twain-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The backend gets a folder rather than a file, so the worker is copied there under the name
    // of the 64-bit worker. The process id in the folder's name keeps runs at the same time apart.
    const auto installed = folder / std::string(scan::twain::worker_file_name(scan::twain::Bitness::X64));
    std::filesystem::copy_file(worker, installed, std::filesystem::copy_options::overwrite_existing);
    scan::twain::TwainBackend backend(std::make_shared<scan::twain::WorkerExePaths>(folder));

    std::vector<double> ours, bare;
    std::size_t page_bytes = 0, stream_bytes = 0;
    // Each run times one scan and then one bare read, so that both sides meet much the same load.
    for (int run = 0; run < runs; ++run) {
        Sink sink;
        const auto start = Clock::now();
        const auto scanned =
            backend.scan(colour_request("x64:Bench scanner", scan::PaperSource::Flatbed), sink);
        // A scan that reports success but did not deliver exactly one page counts as failed, which
        // also makes front() below valid.
        if (!scanned || sink.arrived.size() != 1) {
            std::fprintf(stderr, "the TWAIN scan failed: %s\n",
                         scanned ? "no page" : scanned.error().text.c_str());
            return 1;
        }
        // Measured to the page's arrival in the sink and not to the return of scan(), so closing
        // the session with the worker is left out.
        ours.push_back(ms_between(start, sink.arrived.front()));
        page_bytes = sink.bytes;
        bare.push_back(through_bare_pipe(installed, stream_bytes));
    }
    std::filesystem::remove_all(folder);
    const double o = median(ours), b = median(bare);
    // The limit is printed beside the ratio and not enforced: 30 ms against 24 ms prints 1.25x,
    // and the exit code is 0 whatever the ratio.
    std::printf(
        "scanner TWAIN page of %.0f MB to the pipeline\t%.0f ms\t%.0f ms, %.0f MB through a bare "
        "pipe\t%.2fx\t"
        "at most 1.5x\n",
        static_cast<double>(page_bytes) / 1e6, o, b, static_cast<double>(stream_bytes) / 1e6, o / b);
    return 0;
}

peers::Announcement announced(std::uint16_t port) {
    peers::Announcement a;
    a.instance = "Surgery MFP";
    a.port = port;
    // Must be the same address as scanner_address, on which the simulated scanner is opened; the
    // listing leads the backend here.
    a.addresses = {{10, 77, 0, 1}};
    a.txt = {"txtvers=1", "ty=Surgery MFP", "rs=/eSCL", "uuid=5a1e-77"};
    return a;
}

// The moment the scanner's first job arrives, noted by a thread of its own while the scan runs.
class JobWatch {
  public:
    // The thread keeps a reference to the scanner, so the scanner must outlive the watch.
    explicit JobWatch(const peers::EsclScanner& scanner)
        : thread_([this, &scanner] {
              // Polling makes the noted time late by about one sleep, 0.2 ms, which is little
              // beside the 100 ms limit in the printed row.
              while (!stop_ && scanner.jobs_created() == 0)
                  std::this_thread::sleep_for(200us);
              posted_ = Clock::now();
          }) {}
    // Stops watching; the time of the job, or of the stop when none came.
    Clock::time_point posted() {
        // The join makes the thread's write to `posted_` visible here, which is why that field
        // needs no lock. A second call, such as the destructor's, finds nothing to join and
        // returns the same time.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return posted_;
    }
    ~JobWatch() { (void)posted(); }

  private:
    std::atomic<bool> stop_ = false;
    Clock::time_point posted_;
    // Declared last so that `stop_` and `posted_` are initialised before the thread starts to use
    // them.
    std::thread thread_;
};

int escl_job_start() {
    std::vector<double> listings, gaps;
    for (int run = 0; run < 3; ++run) {
        // Scanner, responder and backend are new in each run, so the job count starts at zero and
        // every listing is made afresh.
        peers::EsclScannerScript script;
        script.feeder_pages = 1;
        peers::EsclScanner scanner(script, std::nullopt, scanner_address);
        peers::MdnsResponder responder({announced(scanner.port())});
        scan::escl::EsclBackend backend;
        const auto start = Clock::now();
        const auto devices = backend.list();
        const auto listed = Clock::now();
        if (!devices || devices->size() != 1) {
            std::fprintf(stderr, "the scanner was not listed\n");
            return 1;
        }
        // Watching begins before the scan, so the job cannot arrive unseen. The gap counts from
        // `listed` and so includes starting this thread and building the request.
        JobWatch watch(scanner);
        Sink sink;
        auto request = colour_request("", scan::PaperSource::Feeder);
        request.device = (*devices)[0];
        const auto scanned = backend.scan(request, sink);
        const auto posted = watch.posted();
        // The job count is needed as well as the scan's result, because posted() returns the time
        // of the stop when no job came.
        if (!scanned || scanner.jobs_created() != 1) {
            std::fprintf(stderr, "the eSCL scan failed: %s\n",
                         scanned ? "no job" : scanned.error().text.c_str());
            return 1;
        }
        listings.push_back(ms_between(start, listed));
        gaps.push_back(ms_between(listed, posted));
    }
    std::printf(
        "scanner eSCL job posted after the listing\t%.0f ms after it\t%.0f ms listing\t-\tat most 100 ms\n",
        median(gaps), median(listings));
    return 0;
}

int escl_long_run() {
    constexpr int pages = 50;
    peers::EsclScannerScript script;
    script.feeder_pages = pages;
    // Each page is not ready at the first ask, and the backend asks again a second later.
    script.busy_answers = 1;
    script.page_dpi = 300;
    // The simulated scanner, which lives in this process, makes each of its pages once; making them all
    // first keeps its memory out of the figures.
    for (int page = 0; page < pages; ++page) {
        (void)peers::letter_page_jpeg(script.page_dpi, page);
    }
    peers::EsclScanner scanner(script, std::nullopt, scanner_address);
    scan::escl::EsclTimings timings;
    // One busy answer for each page and a wait of a second after it spread the 50 pages over about
    // 50 s.
    timings.busy_interval = 1000ms;
    scan::escl::EsclBackend backend(timings);

    const auto folder =
        std::filesystem::temp_directory_path() / ("zorvi-bench-escl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    scan::OutputSpec output;
    output.format = scan::OutputFormat::Pdf;
    output.path_template = (folder / "letters.pdf").string();
    output.page_size = scan::PageSize{8500, 11000};
    scan::PageWriter writer(output);
    Sink sink(&writer);
    // No responder runs and no listing is made here: the scanner's base URL stands in the request
    // as the device id.
    auto request = colour_request(scanner.base_url(), scan::PaperSource::Feeder);
    const auto start = Clock::now();
    const auto scanned = backend.scan(request, sink);
    // Stops before the PDF is finished, so the seconds cover only the scan.
    const double seconds = ms_between(start, Clock::now()) / 1000;
    // The writer is used up here, even after a failed scan, and before its folder is removed.
    const auto finished = std::move(writer).finish();
    std::filesystem::remove_all(folder);
    // Besides catching lost pages, the count guarantees that the elements read below exist.
    if (!scanned || !finished || sink.resident.size() != pages) {
        std::fprintf(stderr, "the long scan failed after %zu pages\n", sink.resident.size());
        return 1;
    }
    // Index 9 is page 10. Starting from there leaves the costs of the first pages out of the
    // growth: 80.0 MB at page 10 and 81.5 MB at page 50 print +1.5 MB.
    const double tenth = sink.resident[9], last = sink.resident.back();
    const double highest = *std::ranges::max_element(sink.resident);
    std::printf(
        "scanner 50 colour pages at one a second\t%.1f MB after page 50, %.1f MB highest\t%.1f MB after "
        "page 10, %.0f s in all\t%+.1f MB\tflat\n",
        last, highest, tenth, seconds, last - tenth);
    return 0;
}

int escl() {
    // The scanner's fixed address has to exist on this machine, which the private network
    // provides. Exit code 2 means the benchmark was not run, 1 that it failed.
    if (std::getenv("ZORVI_PRIVATE_NETWORK") == nullptr) {
        std::fprintf(stderr, "the eSCL benchmark needs a private network\n");
        return 2;
    }
    const int started = escl_job_start();
    return started != 0 ? started : escl_long_run();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "twain")
        return twain(args[1]);
    if (args.size() == 1 && args[0] == "escl")
        return escl();
    std::fprintf(stderr, "usage: zorvi_scanner_bench twain WORKER | escl\n");
    return 2;
}

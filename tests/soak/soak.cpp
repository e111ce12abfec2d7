// A long run of mixed calls through every integration of the program, as the pages would make them, while
// the simulated peers drop, stall and restart: SystmOne's client integration, EMIS Web on its pipe, a network
// scanner, the local folders. Every answer is checked for its shape and content, every scan for its pages,
// and the process's memory, threads and open descriptors are sampled as it goes; after the warm-up they must
// stay where they were.
//
//   zorvi_soak [--calls N] [--threads N]
//
// With ZORVI_SOAK_DETAIL set, each sample at rest also lists the open descriptors by kind.
//
// Exits 0 when every check held. Meant for a private network (tests/peers/private_network.sh): SystmOne's
// port is taken on loopback and the scanner lives at 10.77.0.1. The environment gives the folders (HOME,
// TMPDIR, XDG_RUNTIME_DIR); scripts/soak lays them out.
#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/json.h"
#include "integrations/integrations.h"
#include "peers/emis_pipe_peer.h"
#include "peers/escl_scanner.h"
#include "peers/scripted_http_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvi;
using namespace std::chrono_literals;
using integrations::Args;
using integrations::HandlerResult;

constexpr std::uint16_t systmone_port = 40700;
constexpr const char* scanner_address = "10.77.0.1";
constexpr const char* emis_pipe = R"(\\.\pipe\transactionimclientservice)";
constexpr int scanner_pages = 3;

// Counts what went wrong; a run passes with none.
class Faults {
  public:
    void add(std::string what) {
        const std::lock_guard lock(mutex_);
        if (list_.size() < 20)
            std::printf("fault: %s\n", what.c_str());
        list_.push_back(std::move(what));
    }
    [[nodiscard]] std::size_t count() const {
        const std::lock_guard lock(mutex_);
        return list_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> list_;
};

// What the pages would have been told: the events of the main page, of which the soak keeps the EMIS
// patient.
class RecordingHost final : public integrations::DesktopHost {
  public:
    void emit_to_main(std::string_view channel, const Args& args) override {
        if (channel != "emis-np-patient-context-updated" || args.empty() || !args[0].is_object())
            return;
        const std::lock_guard lock(mutex_);
        patient_ = args[0].value("patientId", std::string());
        changed_.notify_all();
    }
    void broadcast(std::string_view channel, const Args& args) override { emit_to_main(channel, args); }
    std::size_t show_dialog(const integrations::DialogSpec& spec) override { return spec.cancel_result; }
    std::vector<std::string> window_titles() override { return {}; }
    void log(std::string_view) override {}

    bool wait_for_patient(const std::string& patient, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return patient_ == patient; });
    }
    std::string patient() {
        const std::lock_guard lock(mutex_);
        return patient_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string patient_;
};

// SystmOne's client integration, which now and then drops a connection without a reply or stalls before
// it answers, and is restarted by the chaos thread.
std::string systmone_reply(const std::string& request) {
    const auto open = request.find("<Token>");
    const auto close = request.find("</Token>");
    const std::string token = open != std::string::npos && close != std::string::npos
                                  ? request.substr(open + 7, close - open - 7)
                                  : std::string("none");
    return "<ClientIntegrationResponse><Function>GetCurrentSelection</Function><Token>" + token +
           "</Token></ClientIntegrationResponse>";
}

std::unique_ptr<peers::ScriptedHttpPeer> start_systmone(std::atomic<int>& served) {
    return std::make_unique<peers::ScriptedHttpPeer>(
        [&served](peers::PeerConnection& connection) {
            std::string request;
            while (request.find("</ClientIntegrationRequest>") == std::string::npos) {
                const std::string piece = connection.read_some();
                if (piece.empty())
                    return;
                request += piece;
            }
            const int n = ++served;
            if (n % 97 == 0) {
                connection.close();
                return;
            }
            if (n % 89 == 0)
                connection.pause(300ms);
            connection.write(systmone_reply(request));
            connection.close();
        },
        std::nullopt, "127.0.0.1", systmone_port);
}

struct Sample {
    std::size_t calls = 0;
    long rss_kb = 0;
    long heap_kb = 0;  // in use by the allocator: what grows here is held, not merely kept for reuse
    std::size_t threads = 0;
    std::size_t descriptors = 0;
};

std::size_t entries(const fs::path& folder) {
    std::error_code error;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder, error), fs::directory_iterator()));
}

Sample sample(std::size_t calls) {
    Sample s{.calls = calls};
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            s.rss_kb = std::strtol(line.c_str() + 6, nullptr, 10);
    }
    const struct mallinfo2 heap = mallinfo2();
    s.heap_kb = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
    s.threads = entries("/proc/self/task");
    s.descriptors = entries("/proc/self/fd");
    return s;
}

// What the open descriptors are, counted by kind; a socket by its table and, for a Unix socket, its path.
// Shows what grew when a run fails.
void print_descriptors() {
    std::map<std::string, int> kinds;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        std::string kind = fs::read_symlink(fd.path(), error).string();
        if (kind.starts_with("socket:[")) {
            const std::string inode = " " + kind.substr(8, kind.size() - 9);
            for (const std::string table : {"unix", "tcp", "tcp6", "udp", "udp6"}) {
                std::ifstream in("/proc/self/net/" + table);
                for (std::string line; std::getline(in, line);) {
                    if (line.find(inode + " ") != std::string::npos || line.ends_with(inode))
                        kind = "socket " + table + (table == "unix" ? line.substr(line.rfind(' ')) : "");
                }
            }
        }
        ++kinds[kind.substr(0, kind.find('['))];
    }
    for (const auto& [kind, n] : kinds)
        std::printf("  %3d x %s\n", n, kind.c_str());
}

class Soak {
  public:
    Soak(std::size_t calls, int threads) : calls_(calls), threads_(threads) {}

    int run() {
        const fs::path home = std::getenv("HOME");
        work_ = home / "work";
        watched_ = home / "watched";
        fs::create_directories(work_);
        fs::create_directories(watched_ / "letters");

        auto systmone = start_systmone(systmone_served_);
        peers::EmisPipePeer emis(emis_pipe);
        emis.set_push_after_swap(true);
        peers::EsclScannerScript script;
        script.feeder_pages = scanner_pages;
        script.busy_answers = 1;
        peers::EsclScanner scanner(script, std::nullopt, scanner_address);
        peers::Announcement announcement;
        announcement.port = scanner.port();
        announcement.addresses = {{10, 77, 0, 1}};
        announcement.txt = {"rs=eSCL", "ty=Surgery MFP", "uuid=5a1e-77"};
        peers::MdnsResponder responder({announcement});

        integrations_ =
            integrations::setup_integrations({.mode = integrations::DesktopMode::test, .host = host_});
        check_value(call("emis-np-initialize-service", Json::array({Json::object()})), "the EMIS start");
        find_scanner();

        std::atomic<bool> chaos_on = true;
        std::thread chaos([&] {
            int round = 0;
            while (chaos_on) {
                std::this_thread::sleep_for(1500ms);
                if (!chaos_on)
                    break;
                ++round;
                if (round % 2 == 0) {
                    systmone.reset();
                    std::this_thread::sleep_for(100ms);
                    systmone = start_systmone(systmone_served_);
                } else {
                    emis.restart();
                }
            }
        });
        std::thread sampler([&] {
            while (!done_) {
                {
                    const std::lock_guard lock(samples_mutex_);
                    samples_.push_back(sample(std::min(next_.load(), calls_)));
                }
                std::this_thread::sleep_for(1s);
            }
        });

        // A warm-up fills the pools and caches; the process is then sampled at rest, and once more at rest
        // after the rest of the calls. Both rests begin once the peers are back and every call has ended.
        run_calls(calls_ / 5);
        const Sample warm = quiet_sample(emis, "9434765910");
        run_calls(calls_);
        done_ = true;
        chaos_on = false;
        chaos.join();
        sampler.join();
        const Sample end = quiet_sample(emis, "9434765919");
        integrations_->shutdown(3s);
        return report(warm, end);
    }

  private:
    // Runs the calls up to `until` on the worker threads and the scans beside them, and returns when all
    // have ended.
    void run_calls(std::size_t until) {
        until_ = until;
        std::atomic<bool> calling = true;
        std::thread scans([&] {
            while (calling)
                scan_once();
        });
        std::vector<std::thread> workers;
        for (int t = 0; t < threads_; ++t)
            workers.emplace_back(
                [this, t, until] { work(static_cast<unsigned>(t) + static_cast<unsigned>(until)); });
        for (auto& worker : workers)
            worker.join();
        calling = false;
        scans.join();
    }

    // Once EMIS is left alone for a moment the program finds it again and follows its patient; the
    // process is sampled then.
    Sample quiet_sample(peers::EmisPipePeer& emis, const std::string& patient) {
        std::this_thread::sleep_for(2s);
        if (!emis.wait_for([&] { return emis.subscribed(); }, 15s))
            faults_.add("EMIS is not subscribed to again");
        else if (!emis.push_patient(patient) || !host_->wait_for_patient(patient, 5s))
            faults_.add("the page's patient is " + host_->patient() + ", EMIS's is " + patient);
        if (std::getenv("ZORVI_SOAK_DETAIL"))
            print_descriptors();
        // The simulated EMIS keeps every request it saw; that record is the test's, not the program's.
        emis.forget_requests();
        // The allocator keeps pages that the many threads of the load freed, in arenas of their own; handed
        // back, what stays is what the process holds.
        malloc_trim(0);
        return sample(std::min(next_.load(), calls_));
    }

    HandlerResult call(std::string_view channel, Json args) {
        return integrations_->invoke(channel, Args{std::move(args)}, {});
    }

    void check_value(const HandlerResult& result, std::string_view what) {
        if (!result.is_value())
            faults_.add(fmt::format("{}: no value ({})", what,
                                    result.is_error() ? result.error_text() : "undefined"));
    }

    void find_scanner() {
        for (int attempt = 0; attempt < 3 && device_.empty(); ++attempt) {
            const auto found = call("scanner", Json::array({"discoverScanners", true}));
            if (found.is_value() && found.json().value("success", false)) {
                for (const auto& device : found.json()["data"]) {
                    if (device.value("driver", std::string()) == "escl")
                        device_ = device.value("id", std::string());
                }
            }
        }
        if (device_.empty())
            faults_.add("the network scanner was not discovered");
    }

    // One feeder scan to PDF: every page the scanner fed must come back as a file of its own.
    void scan_once() {
        if (device_.empty()) {
            std::this_thread::sleep_for(100ms);
            return;
        }
        const auto result = call(
            "scanner",
            Json::array({"scanBatch",
                         {{"deviceId", device_}, {"options", {{"outputFormat", "pdf"}, {"dpi", 100}}}}}));
        ++counted_;
        if (!result.is_value() || !result.json().value("success", false)) {
            faults_.add("a scan failed: " +
                        (result.is_value() ? result.json().dump() : std::string("no value")));
            return;
        }
        const Json& data = result.json()["data"];
        const auto& files = data["files"];
        if (data.value("scannedPageCount", 0) != scanner_pages || files.size() != scanner_pages)
            faults_.add("a scan lost pages: " + data.dump());
        for (const auto& file : files) {
            std::ifstream in(file.value("filePath", std::string()), std::ios::binary);
            char head[5] = {};
            if (!in.read(head, 5) || std::string_view(head, 5) != "%PDF-")
                faults_.add("a scanned page is no PDF: " + file.dump());
        }
        const auto cleaned = call("scanner", Json::array({"cleanupScanFiles", {{"files", files}}}));
        if (!cleaned.is_value() || !cleaned.json()["data"]["remainingFiles"].empty())
            faults_.add("scanned files were left behind");
        ++scans_;
    }

    void work(unsigned seed) {
        std::mt19937 random(seed + 1);
        for (;;) {
            const std::size_t n = next_++;
            if (n >= until_) {
                next_ = until_.load();
                return;
            }
            switch (random() % 10) {
                case 0:
                case 1:
                case 2:
                case 3:
                    systmone_call(n);
                    break;
                case 4:
                case 5:
                    file_round_trip(n);
                    break;
                case 6:
                    folder_changes(n);
                    break;
                case 7:
                case 8:
                    emis_swap(n);
                    break;
                default:
                    bad_call(n);
                    break;
            }
            ++counted_;
        }
    }

    void systmone_call(std::size_t n) {
        const std::string token = std::to_string(n);
        const auto result =
            call("tpp", Json::array({"tppRequest",
                                     "<ClientIntegrationRequest><Function>GetCurrentSelection</Function>"
                                     "<Token>" +
                                         token + "</Token></ClientIntegrationRequest>"}));
        if (!result.is_value()) {
            faults_.add("SystmOne: no value");
            return;
        }
        const int code = result.json().value("code", 0);
        ++systmone_codes_[code == 200 ? 0 : code == 500 ? 1 : code == 502 ? 2 : 3];
        if (code == 200) {
            if (result.json().value("data", std::string()) != systmone_reply("<Token>" + token + "</Token>"))
                faults_.add("SystmOne answered another call's reply: " + result.json().dump());
        } else if (code != 500 && code != 502) {
            faults_.add("SystmOne: " + result.json().dump());
        }
    }

    // Saves a note to disk, reads it back and deletes it.
    void file_round_trip(std::size_t n) {
        const std::string name = fmt::format("note-{}", n);
        const std::string text = fmt::format("Letter {} for the practice.\n", n);
        const auto saved = call(
            "localFs", Json::array({"saveText", {{"text", text}, {"name", name}}, true, work_.string()}));
        if (!saved.is_value() || saved.json().value("code", 0) != 200) {
            faults_.add("saveText: " + (saved.is_value() ? saved.json().dump() : std::string("no value")));
            return;
        }
        const std::string location = saved.json()["data"].value("location", std::string());
        const auto read = call("localFs", Json::array({"convertBase64", {{"path", location}}}));
        if (!read.is_value() || read.json()["data"].value("data", std::string()) != base64::encode(text))
            faults_.add("convertBase64 gave other bytes for " + location);
        const auto deleted =
            call("localFs", Json::array({"delete", {{"fileName", name + ".txt"}}, true, work_.string()}));
        if (!deleted.is_value() || deleted.json().value("code", 0) != 200)
            faults_.add("delete: " + (deleted.is_value() ? deleted.json().dump() : std::string("no value")));
    }

    // A snapshot of the watched folder, one document more, and the change since.
    void folder_changes(std::size_t n) {
        const fs::path folder = watched_ / fmt::format("w{}", n % 8);
        {
            const std::lock_guard lock(folder_mutex_[n % 8]);
            fs::create_directories(folder);
            const auto saved =
                call("fileWatcher", Json::array({"saveSnapShot", {{"folderPath", folder.string()}}}));
            const fs::path letter = folder / fmt::format("letter-{}.pdf", n);
            std::ofstream(letter) << "%PDF-1.4\n";
            const auto changes = call(
                "fileWatcher", Json::array({"getChangesSinceLastOpened", {{"folderPath", folder.string()}}}));
            const bool seen = changes.is_value() && changes.json().value("code", 0) == 200 &&
                              std::ranges::any_of(changes.json()["data"], [&](const Json& change) {
                                  return change.value("path", std::string()) == letter.string() &&
                                         change.value("type", std::string()) == "create";
                              });
            if (!saved.is_value() || !seen)
                faults_.add("the folder's change was not seen: " +
                            (changes.is_value() ? changes.json().dump() : std::string()));
            fs::remove(letter);
        }
    }

    // A swap either succeeds after its event or fails with a reason; during restarts both happen.
    void emis_swap(std::size_t n) {
        const std::string patient = fmt::format("94{:08}", n % 100000000);
        const auto result = call("emis-np-trigger-patient-swap", Json::array({patient}));
        if (!result.is_value() || !result.json().contains("success")) {
            faults_.add("swap: no answer");
            return;
        }
        if (result.json()["success"] == true)
            ++swaps_ok_;
        else if (result.json().value("error", std::string()).empty())
            faults_.add("a failed swap gave no reason: " + result.json().dump());
    }

    // Calls a page could get wrong answer as the page expects, and change nothing.
    void bad_call(std::size_t n) {
        switch (n % 3) {
            case 0: {
                const auto result = call("localFs", Json::array({"noSuchAction"}));
                if (!result.is_value() || result.json().value("message", std::string()) != "Unknown action")
                    faults_.add("unknown localFs action");
                break;
            }
            case 1: {
                const auto result = integrations_->invoke("tpp", Args{Json(42)}, {});
                if (!result.is_error() || result.error_text() != "args is not iterable")
                    faults_.add("tpp with a number");
                break;
            }
            default: {
                const auto result = call("no-such-channel", Json::array());
                if (!result.is_error())
                    faults_.add("an unknown channel answered");
                break;
            }
        }
    }

    int report(const Sample& warm, const Sample& end) {
        std::vector<Sample> samples;
        {
            const std::lock_guard lock(samples_mutex_);
            samples = samples_;
        }
        std::printf("%10s %10s %10s %8s %12s\n", "calls", "rss (KB)", "heap (KB)", "threads", "descriptors");
        for (const auto& s : samples)
            std::printf("%10zu %10ld %10ld %8zu %12zu\n", s.calls, s.rss_kb, s.heap_kb, s.threads,
                        s.descriptors);
        for (const auto& [s, when] :
             {std::pair{warm, "at rest after the warm-up"}, std::pair{end, "at rest after the run"}})
            std::printf("%10zu %10ld %10ld %8zu %12zu  %s\n", s.calls, s.rss_kb, s.heap_kb, s.threads,
                        s.descriptors, when);
        std::printf(
            "calls %zu, scans %d (%d pages each), swaps accepted %d, SystmOne 200/500/502: %d/%d/%d\n",
            counted_.load(), scans_.load(), scanner_pages, swaps_ok_.load(), systmone_codes_[0].load(),
            systmone_codes_[1].load(), systmone_codes_[2].load());
        if (end.threads > warm.threads + 2)
            faults_.add(fmt::format("threads grew from {} to {}", warm.threads, end.threads));
        if (end.descriptors > warm.descriptors + 4)
            faults_.add(fmt::format("descriptors grew from {} to {}", warm.descriptors, end.descriptors));
        if (end.rss_kb > warm.rss_kb + warm.rss_kb / 5 + 8192)
            faults_.add(fmt::format("memory grew from {} KB to {} KB", warm.rss_kb, end.rss_kb));
        if (scans_ == 0)
            faults_.add("no scan finished");
        if (systmone_codes_[3] != 0)
            faults_.add("SystmOne gave other codes");
        const std::size_t faults = faults_.count();
        std::printf("%s: %zu fault(s)\n", faults == 0 ? "soak passed" : "soak FAILED", faults);
        return faults == 0 ? 0 : 1;
    }

    const std::size_t calls_;
    const int threads_;
    std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
    std::shared_ptr<const integrations::Integrations> integrations_;
    fs::path work_;
    fs::path watched_;
    std::string device_;
    std::atomic<std::size_t> next_ = 0;
    std::atomic<std::size_t> until_ = 0;
    std::atomic<std::size_t> counted_ = 0;
    std::atomic<bool> done_ = false;  // ends the sampler
    std::atomic<int> scans_ = 0;
    std::atomic<int> swaps_ok_ = 0;
    std::atomic<int> systmone_served_ = 0;
    std::array<std::atomic<int>, 4> systmone_codes_{};
    std::array<std::mutex, 8> folder_mutex_;
    std::mutex samples_mutex_;
    std::vector<Sample> samples_;
    Faults faults_;
};

}  // namespace

int main(int argc, char** argv) {
    std::size_t calls = 100000;
    int threads = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--calls")
            calls = std::strtoull(argv[i + 1], nullptr, 10);
        else if (arg == "--threads")
            threads = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: zorvi_soak [--calls N] [--threads N]\n");
            return 2;
        }
    }
    if (!std::getenv("ZORVI_PRIVATE_NETWORK")) {
        std::fprintf(stderr, "zorvi_soak runs inside a private network: see scripts/soak\n");
        return 2;
    }
    return Soak(calls, threads).run();
}

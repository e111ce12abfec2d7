// The updater's download beside `curl -o` from the same loopback feed, its memory, and the page's answers
// while a download runs. Prints rows of the benchmark table.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_table.h"
#include "os/clock.h"
#include "peers/feed_peer.h"
#include "release/feed_download.h"
#include "updater/updater.h"

namespace {

using namespace zorvi;
using bench::figure;

// The shell as the updater sees it, in a scratch folder; runs its threads and counts its progress events.
class BenchHost final : public updater::UpdaterHost {
  public:
    explicit BenchHost(const std::filesystem::path& scratch, std::string feed)
        : resources_(scratch / "resources") {
        std::filesystem::create_directories(resources_);
        // Points the updater's local data into the scratch folder, where main() can clear it
        // between the idle and the busy part.
        environment_["LOCALAPPDATA"] = (scratch / "local").string();
        environment_["ZORVI_DESKTOP_STAGE2_BASE_URL"] = std::move(feed);
    }
    // Has to equal the version main() publishes first, so that the idle checks find nothing new.
    [[nodiscard]] std::string shell_version() const override { return "2.0.0"; }
    [[nodiscard]] std::filesystem::path resources_folder() const override { return resources_; }
    [[nodiscard]] const os::EnvSnapshot& env() const override { return environment_; }
    [[nodiscard]] std::vector<std::string> arguments() const override { return {"Zorvi.exe"}; }
    [[nodiscard]] bool release_mode() const override { return true; }
    void log(std::string_view) const override {}
    void dispatch_to_main(std::string_view channel, Json) const override {
        if (channel == "update_progress") {
            // Events may come from the updater's threads while main() polls the count, hence the
            // lock. Both members are mutable because the interface makes this method const.
            std::lock_guard lock(mutex_);
            ++progress_;
        }
    }
    void start_thread(std::function<void()> body) const override { std::thread(std::move(body)).detach(); }

    [[nodiscard]] int progress_events() const {
        std::lock_guard lock(mutex_);
        return progress_;
    }

  private:
    std::filesystem::path resources_;
    os::EnvSnapshot environment_;
    mutable std::mutex mutex_;
    mutable int progress_ = 0;
};

void write_payload(const std::filesystem::path& path, std::size_t bytes) {
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) {
        // Fills the block with a repeatable pattern instead of one repeated byte. The product is
        // shifted before it is cut to eight bits: for i = 1, 2654435761 >> 13 is 324027, whose low
        // byte is 187.
        block[i] = static_cast<char>(i * 2654435761U >> 13);
    }
    std::ofstream out(path, std::ios::binary);
    // The same 1 MiB block is written again and again, and the last write is cut to fit:
    // 200,000,000 bytes take 190 whole blocks and one of 770,560.
    for (std::size_t done = 0; done < bytes; done += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
    }
}

void download(const std::string& url, const std::filesystem::path& target) {
    const auto done =
        release::download_to_file(url, target, [](std::uint64_t, std::optional<std::uint64_t>) {});
    if (!done) {
        std::fprintf(stderr, "bench: download failed: %s\n", done.error().message.c_str());
        std::exit(1);
    }
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    // An even count gives the upper of the two middle values: of 50 it is the 26th smallest. An
    // empty list gives 0.
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Prints how far memory rose while one file was downloaded.
    if (argc == 4 && std::string(argv[1]) == "memory") {
        // Prints only the number, which the parent run reads as the result of this child process.
        std::printf("%.0f\n", bench::peak_rise([&] { download(argv[2], argv[3]); }));
        return 0;
    }
    const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "zorvi-bench-updater";
    // The folder's name is the same in every run, so what an earlier run left is removed first.
    std::filesystem::remove_all(scratch);
    const std::filesystem::path feed = scratch / "feed";
    std::filesystem::create_directories(feed);
    const std::size_t size = 200'000'000;
    write_payload(feed / "Zorvi-9.9.9.zip", size);
    write_payload(feed / "small.zip", size / 10);
    // The digest is one that no archive has: a run downloads the whole archive and then refuses it.
    const auto publish = [&](std::string_view version) {
        // The temporary stream closes at the end of this statement, so the feed file is complete
        // when publish() returns. Each call replaces the previous content. The digest has the 88
        // characters of a SHA-512 in base64.
        std::ofstream(feed / "latest.yml")
            << "version: " << version
            << "\nfiles:\n  - url: Zorvi-9.9.9.zip\n    sha512: " << std::string(86, 'A') << "==\n";
    };
    publish("2.0.0");
    peers::FeedPeer peer(feed);
    const std::string url = peer.base_url() + "/Zorvi-9.9.9.zip";

    // Here curl writes to a file, because the updater's download does so too.
    const double curl = bench::tool_time(3, "curl -s -f -o " + (scratch / "curl.zip").string() + " " + url);
    const double ours = bench::best_of(3, [&] { download(url, scratch / "ours.zip"); });
    const auto speed = [&](double seconds) { return static_cast<double>(size) / seconds / 1e6; };
    bench::row("updater download of 200 MB", figure("%.0f MB/s", speed(ours)),
               figure("%.0f MB/s curl -o", speed(curl)), figure("%.2fx", curl / ours), "at least 0.9x");

    // Each measurement gets a process of its own, so that one download's memory cannot hide the
    // other's. Mode, address and target are the three arguments the memory branch of main()
    // expects.
    const auto peak = [&](const char* file) {
        return bench::in_fresh_process(argv[0], std::string("memory ") + peer.base_url() + "/" + file + " " +
                                                    (scratch / "memory.zip").string());
    };
    const double large = peak("Zorvi-9.9.9.zip"), small = peak("small.zip");
    // Two sizes show whether memory follows the archive: 6.2 MB for 200 MB and 6.0 MB for 20 MB
    // print +0.2 MB, whereas holding the file in memory would show about +180 MB.
    bench::row("updater peak memory of that download", figure("%.1f MB", large / 1e6),
               figure("%.1f MB for 20 MB", small / 1e6), figure("%+.1f MB", (large - small) / 1e6),
               "constant (about +0 MB)");

    // The page's status and a check, idle (the feed offers the running version) and while a manual check
    // downloads the archive (a second check then answers that one runs).
    BenchHost host(scratch, peer.base_url());
    const os::SystemClock clock;
    const struct : updater::SignatureCheck {
        // Accepts every file, so the refusal of the archive rests on the digest in the feed.
        [[nodiscard]] Result<void, std::string> verify(const std::filesystem::path&) const override {
            return {};
        }
    } signature;
    updater::UpdaterSetup setup;
    setup.stage_two = {.primary = peer.base_url(), .fallback = peer.base_url()};
    setup.built_in_key.clear();
    setup.temp_folder = scratch / "tmp";
    updater::Updater updater(host, signature, clock, setup);
    const auto answer_times = [&](const std::function<bool()>& going) {
        std::vector<double> status, check;
        // The body runs before the condition is asked, so both lists get at least one value. The
        // idle rounds, whose condition is always false, take exactly one sample each.
        do {
            status.push_back(bench::best_of(1, [&] { (void)updater.desktop_status(); }));
            check.push_back(bench::best_of(1, [&] {
                const Json answer = updater.check_for_update(false);
                // The download's state is asked after the answer has come. A different answer is
                // an error only if the download is still running then; one that ended in the
                // meantime is let through.
                if (going() && answer["status"] != "checking") {
                    std::fprintf(stderr, "bench: a second check ran beside the first\n");
                    std::exit(1);
                }
            }));
        } while (going());
        return std::pair{median(status), median(check)};
    };
    std::vector<double> idle_status, idle_check;
    for (int i = 0; i < 50; ++i) {
        const auto [s, c] = answer_times([] { return false; });
        idle_status.push_back(s);
        idle_check.push_back(c);
    }
    // Idle, a check finds the running version on the feed; now the feed offers a new one.
    publish("9.9.9");
    // Clears what the idle checks stored, so the manual check starts from an empty local folder.
    std::filesystem::remove_all(scratch / "local");
    std::atomic<bool> running{true};
    std::thread run([&] {
        (void)updater.check_for_update(true);
        running = false;
    });
    // Two progress events show that the archive is really on its way before the busy samples
    // begin. Watching `running` as well ends the wait if the check finishes early; without it the
    // loop might never stop.
    while (host.progress_events() < 2 && running) {
        std::this_thread::yield();
    }
    // Sampling goes on until the download's thread clears the flag, so the number of samples
    // depends on how long the download takes.
    const auto [busy_status, busy_check] = answer_times([&] { return running.load(); });
    // The thread uses the updater and the host, so it has to end before they are destroyed and
    // before the scratch folder is removed.
    run.join();
    const double status = median(idle_status), check = median(idle_check);
    // The ratio is busy time over idle time, so higher is slower: 0.012 ms against 0.010 ms prints
    // 1.20x.
    bench::row("updater desktop-status during a download", figure("%.3f ms", busy_status * 1e3),
               figure("%.3f ms idle", status * 1e3), figure("%.2fx", busy_status / status), "about 1x");
    bench::row("updater second check during a download", figure("%.3f ms", busy_check * 1e3),
               figure("%.3f ms idle", check * 1e3), figure("%.2fx", busy_check / check), "about 1x");
    std::filesystem::remove_all(scratch);
    return 0;
}

// The folder-watching module on a real disk, driven through its channel handler the way the page drives
// it, with the replies built but not delivered. bench/files.py runs one action per process, so that the
// process's peak memory is that action's.
//
//   zorvi_files_bench snapshot|changes|scan HOME FOLDER   prints the action's time in ms, the peak memory in
//                                                         MB and the answer's size
//   zorvi_files_bench live FOLDER                         prints the live watch's figures, one per line
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "integrations/desktop_host.h"
#include "integrations/file_watcher/file_watcher.h"

namespace {

using namespace zorvi;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts the changed paths that reach the main page and when the last of them arrived.
class CountingHost final : public integrations::DesktopHost {
  public:
    void emit_to_main(std::string_view channel, const integrations::Args& args) override {
        if (channel != "fileWatcherEvents" || args.empty())
            return;
        std::lock_guard lock(mutex_);
        items_ += args.front().at("events").size();
        last_ = Clock::now();
        ++deliveries_;
        arrived_.notify_all();
    }
    void broadcast(std::string_view, const integrations::Args&) override {}
    std::size_t show_dialog(const integrations::DialogSpec& spec) override { return spec.cancel_result; }
    std::vector<std::string> window_titles() override { return {}; }
    void log(std::string_view) override {}

    void reset() {
        std::lock_guard lock(mutex_);
        items_ = 0;
        deliveries_ = 0;
    }
    // When `count` items have arrived, the time of the delivery that completed them; none at the deadline.
    std::optional<Clock::time_point> wait_for(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, limit, [&] { return items_ >= count; }))
            return std::nullopt;
        return last_;
    }
    std::size_t deliveries() {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::size_t items_ = 0;
    std::size_t deliveries_ = 0;
    Clock::time_point last_;
};

// The process's peak resident memory in MB, as the kernel reports it.
double peak_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

double ms_since(Clock::time_point start, Clock::time_point end = Clock::now()) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

Json call(file_watcher::FileWatcher& module, Json list) {
    auto result = module.handle({std::move(list)});
    if (!result.is_value()) {
        std::fprintf(stderr, "the action gave no value\n");
        std::exit(1);
    }
    return result.json();
}

int one_action(const std::string& action, const std::string& home, const std::string& folder) {
    const auto module = file_watcher::build_file_watcher(home, std::make_shared<CountingHost>());
    const std::string name = action == "snapshot"  ? "saveSnapShot"
                             : action == "changes" ? "getChangesSinceLastOpened"
                                                   : "manualScan";
    const auto start = Clock::now();
    const Json reply = call(*module, Json::array({name, Json{{"folderPath", folder}}}));
    const double took = ms_since(start);
    if (reply.at("code") != 200) {
        std::fprintf(stderr, "%s failed: %s\n", name.c_str(), json::write(reply).c_str());
        return 1;
    }
    const Json& data = reply.at("data");
    std::printf("%.1f\t%.1f\t%zu\n", took, peak_mb(), data.is_array() || data.is_object() ? data.size() : 0);
    return 0;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Context switches so far of every thread of this process but the calling one.
long switches() {
    long total = 0;
    const std::string self = std::to_string(::gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self)
            continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

int live(const std::filesystem::path& root) {
    auto host = std::make_shared<CountingHost>();
    const auto module = file_watcher::build_file_watcher((root / "home").string(), host);
    const auto folder = root / "watched";
    std::filesystem::create_directories(folder);
    const Json answer = call(*module, Json::array({"watch", Json{{"folderPath", folder.string()}}}));
    if (answer.at("code") != 200) {
        std::fprintf(stderr, "watch failed: %s\n", json::write(answer).c_str());
        return 1;
    }
    std::this_thread::sleep_for(200ms);

    // One saved file at a time, each after the watch has gone quiet again.
    std::vector<double> saved;
    for (int i = 0; i < 15; ++i) {
        host->reset();
        const auto start = Clock::now();
        write_file(folder / ("letter-" + std::to_string(i) + ".pdf"), "%PDF-1.4 letter");
        const auto arrived = host->wait_for(1, 5s);
        if (!arrived) {
            std::fprintf(stderr, "a saved file never arrived\n");
            return 1;
        }
        saved.push_back(ms_since(start, *arrived));
        std::this_thread::sleep_for(400ms);
    }
    std::ranges::sort(saved);
    std::printf("saved\t%.1f\n", saved[saved.size() / 2]);

    // Bursts of new documents written as fast as the disk takes them, each in a folder of its own.
    for (const int count : {1000, 10000}) {
        const auto burst = folder / ("burst-" + std::to_string(count));
        std::filesystem::create_directory(burst);
        std::this_thread::sleep_for(400ms);
        host->reset();
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i)
            write_file(burst / ("scan-" + std::to_string(i) + ".tif"), "II*\0");
        const double written = ms_since(start);
        const auto arrived = host->wait_for(static_cast<std::size_t>(count), 60s);
        if (!arrived) {
            std::fprintf(stderr, "a burst of %d files never arrived whole\n", count);
            return 1;
        }
        std::printf("burst %d\t%.1f\t%.1f\t%zu\n", count, ms_since(start, *arrived), written,
                    host->deliveries());
        std::this_thread::sleep_for(1s);
    }

    // The watch at rest, with nothing changing in the folder.
    const long before = switches();
    std::this_thread::sleep_for(5s);
    std::printf("idle\t%ld\n", switches() - before);
    module->stop_watchers();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && (args[0] == "snapshot" || args[0] == "changes" || args[0] == "scan"))
        return one_action(args[0], args[1], args[2]);
    if (args.size() == 2 && args[0] == "live")
        return live(args[1]);
    std::fprintf(stderr, "usage: zorvi_files_bench snapshot|changes|scan HOME FOLDER | live FOLDER\n");
    return 2;
}

// What the benchmark programs share: timing, the process's memory, threads and descriptors as Linux
// reports them, running a reference tool, and printing one row of the table that scripts/bench shows
// (name, measured, reference, ratio, target, separated by tabs). Linux only; one thread at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

namespace zorvi::bench {

using Clock = std::chrono::steady_clock;

// The shortest of `runs` runs of `work`, in seconds.
inline double best_of(int runs, const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// The mean of `count` runs of `work` back to back, in seconds.
inline double mean_of(int count, const std::function<void()>& work) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        work();
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / count;
}

// Runs a shell command to its end, its output discarded; false when it failed.
inline bool run_tool(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The best time of a shell command; ends the program when the tool fails, since a reference that did not
// run is no reference.
inline double tool_time(int runs, const std::string& command) {
    return best_of(runs, [&] {
        if (!run_tool(command)) {
            std::fprintf(stderr, "bench: %s failed\n", command.c_str());
            std::exit(1);
        }
    });
}

// A field of /proc/self/status in bytes ("VmRSS:", "VmHWM:"), or a count ("Threads:").
inline double status_field(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) {
            const double value = std::stod(line.substr(field.size()));
            return line.ends_with("kB") ? value * 1024 : value;
        }
    }
    return 0;
}

inline double resident_bytes() {
    return status_field("VmRSS:");
}
inline double thread_count() {
    return status_field("Threads:");
}
inline double descriptor_count() {
    const auto fds = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<double>(std::distance(std::filesystem::begin(fds), std::filesystem::end(fds)));
}

// Measures how far resident memory rises above where it stands now while `work` runs: the kernel's peak
// is reset to the present first.
inline double peak_rise(const std::function<void()>& work) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = resident_bytes();
    work();
    return status_field("VmHWM:") - before;
}

// Runs this program again with `arguments` and reads the one number it prints: a figure taken in a fresh
// process, whose memory no earlier case has touched.
inline double in_fresh_process(const char* self, const std::string& arguments) {
    std::FILE* child = popen((std::string(self) + " " + arguments).c_str(), "r");
    double value = 0;
    if (child == nullptr || std::fscanf(child, "%lf", &value) != 1 || pclose(child) != 0) {
        std::fprintf(stderr, "bench: %s %s failed\n", self, arguments.c_str());
        std::exit(1);
    }
    return value;
}

// One row of the table.
inline void row(std::string_view name, const std::string& measured, const std::string& reference,
                const std::string& ratio, std::string_view target) {
    std::printf("%.*s\t%s\t%s\t%s\t%.*s\n", static_cast<int>(name.size()), name.data(), measured.c_str(),
                reference.c_str(), ratio.c_str(), static_cast<int>(target.size()), target.data());
    std::fflush(stdout);
}

// A number in printf's notation.
[[gnu::format(printf, 1, 2)]] inline std::string figure(const char* format, ...) {
    char text[96];
    va_list values;
    va_start(values, format);
    std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    return text;
}

}  // namespace zorvi::bench

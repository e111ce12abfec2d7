// A stand-in stage two for the launcher's end-to-end tests, installed as Zorvi.exe in a version folder.
// Its behaviour is steered from outside through `peer.txt` beside it: one mode a line, the n-th start of
// the program in this folder taking line n (the last line repeats):
//   ready   write the ready file the launcher named and exit
//   crash   exit with code 3 without it
//   hang    start a child, then wait with it until both are killed
// Every start appends "start <folder> <pid> <launcher version>" and one "arg <text>" line per argument
// to peer-log.txt in $LOCALAPPDATA; a child appends "child <pid>". A hung process and its child count their
// beats in peer-beats/<pid> there, so that a test can tell whether they still run on either system (under
// Wine a Windows process id names no Unix process), and each ends when peer-beats/<pid>.stop appears.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os/environment.h"
#include "os/known_folders.h"
#include "os/path_text.h"
#include "os/process.h"

namespace {

namespace fs = std::filesystem;
using namespace zorvi;

std::string env_or_empty(const os::EnvSnapshot& env, const std::string& name) {
    auto found = env.find(name);
    return found == env.end() ? std::string() : found->second;
}

void append_log(const os::EnvSnapshot& env, const std::string& line) {
    std::string local = env_or_empty(env, "LOCALAPPDATA");
    if (local.empty()) {
        return;
    }
    std::ofstream(os::path_from_utf8(local) / "peer-log.txt", std::ios::app) << line << "\n";
}

[[noreturn]] void beat_until_stopped(const os::EnvSnapshot& env) {
    const std::string local = env_or_empty(env, "LOCALAPPDATA");
    const fs::path beats = local.empty() ? fs::path() : os::path_from_utf8(local) / "peer-beats";
    std::error_code ignored;
    fs::create_directories(beats, ignored);
    const fs::path mine = beats / std::to_string(os::current_process_id());
    const fs::path stop = beats / (std::to_string(os::current_process_id()) + ".stop");
    for (unsigned long beat = 0;; ++beat) {
        if (!local.empty()) {
            std::ofstream(mine, std::ios::trunc) << beat;
            if (fs::exists(stop, ignored)) {
                std::exit(0);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The mode for this start, counting starts in the folder's own counter file.
std::string next_mode(const fs::path& folder) {
    std::vector<std::string> modes;
    std::ifstream script(folder / "peer.txt");
    for (std::string line; std::getline(script, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            modes.push_back(line);
        }
    }
    int starts = 0;
    std::ifstream(folder / "peer-starts") >> starts;
    std::ofstream(folder / "peer-starts", std::ios::trunc) << starts + 1;
    if (modes.empty()) {
        return "ready";
    }
    return modes[std::min<std::size_t>(static_cast<std::size_t>(starts), modes.size() - 1)];
}

}  // namespace

int main() {
    const std::vector<std::string> args = os::command_line_arguments();
    const os::EnvSnapshot env = os::capture_environment();
    const fs::path self = os::executable_path().value_or(fs::path(args.empty() ? "" : args.front()));
    if (args.size() > 1 && args[1] == "--peer-child") {
        append_log(env, "child " + std::to_string(os::current_process_id()));
        beat_until_stopped(env);
    }
    const fs::path folder = self.parent_path();
    append_log(env, "start " + os::path_to_utf8(folder.filename()) + " " +
                        std::to_string(os::current_process_id()) + " " +
                        env_or_empty(env, "ZORVI_DESKTOP_BOOTSTRAPPER_VERSION"));
    for (std::size_t i = 1; i < args.size(); ++i) {
        append_log(env, "arg " + args[i]);
    }
    const std::string mode = next_mode(folder);
    if (mode == "crash") {
        return 3;
    }
    if (mode == "hang") {
        os::ProcessOptions child;
        child.program = self;
        child.arguments = {"--peer-child"};
        auto started = os::Process::start(child);
        if (started) {
            started->release();
        }
        beat_until_stopped(env);
    }
    std::string ready = env_or_empty(env, "ZORVI_DESKTOP_READY_FILE");
    if (!ready.empty()) {
        std::ofstream(os::path_from_utf8(ready)) << "1";
    }
    return 0;
}

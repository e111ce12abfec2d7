// A small program that the process tests start: each command shows one thing that the parent controls.
//   exit N          ends with code N
//   arguments       writes each argument after the command on its own line
//   environment     writes each environment entry on its own line
//   folder          writes the current folder
//   echo            copies standard input to standard output
//   sleep SECONDS   waits, then ends with 0
//   parent SECONDS  starts "sleep SECONDS" as its own child, writes that child's id and a line end, waits
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "os/environment.h"
#include "os/known_folders.h"
#include "os/path_text.h"
#include "os/process.h"

namespace os = zorvi::os;

namespace {

void write_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

int sleep_for(const std::string& seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(seconds)));
    return 0;
}

int start_sleeper(const std::string& seconds) {
    os::ProcessOptions options;
    options.program = os::executable_path().value();
    options.arguments = {"sleep", seconds};
    auto child = os::Process::start(options);
    if (!child) {
        return 3;
    }
    write_line(std::to_string(child->id()));
    std::fflush(stdout);
    child->release();
    return sleep_for(seconds);
}

}  // namespace

int main() {
    const std::vector<std::string> arguments = os::command_line_arguments();
    const std::string command = arguments.size() > 1 ? arguments[1] : "";
    if (command == "exit" && arguments.size() > 2) {
        return std::stoi(arguments[2]);
    }
    if (command == "arguments") {
        for (std::size_t at = 2; at < arguments.size(); ++at) {
            write_line(arguments[at]);
        }
        return 0;
    }
    if (command == "environment") {
        for (const auto& entry : os::environment_block_entries()) {
            write_line(entry);
        }
        return 0;
    }
    if (command == "folder") {
        write_line(os::path_to_utf8(os::current_folder().value()));
        return 0;
    }
    if (command == "echo") {
        for (int c = std::getchar(); c != EOF; c = std::getchar()) {
            std::putchar(c);
        }
        return 0;
    }
    if (command == "sleep" && arguments.size() > 2) {
        return sleep_for(arguments[2]);
    }
    if (command == "parent" && arguments.size() > 2) {
        return start_sleeper(arguments[2]);
    }
    return 2;
}

// Values of the single-instance guard: one running copy of the program per user; a second start hands its
// arguments to the first and ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvi::window_shell {

struct InstanceSpec {
    std::string identifier;  // names the guard: the mutex on Windows, the lock and socket files on Linux
    std::filesystem::path rendezvous_folder;  // Linux: where the lock and the socket live (the data root)
    // How long a second start waits for the first to take its arguments.
    std::chrono::milliseconds hand_over_limit{5000};
};

struct SecondStart {
    std::vector<std::string> arguments;  // the second process's command line, program path first
    std::string working_folder;
};

enum class InstanceRole {
    first,        // this process holds the guard; later starts reach it through the callback
    handed_over,  // another process holds it and has taken this start's arguments: end with code 0
};

}  // namespace zorvi::window_shell

#include "release/ready_file.h"

#include <fstream>

#include "os/path_text.h"

namespace zorvi::release {

std::string ready_file_content(std::chrono::system_clock::time_point now) {
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return std::to_string(millis < 0 ? 0 : millis);
}

void signal_ready_file(const EnvSnapshot& env) {
    auto path = env_value(env, ready_file_variable);
    if (!path) {
        return;
    }
    std::ofstream out(os::path_from_utf8(*path), std::ios::binary | std::ios::trunc);
    out << ready_file_content(std::chrono::system_clock::now());
}

}  // namespace zorvi::release

/*
 * Runs a shell command and collects its standard output and error together, reading to the end of
 * the pipe before closing it for the exit code.
 */
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "imaging/test_pages.h"

namespace zorvi::imaging::testing {

bool image_judges_available() {
    return true;
}

ToolRun run_tool(const std::string& command) {
    ToolRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        run.output.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace zorvi::imaging::testing

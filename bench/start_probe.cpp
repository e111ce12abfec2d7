// A stage two that does nothing but note when it began: it writes its start time (nanoseconds of the
// system clock) to the file named by its first argument, signals the ready file the launcher named, if any,
// and exits. The launcher benchmark compares its start through the launcher with a direct start.
#include <chrono>
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    const auto started = std::chrono::system_clock::now().time_since_epoch();
    if (argc > 1) {
        std::ofstream(argv[1]) << std::chrono::duration_cast<std::chrono::nanoseconds>(started).count();
    }
    if (const char* ready = std::getenv("ZORVI_DESKTOP_READY_FILE")) {
        std::ofstream(ready) << std::chrono::duration_cast<std::chrono::milliseconds>(started).count();
    }
    return 0;
}

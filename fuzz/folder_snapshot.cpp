// The snapshot file of a watched folder, read back from disk where anything may have changed it; what it
// reads must write and read back the same.
#include "fuzz_input.h"
#include "integrations/file_watcher/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    const fuzz::Input input(data, size);
    auto map = file_watcher::read_snapshot(input.text());
    // The length runs into the path and the path into the time, so only paths as a scan makes them, which
    // begin with the watched root and so never with a digit, come back the same.
    for (auto& [path, entry] : map) {
        if (path.empty() || (path.front() >= '0' && path.front() <= '9')) {
            return 0;
        }
        entry.time = entry.time.value_or(0);
    }
    const auto again = file_watcher::read_snapshot(file_watcher::snapshot_text(map));
    fuzz::require(again == map, "a snapshot reads back the same");
    (void)file_watcher::compare_with_snapshot(map, again);
    return 0;
}

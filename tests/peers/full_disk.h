// A disk that fills part-way through a write, for the tests of code that must never leave half a file:
// while the work runs, no file of this process may grow past the limit, and a write beyond it fails as on a
// full disk. Test threads only; the limit holds for the whole process.
#pragma once

#include <cstdint>
#include <functional>

namespace zorvi::peers {

// Runs `work` with files limited to `limit` bytes. False (and `work` not run) where this system cannot.
[[nodiscard]] bool run_with_file_size_limit(std::uint64_t limit, const std::function<void()>& work);

}  // namespace zorvi::peers

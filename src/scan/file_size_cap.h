// A cap on the size of every file the test process writes, as a full disk or a small volume sets one, so
// that a write fails part-way on a real file. For the tests only, on their main thread.
#pragma once

#include <cstdint>

namespace zorvi::scan::testing {

// Caps the file size for as long as it lives, a write past the cap failing instead of ending the process.
// Where a process cannot cap itself (Windows), it holds only when the process was started under that
// same cap, which the environment variable ZORVI_FILE_SIZE_CAP then names in bytes.
class FileSizeCap {
  public:
    explicit FileSizeCap(std::uint64_t bytes);
    ~FileSizeCap();
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

    [[nodiscard]] bool holds() const { return holds_; }

  private:
    bool holds_ = false;
    bool set_here_ = false;
    std::uint64_t saved_ = 0;
};

// Sets the process's own cap; false where the system lets no process cap itself. The previous cap is
// kept in `saved`.
[[nodiscard]] bool cap_file_size(std::uint64_t bytes, std::uint64_t& saved);
void restore_file_size_cap(std::uint64_t saved);

}  // namespace zorvi::scan::testing

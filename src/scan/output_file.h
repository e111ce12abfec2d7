// A file that the page writer creates under a temporary name, writes, forces to disk and moves over its
// target. Owns the handle; a file that was never moved into place is closed and deleted when dropped.
// One thread at a time. The system calls live in linux/ and windows/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"

namespace zorvi::scan {

struct FileFailure {
    // The name was already taken.
    bool exists = false;
    // The system's own text for the error.
    std::string text;
};

class OutputFile {
  public:
    // Creates a new file for reading and writing (marked temporary on Windows); fails when it exists.
    [[nodiscard]] static Result<OutputFile, FileFailure> create_new(const std::filesystem::path& path);

    OutputFile() = default;
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    [[nodiscard]] Result<void, FileFailure> write_at(std::uint64_t position,
                                                     std::span<const std::uint8_t> bytes);
    [[nodiscard]] Result<void, FileFailure> truncate(std::uint64_t size);
    [[nodiscard]] Result<void, FileFailure> sync();
    // Closes the file, clears its temporary mark and moves it over `target`, replacing a file there. When
    // the move fails the file is deleted.
    [[nodiscard]] Result<void, FileFailure> move_over(const std::filesystem::path& target);

  private:
    void discard();
    std::intptr_t handle_ = -1;
    std::filesystem::path path_;
};

}  // namespace zorvi::scan

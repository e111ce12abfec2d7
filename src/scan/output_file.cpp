/*
 * Moves hand over the handle and leave -1 behind, so the source no longer closes or deletes the
 * file; assignment first discards the target's own.
 */
#include "scan/output_file.h"

#include <utility>

namespace zorvi::scan {

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

}  // namespace zorvi::scan

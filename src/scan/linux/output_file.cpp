/*
 * Implements the temporary output file on POSIX calls. `create_new` yields an object that owns a
 * descriptor and a name on disk, and until `move_over` gives them up, destruction closes the one
 * and deletes the other. Failures are taken from errno before a further call can change it.
 */
#include "scan/output_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <utility>

namespace zorvi::scan {
namespace {

FileFailure last_failure() {
    return FileFailure{errno == EEXIST, std::strerror(errno)};
}

}  // namespace

Result<OutputFile, FileFailure> OutputFile::create_new(const std::filesystem::path& path) {
    // O_EXCL makes the check for an existing name and the creation one step, so an existing file
    // is not opened; EEXIST then sets `exists`.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(last_failure());
    }
    OutputFile file;
    file.handle_ = fd;
    file.path_ = path;
    return file;
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        ::unlink(path_.c_str());
        handle_ = -1;
    }
}

Result<void, FileFailure> OutputFile::write_at(std::uint64_t position, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite may take fewer bytes than asked: of 8192 bytes with 3000 taken, the next round
        // writes 5192 at position + 3000.
        const ssize_t n = ::pwrite(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return fail(last_failure());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void, FileFailure> OutputFile::truncate(std::uint64_t size) {
    if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) {
        return fail(last_failure());
    }
    return {};
}

Result<void, FileFailure> OutputFile::sync() {
    if (::fsync(static_cast<int>(handle_)) != 0) {
        return fail(last_failure());
    }
    return {};
}

Result<void, FileFailure> OutputFile::move_over(const std::filesystem::path& target) {
    // Giving up the handle first keeps the destructor from closing it twice or deleting the name
    // again.
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    const bool closed = ::close(fd) == 0;
    if (!closed || std::rename(path_.c_str(), target.c_str()) != 0) {
        const FileFailure failure = last_failure();
        ::unlink(path_.c_str());
        return fail(failure);
    }
    return {};
}

}  // namespace zorvi::scan

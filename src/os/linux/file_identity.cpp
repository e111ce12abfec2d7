/*
 * Identifies a file by device number, inode number and resolved path. Two hard links to one file
 * agree in both numbers but differ in path.
 */
#include "os/file_identity.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "os/linux/errno_error.h"

namespace zorvi::os {

Result<FileIdentity, Error> file_identity(const std::filesystem::path& path) {
    // stat follows links, so the numbers describe the same target that realpath resolves to.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return fail(errno_error("stat", path));
    }
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        return fail(errno_error("realpath", path));
    }
    return FileIdentity{
        .volume = static_cast<std::uint64_t>(status.st_dev),
        .file = static_cast<std::uint64_t>(status.st_ino),
        .final_path = std::filesystem::path(resolved.get()),
    };
}

}  // namespace zorvi::os

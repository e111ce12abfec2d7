// What the system resolves a path to, whatever spelling reached it: a trailing full stop, a short name, a
// link or junction on the way, another letter case. Two paths name the same file or folder exactly when
// their identities are equal. Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "os/error.h"

namespace zorvi::os {

struct FileIdentity {
    // The volume's serial number and the file's number on it (device and inode on Linux).
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    // The path the system gives for the opened file, links resolved; a drive path on Windows (C:\...) or
    // a UNC path (\\server\share\...) when the file lies on a share.
    std::filesystem::path final_path;

    [[nodiscard]] bool same_file(const FileIdentity& other) const {
        return volume == other.volume && file == other.file;
    }
};

// Opens the path (links followed) without reading or changing it. Fails with the open error, e.g.
// not found, or with the error of the query.
[[nodiscard]] Result<FileIdentity, Error> file_identity(const std::filesystem::path& path);

}  // namespace zorvi::os

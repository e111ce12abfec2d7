// File reads in the manner of Node's fs functions: the whole file, a folder's names, and a path's status,
// each failing with the Node-style error the page expects. Blocking; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "integrations/local_fs/js_error.h"
#include "os/file_system.h"

namespace zorvi::local_fs {

// A path holding U+0000 cannot name a file: the system would cut it short at that character.
[[nodiscard]] bool holds_nul(std::string_view path);

// The whole file. A folder gives "EISDIR: illegal operation on a directory, read"; a file larger than
// `limit` gives ENOMEM and anything but a file or folder EINVAL, both with the word "open"; a path holding
// U+0000 EINVAL; other failures node_fs_error with "open".
[[nodiscard]] Result<std::string, JsError> read_file_node(std::string_view path,
                                                          std::uint64_t limit = UINT64_MAX);

// The names of the folder's entries (ill-formed ones with U+FFFD), or the "scandir" error.
[[nodiscard]] Result<std::vector<std::string>, JsError> read_dir_node(std::string_view path);

// The status of the path with links followed, or the operating-system error (EINVAL for U+0000).
[[nodiscard]] Result<os::FileInfo, os::Error> stat_path(std::string_view path);

}  // namespace zorvi::local_fs

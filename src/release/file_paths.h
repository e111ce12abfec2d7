// Removal of version and work folders under the stage-two root. Blocking; any thread.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "os/error.h"

namespace zorvi::release {

// Removes a folder and everything below it; a link or junction inside is removed itself, never followed.
// A path that does not exist is no error.
[[nodiscard]] Result<void, os::Error> remove_folder_tree(const std::filesystem::path& folder);

}  // namespace zorvi::release

#include "release/file_paths.h"

#include "os/file_system.h"

namespace zorvi::release {

Result<void, os::Error> remove_folder_tree(const std::filesystem::path& folder) {
    auto removed = os::remove_tree(folder);
    if (!removed && removed.error().is_not_found()) {
        return {};
    }
    return removed;
}

}  // namespace zorvi::release

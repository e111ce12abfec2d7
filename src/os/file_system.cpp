#include "os/file_system.h"

#include <array>
#include <cstdint>
#include <utility>

#include "base/digest.h"

namespace zorvi::os {
namespace {

// A name in the target's folder that no other writer picks: hidden, random, and marked as temporary. It
// does not grow with the target's name, so that a target of the longest name the system allows can be
// written too.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    std::array<std::uint8_t, 8> random{};
    random_bytes(random);
    return path.parent_path() / ("." + hex_lower(random) + ".tmp");
}

Result<void, Error> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    auto file = File::create_new(path);
    if (!file) {
        return fail(file.error());
    }
    if (auto written = file->write(bytes); !written) {
        return written;
    }
    return file->sync();
}

bool is_folder(const std::filesystem::path& path) {
    const auto info = file_info(path);
    return info && info->kind == FileKind::folder;
}

Result<void, Error> remove_entry(const std::filesystem::path& path, const FolderEntry& entry) {
    if (entry.is_link) {
        return remove_link(path);
    }
    return remove_file(path);
}

}  // namespace

bool exists(const std::filesystem::path& path) {
    return file_info(path).has_value();
}

Result<std::string, Error> read_file(const std::filesystem::path& path, std::uint64_t limit) {
    auto file = File::open_for_reading(path);
    if (!file) {
        return fail(file.error());
    }
    if (!file->is_disk_file()) {
        return fail(system_error(win_error::invalid_parameter, "open", path));
    }
    std::string content;
    std::array<std::uint8_t, 65536> buffer{};
    for (;;) {
        auto count = file->read(buffer);
        if (!count) {
            return fail(count.error());
        }
        if (*count == 0) {
            return content;
        }
        if (content.size() + *count > limit) {
            return fail(system_error(win_error::file_too_large, "read", path));
        }
        content.append(reinterpret_cast<const char*>(buffer.data()), *count);
    }
}

Result<void, Error> write_file(const std::filesystem::path& path, std::string_view bytes) {
    auto file = File::create(path);
    if (!file) {
        return fail(file.error());
    }
    return file->write(bytes);
}

Result<void, Error> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path temporary = temporary_sibling(path);
    auto written = write_new_file(temporary, bytes);
    if (written) {
        written = os::rename(temporary, path);
    }
    if (!written) {
        (void)remove_file(temporary);
    }
    return written;
}

Result<void, Error> create_folders(const std::filesystem::path& path) {
    if (const auto info = file_info(path)) {
        if (info->kind == FileKind::folder) {
            return {};
        }
        return fail(system_error(win_error::already_exists, "mkdir", path));
    }
    // The missing ancestors, nearest first; created from the outermost in.
    std::vector<std::filesystem::path> missing{path};
    for (auto parent = path.parent_path(); !parent.empty() && parent != missing.back();
         parent = parent.parent_path()) {
        if (os::exists(parent)) {
            break;
        }
        missing.push_back(parent);
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        auto created = create_folder(*folder);
        // Another program may create the same folder at the same time.
        if (!created && !(created.error().is_already_existing() && is_folder(*folder))) {
            return created;
        }
    }
    return {};
}

Result<void, Error> create_private_folder(const std::filesystem::path& path) {
    auto created = create_folder(path);
    if (created || !created.error().is_already_existing()) {
        return created;
    }
    const auto info = link_info(path);
    if (!info) {
        return fail(info.error());
    }
    if (info->kind != FileKind::folder || info->is_link || !info->owned_by_current_user) {
        return fail(system_error(win_error::access_denied, "mkdir", path));
    }
    return {};
}

Result<void, Error> remove_tree(const std::filesystem::path& path) {
    const auto top = link_info(path);
    if (!top) {
        return fail(top.error());
    }
    if (top->is_link) {
        return remove_link(path);
    }
    if (top->kind != FileKind::folder) {
        return fail(system_error(win_error::directory, "rmdir", path));
    }
    // Depth-first without recursion, so that a deeply nested tree cannot exhaust the stack. A folder is
    // removed once everything listed in it is gone.
    struct Pending {
        std::filesystem::path folder;
        bool emptied;
    };
    std::vector<Pending> pending{{path, false}};
    while (!pending.empty()) {
        if (pending.back().emptied) {
            if (auto removed = remove_empty_folder(pending.back().folder); !removed) {
                return removed;
            }
            pending.pop_back();
            continue;
        }
        pending.back().emptied = true;
        const std::filesystem::path folder = pending.back().folder;
        auto entries = list_folder(folder);
        if (!entries) {
            return fail(entries.error());
        }
        for (const auto& entry : *entries) {
            const std::filesystem::path child = folder / entry.name;
            if (entry.kind == FileKind::folder && !entry.is_link) {
                pending.push_back({child, false});
            } else if (auto removed = remove_entry(child, entry); !removed) {
                return removed;
            }
        }
    }
    return {};
}

File::~File() {
    close();
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, no_handle)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, no_handle);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool File::is_open() const {
    return handle_ != no_handle;
}

}  // namespace zorvi::os

#include "integrations/file_watcher/snapshot.h"

#include <memory>
#include <vector>

#include "integrations/conventions.h"
#include "integrations/file_watcher/file_access.h"
#include "integrations/local_fs/js_error.h"
#include "os/file_system.h"
#include "os/path_text.h"

namespace zorvi::file_watcher {
namespace {

// The canonical paths of the folders from the root down to one folder, so that a link back to any of them
// is never entered again.
struct Ancestry {
    std::string canonical;
    std::shared_ptr<const Ancestry> parent;

    [[nodiscard]] bool contains(std::string_view path) const {
        for (const Ancestry* at = this; at != nullptr; at = at->parent.get()) {
            if (at->canonical == path)
                return true;
        }
        return false;
    }
};

struct PendingFolder {
    std::string path;
    std::shared_ptr<const Ancestry> ancestry;
};

std::string child_path(const std::string& folder, char separator, const std::string& name) {
    std::string path = folder;
    path.push_back(separator);
    return path.append(name);
}

void forget_below(ScanMap& map, const std::string& folder, char separator) {
    map.erase(folder);
    const std::string prefix = folder + separator;
    for (auto at = map.lower_bound(prefix); at != map.end() && at->first.starts_with(prefix);)
        at = map.erase(at);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::optional<std::uint64_t> read_decimal(std::string_view bytes, std::size_t& at) {
    while (at < bytes.size() && is_space(bytes[at]))
        ++at;
    std::uint64_t value = 0;
    bool fits = true;
    const std::size_t start = at;
    for (; at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9'; ++at) {
        const auto digit = static_cast<std::uint64_t>(bytes[at] - '0');
        if (value > (UINT64_MAX - digit) / 10)
            fits = false;
        value = value * 10 + digit;
    }
    if (at == start || !fits)
        return std::nullopt;
    return value;
}

}  // namespace

Result<ScanMap, std::string> scan_tree(const std::string& root, char separator) {
    ScanMap map;
    auto root_canonical = canonical_path_of(root);
    std::vector<PendingFolder> stack{
        {root, std::make_shared<const Ancestry>(Ancestry{root_canonical ? *root_canonical : root, nullptr})}};
    while (!stack.empty()) {
        PendingFolder folder = std::move(stack.back());
        stack.pop_back();
        auto entries = os::list_folder(os::path_from_utf8(folder.path));
        if (!entries) {
            if (folder.path == root)
                return fail(std::string("UNKNOWN"));
            forget_below(map, folder.path, separator);
            continue;
        }
        for (const auto& entry : *entries) {
            std::string path = child_path(folder.path, separator, os::path_to_utf8(entry.name));
            const bool is_folder = entry.kind == os::FileKind::folder;
            map.insert_or_assign(path,
                                 SnapshotEntry{static_cast<std::uint64_t>(entry.write_time), is_folder});
            if (!is_folder)
                continue;
            std::string canonical = folder.ancestry->canonical + separator + os::path_to_utf8(entry.name);
            if (entry.is_link) {
                auto resolved = canonical_path_of(path);
                if (!resolved || folder.ancestry->contains(*resolved))
                    continue;
                canonical = std::move(*resolved);
            }
            stack.push_back({std::move(path), std::make_shared<const Ancestry>(
                                                  Ancestry{std::move(canonical), folder.ancestry})});
        }
    }
    return map;
}

std::string snapshot_text(const ScanMap& map) {
    std::string text = std::to_string(map.size());
    text.push_back('\n');
    for (const auto& [path, entry] : map) {
        text.append(std::to_string(path.size())).append(path).append(std::to_string(entry.time.value_or(0)));
        text.append(entry.is_folder ? " 1\n" : " 0\n");
    }
    return text;
}

ScanMap read_snapshot(std::string_view bytes) {
    ScanMap map;
    std::size_t at = 0;
    const auto count = read_decimal(bytes, at);
    if (!count)
        return map;
    for (std::uint64_t record = 0; record < *count; ++record) {
        const auto length = read_decimal(bytes, at);
        if (!length || *length > bytes.size() - at)
            break;
        std::string path(bytes.substr(at, *length));
        at += *length;
        const auto time = read_decimal(bytes, at);
        bool is_folder = false;
        if (time) {
            const auto flag = read_decimal(bytes, at);
            is_folder = flag == 1u;
        }
        // Our own files list the paths in order, so the end is where each record normally goes.
        map.insert_or_assign(map.end(), std::move(path), SnapshotEntry{time, is_folder});
        if (!time)
            break;
    }
    return map;
}

ChangeMap compare_with_snapshot(const ScanMap& snapshot, const ScanMap& scan) {
    ChangeMap changes;
    for (const auto& [path, now] : scan) {
        const auto before = snapshot.find(path);
        if (before == snapshot.end()) {
            changes.emplace(path, ChangeKind::create);
            continue;
        }
        if (before->second.time == now.time || before->second.is_folder || now.is_folder)
            continue;
        changes.emplace(path, ChangeKind::update);
    }
    for (const auto& [path, entry] : snapshot) {
        if (!scan.contains(path))
            changes.emplace(path, ChangeKind::remove);
    }
    return changes;
}

std::string_view snapshot_error_code(const os::Error& error) {
    switch (error.code) {
        case os::win_error::file_not_found:
        case os::win_error::path_not_found:
            return "ENOENT";
        case os::win_error::access_denied:
        case os::win_error::write_protect:
        case os::win_error::sharing_violation:
        case os::win_error::lock_violation:
            return "EACCES";
        case os::win_error::disk_full:
            return "ENOSPC";
        default:
            return "UNKNOWN";
    }
}

Json log_snapshot_failure(std::string_view operation, std::string_view code) {
    local_fs::log_line("Watched folder snapshot failed { operation: '" + std::string(operation) +
                       "', errorCode: '" + std::string(code) + "' }");
    Json data = Json::object();
    data["operation"] = operation;
    data["errorCode"] = code;
    return integrations::response_envelope(500, "Watched folder snapshot failed", std::move(data));
}

}  // namespace zorvi::file_watcher

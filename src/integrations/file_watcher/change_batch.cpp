/*
 * Folds a stream of file events into two marks per path, and turns the marks into changes only
 * when the batch is classified against the disk. Events that undo each other therefore cancel out
 * before any lookup. The expected order is record() until closes_at(), then classify(), then
 * clear(), since classify() leaves the batch as it was. PendingChanges then gathers the resulting
 * items until take() empties it.
 */
#include "integrations/file_watcher/change_batch.h"

#include <algorithm>

#include "integrations/local_fs/js_error.h"

namespace zorvi::file_watcher {

void ChangeBatch::record(const WatchEvent& event, Clock::time_point now) {
    if (!first_)
        first_ = now;
    // Set before the error check, so an error also postpones the close.
    last_ = now;
    if (event.kind == WatchEvent::Kind::error) {
        local_fs::log_line("Error in event watcher: " + event.text);
        return;
    }
    Marks& marks = paths_[event.text];
    switch (event.kind) {
        case WatchEvent::Kind::added:
        case WatchEvent::Kind::renamed_to:
            // Removed and then added is a replacement: with no mark left, the path is classified
            // as an update.
            if (marks.deleted)
                marks.deleted = false;
            else
                marks.created = true;
            break;
        case WatchEvent::Kind::removed:
        case WatchEvent::Kind::renamed_from:
            marks.deleted = true;
            break;
        default:
            break;
    }
}

ChangeBatch::Clock::time_point ChangeBatch::closes_at() const {
    if (!first_)
        return Clock::time_point::max();
    return std::min(last_ + quiet_, *first_ + longest_);
}

std::vector<std::pair<std::string, ChangeKind>> ChangeBatch::classify(const FileAccess& files) const {
    std::vector<std::pair<std::string, ChangeKind>> changes;
    for (const auto& [path, marks] : paths_) {
        // Created and gone again within one batch: nothing to report.
        if (marks.created && marks.deleted)
            continue;
        if (marks.deleted) {
            changes.emplace_back(path, ChangeKind::remove);
            continue;
        }
        const auto status = files.stat(path);
        if (marks.created) {
            if (status)
                changes.emplace_back(path, ChangeKind::create);
        } else if (status && !status->is_directory) {
            changes.emplace_back(path, ChangeKind::update);
        }
    }
    return changes;
}

void ChangeBatch::clear() {
    paths_.clear();
    // last_ may stay stale: closes_at() tests first_ before reading it, and record() overwrites
    // it.
    first_.reset();
}

void PendingChanges::merge(const std::string& path, Json item) {
    for (auto& [pending_path, pending_item] : items_) {
        if (pending_path == path) {
            pending_item = std::move(item);
            return;
        }
    }
    items_.emplace_back(path, std::move(item));
}

Json PendingChanges::take() {
    Json items = Json::array();
    for (auto& [path, item] : items_)
        items.push_back(std::move(item));
    items_.clear();
    return items;
}

}  // namespace zorvi::file_watcher

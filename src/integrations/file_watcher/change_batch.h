// One batch of a watched folder's change events: which paths were created, deleted or touched, and when
// the batch is due to close. Then the lookup that turns a closed batch into changes, and the merge of
// changes into the list waiting for delivery. Pure apart from the lookups; one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "integrations/file_watcher/change_item.h"
#include "integrations/file_watcher/file_access.h"

namespace zorvi::file_watcher {

struct WatchEvent {
    enum class Kind { added, removed, modified, renamed_from, renamed_to, error };
    Kind kind = Kind::modified;
    // The changed path, or the error's text.
    std::string text;
};

class ChangeBatch {
  public:
    using Clock = std::chrono::steady_clock;

    ChangeBatch(std::chrono::milliseconds quiet, std::chrono::milliseconds longest)
        : quiet_(quiet), longest_(longest) {}

    // Folds the event in; an error is written to standard error and only starts the batch's clock.
    void record(const WatchEvent& event, Clock::time_point now);

    [[nodiscard]] bool started() const { return first_.has_value(); }
    // When the batch closes: `quiet` after its last event, never later than `longest` after its first.
    [[nodiscard]] Clock::time_point closes_at() const;

    // The paths looked up on disk, in byte order: (path, kind) for each that is still a change.
    [[nodiscard]] std::vector<std::pair<std::string, ChangeKind>> classify(const FileAccess& files) const;

    void clear();

  private:
    struct Marks {
        bool created = false;
        bool deleted = false;
    };
    std::chrono::milliseconds quiet_;
    std::chrono::milliseconds longest_;
    std::map<std::string, Marks> paths_;
    std::optional<Clock::time_point> first_;
    Clock::time_point last_{};
};

// The changes waiting for delivery, one item per reported path, the latest replacing an earlier one in
// its place.
class PendingChanges {
  public:
    void merge(const std::string& path, Json item);
    [[nodiscard]] bool empty() const { return items_.empty(); }
    [[nodiscard]] Json take();

  private:
    std::vector<std::pair<std::string, Json>> items_;
};

}  // namespace zorvi::file_watcher

// Live watching of folders: the operating system's change notifications for a folder and its subtree are
// batched (50 ms quiet, 500 ms at most), looked up on disk, turned into change items, merged per path and
// delivered to the main page as "fileWatcherEvents" at most once per 250 ms per folder.
//
// Each watched folder has the system's watcher (its own thread, which only queues events), an event thread
// that batches, classifies and merges, and a delivery thread that sends what is pending when its delivery is
// due, so that slow file checks of one batch never delay the delivery of the batch before. Stopping does not
// wait for file checks in progress; their result is dropped. Watching's operations may be called from any
// thread; watch and stop_all are serialised by one lock.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "integrations/file_watcher/change_batch.h"
#include "integrations/file_watcher/file_access.h"

namespace zorvi::file_watcher {

// Reports one event of a watched folder. Called on the watcher's own thread; never blocks.
using EventSink = std::function<void(WatchEvent)>;

// A running system watcher. Destroying it ends the watching and its thread.
class FolderWatch {
  public:
    virtual ~FolderWatch() = default;
};

class WatcherFactory {
  public:
    virtual ~WatcherFactory() = default;
    // Starts watching the folder and its whole subtree; the failure is the system's description.
    [[nodiscard]] virtual Result<std::unique_ptr<FolderWatch>, std::string> start(const std::string& folder,
                                                                                  EventSink sink) = 0;
};

// The system's facility (inotify on Linux, ReadDirectoryChangesW on Windows).
[[nodiscard]] std::shared_ptr<WatcherFactory> system_watcher_factory();

// Sends the items of one delivery to the main page.
using Emitter = std::function<void(Json items)>;

struct WatchTiming {
    std::chrono::milliseconds quiet{50};
    std::chrono::milliseconds longest_batch{500};
    std::chrono::milliseconds delivery_delay{250};
};

class Watching {
  public:
    Watching(std::shared_ptr<WatcherFactory> factory, std::shared_ptr<const FileAccess> files, Emitter emit,
             std::function<std::string()> current_folder, WatchTiming timing = {});
    ~Watching();
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

    // The "watch" action for the page's folderPath (null when missing): {200, "OK", {}}, or the 500 reply.
    // A watcher already registered under the same text is stopped first.
    [[nodiscard]] Json watch(const Json* folder_path);

    // Stops every watcher; undelivered changes are dropped. Writes "unsubscribe file watcher".
    void stop_all();

    class Watcher;

  private:
    std::shared_ptr<WatcherFactory> factory_;
    std::shared_ptr<const FileAccess> files_;
    Emitter emit_;
    std::function<std::string()> current_folder_;
    WatchTiming timing_;
    std::mutex operation_mutex_;
    std::mutex registry_mutex_;
    std::map<std::string, std::unique_ptr<Watcher>> registry_;
};

}  // namespace zorvi::file_watcher

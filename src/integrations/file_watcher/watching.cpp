#include "integrations/file_watcher/watching.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include "integrations/conventions.h"
#include "integrations/local_fs/js_error.h"
#include "os/path_rules.h"

namespace zorvi::file_watcher {

// One watched folder: its system watcher, the queue between them and the event thread.
class Watching::Watcher {
  public:
    Watcher(std::string folder, std::string canonical, const Watching& owner)
        : folder_(std::move(folder)),
          canonical_(std::move(canonical)),
          files_(owner.files_),
          emit_(owner.emit_),
          current_folder_(owner.current_folder_),
          timing_(owner.timing_),
          batch_(owner.timing_.quiet, owner.timing_.longest_batch) {}

    ~Watcher() { stop(); }

    Result<void, std::string> start(WatcherFactory& factory) {
        auto started = factory.start(folder_, [this](WatchEvent event) { queue(std::move(event)); });
        if (!started)
            return fail(std::move(started.error()));
        facility_ = std::move(*started);
        thread_ = std::thread([this] { run(); });
        return {};
    }

    // Closes the watcher (nothing more is delivered), ends the event thread, then the system watcher.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        facility_.reset();
    }

  private:
    using Clock = ChangeBatch::Clock;

    void queue(WatchEvent event) {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            events_.push_back(std::move(event));
        }
        wake_.notify_one();
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (!closed_) {
            const auto due = std::min(batch_.closes_at(), delivery_due_.value_or(Clock::time_point::max()));
            if (events_.empty()) {
                if (due == Clock::time_point::max())
                    wake_.wait(lock, [&] { return closed_ || !events_.empty(); });
                else
                    wake_.wait_until(lock, due, [&] { return closed_ || !events_.empty(); });
            }
            if (closed_)
                return;
            std::deque<WatchEvent> arrived;
            arrived.swap(events_);
            lock.unlock();
            const auto now = Clock::now();
            for (const auto& event : arrived)
                batch_.record(event, now);
            if (batch_.started() && Clock::now() >= batch_.closes_at())
                close_batch();
            lock.lock();
            if (delivery_due_ && Clock::now() >= *delivery_due_ && !closed_)
                deliver(lock);
        }
    }

    void close_batch() {
        const auto changes = batch_.classify(*files_);
        batch_.clear();
        if (changes.empty())
            return;
        std::vector<std::pair<std::string, Json>> items;
        items.reserve(changes.size());
        for (const auto& [path, kind] : changes) {
            const std::string reported = reported_path(path);
            items.emplace_back(reported, file_change(reported, kind, changed_file_size(*files_, path, kind)));
        }
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        for (auto& [path, item] : items)
            pending_.merge(path, std::move(item));
        if (!delivery_due_)
            delivery_due_ = Clock::now() + timing_.delivery_delay;
    }

    void deliver(std::unique_lock<std::mutex>& lock) {
        delivery_due_.reset();
        if (pending_.empty())
            return;
        Json items = pending_.take();
        lock.unlock();
        emit_(std::move(items));
        lock.lock();
    }

    // The path under the folder's text as the page resolved it, also when the system reported it below the
    // folder's canonical path.
    std::string reported_path(const std::string& path) const {
        const std::string current = current_folder_ ? current_folder_() : std::string();
        auto components = relative_components(folder_, path, current);
        if (!components)
            components = relative_components(canonical_, path, current);
        if (!components)
            return path;
        std::vector<std::string> parts{folder_};
        parts.insert(parts.end(), components->begin(), components->end());
        return os::path_join(parts, os::native_path_flavour());
    }

    const std::string folder_;
    const std::string canonical_;
    const std::shared_ptr<const FileAccess> files_;
    const Emitter emit_;
    const std::function<std::string()> current_folder_;
    const WatchTiming timing_;
    ChangeBatch batch_;  // event thread only

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<WatchEvent> events_;
    PendingChanges pending_;
    std::optional<Clock::time_point> delivery_due_;
    bool closed_ = false;

    std::unique_ptr<FolderWatch> facility_;
    std::thread thread_;
};

Watching::Watching(std::shared_ptr<WatcherFactory> factory, std::shared_ptr<const FileAccess> files,
                   Emitter emit, std::function<std::string()> current_folder, WatchTiming timing)
    : factory_(std::move(factory)),
      files_(std::move(files)),
      emit_(std::move(emit)),
      current_folder_(std::move(current_folder)),
      timing_(timing) {}

Watching::~Watching() {
    std::lock_guard lock(registry_mutex_);
    registry_.clear();
}

Json Watching::watch(const Json* folder_path) {
    std::lock_guard operation(operation_mutex_);
    const auto failure = [](const local_fs::JsError& error) {
        local_fs::log_line("watch: an error happened " + (error.code ? *error.code : error.name));
        return integrations::response_envelope(500, "Unknown error", error.to_json());
    };
    if (folder_path == nullptr || !folder_path->is_string())
        return failure(local_fs::invalid_arg_type_error("paths[0]", "of type string", folder_path));
    const std::string& text = folder_path->get_ref<const std::string&>();
    {
        std::unique_ptr<Watcher> previous;
        {
            std::lock_guard lock(registry_mutex_);
            if (auto found = registry_.find(text); found != registry_.end()) {
                previous = std::move(found->second);
                registry_.erase(found);
            }
        }
    }
    const std::string current = current_folder_ ? current_folder_() : std::string();
    const std::string folder = os::resolve_path(text, current, os::native_path_flavour());
    auto canonical = files_->canonical_path(text);
    if (!canonical)
        return failure(local_fs::node_fs_error(canonical.error(), "realpath", text));
    auto status = files_->stat(*canonical);
    if (!status || !status->is_directory)
        return failure(local_fs::plain_error("Not a directory"));
    auto watcher = std::make_unique<Watcher>(folder, *canonical, *this);
    if (auto started = watcher->start(*factory_); !started)
        return failure(local_fs::plain_error(started.error()));
    {
        std::lock_guard lock(registry_mutex_);
        registry_[text] = std::move(watcher);
    }
    return integrations::response_envelope(200, "OK", Json::object());
}

void Watching::stop_all() {
    std::lock_guard operation(operation_mutex_);
    local_fs::log_line("unsubscribe file watcher");
    std::map<std::string, std::unique_ptr<Watcher>> stopping;
    {
        std::lock_guard lock(registry_mutex_);
        stopping.swap(registry_);
    }
    stopping.clear();
}

}  // namespace zorvi::file_watcher

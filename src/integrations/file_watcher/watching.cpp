#include "integrations/file_watcher/watching.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include "integrations/conventions.h"
#include "integrations/local_fs/js_error.h"
#include "os/path_rules.h"

namespace zorvi::file_watcher {

namespace {

// What a watched folder's threads share. The event thread may outlive its watcher when it is stopped
// during a batch's file checks, so it holds this by reference count rather than the watcher.
struct WatchState {
    WatchState(std::string folder_text, std::string canonical_text, std::shared_ptr<const FileAccess> access,
               Emitter emitter, std::function<std::string()> current, WatchTiming times)
        : folder(std::move(folder_text)),
          canonical(std::move(canonical_text)),
          files(std::move(access)),
          emit(std::move(emitter)),
          current_folder(std::move(current)),
          timing(times),
          batch(times.quiet, times.longest_batch) {}

    const std::string folder;
    const std::string canonical;
    const std::shared_ptr<const FileAccess> files;
    const Emitter emit;
    const std::function<std::string()> current_folder;
    const WatchTiming timing;
    ChangeBatch batch;  // event thread only

    std::mutex mutex;
    std::condition_variable events_arrived;
    std::condition_variable delivery_armed;
    std::deque<WatchEvent> events;
    PendingChanges pending;
    std::optional<ChangeBatch::Clock::time_point> delivery_due;
    bool closed = false;
};

using Clock = ChangeBatch::Clock;

// The path under the folder's text as the page resolved it, also when the system reported it below the
// folder's canonical path.
std::string reported_path(const WatchState& state, const std::string& path) {
    const std::string current = state.current_folder ? state.current_folder() : std::string();
    auto components = relative_components(state.folder, path, current);
    if (!components)
        components = relative_components(state.canonical, path, current);
    if (!components)
        return path;
    std::vector<std::string> parts{state.folder};
    parts.insert(parts.end(), components->begin(), components->end());
    return os::path_join(parts, os::native_path_flavour());
}

// Classifies the batch and merges its items; arms the delivery when none is due yet. The file checks run
// without the lock, and their result is dropped when the watcher was stopped meanwhile.
void close_batch(WatchState& state) {
    const auto changes = state.batch.classify(*state.files);
    state.batch.clear();
    if (changes.empty())
        return;
    std::vector<std::pair<std::string, Json>> items;
    items.reserve(changes.size());
    for (const auto& [path, kind] : changes) {
        const std::string reported = reported_path(state, path);
        items.emplace_back(reported,
                           file_change(reported, kind, changed_file_size(*state.files, path, kind)));
    }
    std::lock_guard lock(state.mutex);
    if (state.closed)
        return;
    for (auto& [path, item] : items)
        state.pending.merge(path, std::move(item));
    if (!state.delivery_due) {
        state.delivery_due = Clock::now() + state.timing.delivery_delay;
        state.delivery_armed.notify_one();
    }
}

// Folds events into batches and closes each when it is quiet or old enough.
void run_events(const std::shared_ptr<WatchState>& shared) {
    WatchState& state = *shared;
    std::unique_lock lock(state.mutex);
    while (!state.closed) {
        const auto ready = [&] { return state.closed || !state.events.empty(); };
        if (state.events.empty()) {
            if (state.batch.started())
                state.events_arrived.wait_until(lock, state.batch.closes_at(), ready);
            else
                state.events_arrived.wait(lock, ready);
        }
        if (state.closed)
            return;
        std::deque<WatchEvent> arrived;
        arrived.swap(state.events);
        lock.unlock();
        const auto now = Clock::now();
        for (const auto& event : arrived)
            state.batch.record(event, now);
        if (state.batch.started() && Clock::now() >= state.batch.closes_at())
            close_batch(state);
        lock.lock();
    }
}

// Delivers the pending items when their delivery is due, on a timer of its own, so that a batch whose file
// checks take long does not hold back a delivery that is already due.
void run_deliveries(WatchState& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
        state.delivery_armed.wait(lock, [&] { return state.closed || state.delivery_due.has_value(); });
        if (state.closed)
            return;
        const auto due = *state.delivery_due;
        if (state.delivery_armed.wait_until(lock, due, [&] { return state.closed; }))
            return;
        state.delivery_due.reset();
        if (state.pending.empty())
            continue;
        Json items = state.pending.take();
        lock.unlock();
        state.emit(std::move(items));
        lock.lock();
    }
}

}  // namespace

// One watched folder: its system watcher, the event thread and the delivery thread.
class Watching::Watcher {
  public:
    Watcher(std::string folder, std::string canonical, const Watching& owner)
        : state_(std::make_shared<WatchState>(std::move(folder), std::move(canonical), owner.files_,
                                              owner.emit_, owner.current_folder_, owner.timing_)) {}

    ~Watcher() { stop(); }

    Result<void, std::string> start(WatcherFactory& factory) {
        auto started = factory.start(state_->folder, [state = state_](WatchEvent event) {
            {
                std::lock_guard lock(state->mutex);
                if (state->closed)
                    return;
                state->events.push_back(std::move(event));
            }
            state->events_arrived.notify_one();
        });
        if (!started)
            return fail(std::move(started.error()));
        facility_ = std::move(*started);
        events_thread_ = std::thread([state = state_] { run_events(state); });
        deliveries_thread_ = std::thread([state = state_] { run_deliveries(*state); });
        return {};
    }

    // Closes the watcher (nothing more is merged or delivered), ends the delivery thread and the system
    // watcher. The event thread is not waited for: it may be in a batch's file checks on a slow disk, and
    // it ends by itself once they return.
    void stop() {
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
            (void)state_->pending.take();
        }
        state_->events_arrived.notify_all();
        state_->delivery_armed.notify_all();
        if (deliveries_thread_.joinable())
            deliveries_thread_.join();
        if (events_thread_.joinable())
            events_thread_.detach();
        facility_.reset();
    }

  private:
    std::shared_ptr<WatchState> state_;
    std::unique_ptr<FolderWatch> facility_;
    std::thread events_thread_;
    std::thread deliveries_thread_;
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

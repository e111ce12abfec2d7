// A pool of threads for blocking work that grows on demand: a job never waits for another job to finish,
// so one call that waits 60 s on a slow peer holds up nobody else. Idle threads end after `idle_limit`.
// Any thread may post. Destroying the pool never joins a job that may be stuck: running jobs finish on
// their own threads, and the stop token they were given is set.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

namespace zorvi {

class TaskPool {
  public:
    using Job = std::function<void(std::stop_token)>;

    explicit TaskPool(std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs the job on an idle thread, or on a new one when none is idle. Does nothing after shutdown began.
    void post(Job job);

    // Threads alive now, busy or idle.
    [[nodiscard]] std::size_t thread_count() const;

    // Waits until no job runs or the deadline passes; true when the pool fell idle.
    bool wait_idle(std::chrono::milliseconds limit) const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace zorvi

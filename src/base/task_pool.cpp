/*
 * Runs posted jobs on detached threads that start on demand and end after `idle_limit` without
 * work. The pool and its threads share one `Shared` object, whose mutex guards the queue and the
 * counters. `post` queues a job, then wakes a waiting thread or starts a new one. Destroying the
 * pool drops queued jobs and requests a stop but does not wait for running ones, which see the
 * request through their stop token.
 */
#include "base/task_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zorvi {

struct TaskPool::Shared {
    explicit Shared(std::chrono::milliseconds limit) : idle_limit(limit) {}

    const std::chrono::milliseconds idle_limit;
    mutable std::mutex mutex;
    std::condition_variable work_ready;
    mutable std::condition_variable became_idle;
    std::deque<Job> jobs;
    std::stop_source stop;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t running = 0;

    // The loop of one pool thread; it holds the shared state alive, so it may outlive the pool.
    static void serve(const std::shared_ptr<Shared>& self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            ++self->idle;
            const bool woke = self->work_ready.wait_for(
                lock, self->idle_limit, [&] { return !self->jobs.empty() || self->stop.stop_requested(); });
            --self->idle;
            // An empty queue here means a stop or that the idle time ran out. A job that arrived
            // just at the limit is still taken.
            if (!woke || self->jobs.empty()) {
                break;
            }
            Job job = std::move(self->jobs.front());
            self->jobs.pop_front();
            ++self->running;
            lock.unlock();
            job(self->stop.get_token());
            // Destroys what the job captured while the mutex is free and before the job stops
            // counting as running.
            job = nullptr;
            lock.lock();
            --self->running;
            if (self->running == 0 && self->jobs.empty()) {
                self->became_idle.notify_all();
            }
        }
        --self->threads;
    }
};

TaskPool::TaskPool(std::chrono::milliseconds idle_limit) : shared_(std::make_shared<Shared>(idle_limit)) {}

TaskPool::~TaskPool() {
    std::lock_guard lock(shared_->mutex);
    shared_->stop.request_stop();
    shared_->jobs.clear();
    shared_->work_ready.notify_all();
}

void TaskPool::post(Job job) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stop.stop_requested()) {
        return;
    }
    shared_->jobs.push_back(std::move(job));
    // A woken thread counts as idle until it holds the mutex again, so the queue length is
    // compared. With one idle thread and two quick posts, the second finds 1 < 2 and starts a
    // thread.
    if (shared_->idle >= shared_->jobs.size()) {
        shared_->work_ready.notify_one();
        return;
    }
    // Counted before the thread exists, under the lock; `serve` takes it off again when it ends.
    ++shared_->threads;
    lock.unlock();
    std::thread([self = shared_] { Shared::serve(self); }).detach();
}

std::size_t TaskPool::thread_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->threads;
}

bool TaskPool::wait_idle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->became_idle.wait_for(lock, limit,
                                         [&] { return shared_->running == 0 && shared_->jobs.empty(); });
}

}  // namespace zorvi

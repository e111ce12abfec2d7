// Stopping a running scan: the "cancelScan" action, and the stops that it and the inactivity limit begin.
// A stop sets the job's cancel flag and waits at most the stop grace for the job to end; every stop of
// one job while it is pending shares one watcher, and new scans wait until no stop is pending.
#include "integrations/scanner/scanner_module.h"

namespace zorvi::integrations::scanner {
namespace {

Json cancel_reply(bool success, std::string_view message, bool cancelled,
                  std::optional<std::string_view> error) {
    Json data = Json::object();
    data["cancelled"] = cancelled;
    return error ? scanner_error_result(message, std::move(data), *error)
                 : scanner_result(success, message, std::move(data));
}

}  // namespace

StopTask ScannerModule::begin_scan_stop(const std::shared_ptr<JobControl>& job) {
    const std::uint64_t sequence = stop_sequence_.fetch_add(1);
    StopTask watcher;
    {
        std::lock_guard lock(job->stop_mutex);
        if (job->stop_slot) {
            watcher = job->stop_slot->second;
        } else {
            job->signals->cancel = true;
            const std::uint64_t number = job->stop_counter++;
            auto promise = std::make_shared<std::promise<bool>>();
            watcher = promise->get_future().share();
            job->stop_slot.emplace(number, watcher);
            pool_->post([job, promise, number, grace = config_.stop_grace](std::stop_token) {
                const bool ended = job->signals->wait_for_end(std::chrono::steady_clock::now() + grace);
                {
                    std::lock_guard slot(job->stop_mutex);
                    if (job->stop_slot && job->stop_slot->first == number) {
                        job->stop_slot.reset();
                    }
                }
                promise->set_value(ended);
            });
        }
    }
    auto promise = std::make_shared<std::promise<bool>>();
    StopTask outcome = promise->get_future().share();
    {
        std::lock_guard lock(stopping_mutex_);
        stopping_.emplace(sequence, outcome);
    }
    // The outcome runs to its end even when nobody waits for it.
    pool_->post([self = shared_from_this(), watcher, promise, sequence](std::stop_token) {
        const bool ended = watcher.get();
        {
            std::lock_guard lock(self->stopping_mutex_);
            if (self->stopping_ && self->stopping_->first == sequence) {
                self->stopping_.reset();
            }
        }
        if (!ended) {
            self->config_.log("[Scanner] The scanner driver did not end the scan after it was stopped");
        }
        promise->set_value(ended);
    });
    return outcome;
}

void ScannerModule::wait_for_scan_stops() {
    while (true) {
        StopTask pending;
        {
            std::lock_guard lock(stopping_mutex_);
            if (!stopping_) {
                return;
            }
            pending = stopping_->second;
        }
        pending.wait();
        // A finished outcome has emptied the slot unless a later stop replaced it.
        std::lock_guard lock(stopping_mutex_);
        if (stopping_ && stopping_->second.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            stopping_.reset();
        }
    }
}

Json ScannerModule::cancel_scan() {
    std::shared_ptr<ActiveScan> active;
    {
        std::lock_guard lock(current_mutex_);
        active = current_scan_;
    }
    if (!active) {
        return cancel_reply(true, "No active scan to cancel", false, std::nullopt);
    }
    std::shared_ptr<JobControl> job;
    {
        std::lock_guard lock(active->job_mutex);
        job = active->job;
        if (!active->cancelled && job && job->signals->finished) {
            config_.log("[Scanner] The scan had already ended; leaving it to report its own outcome");
            return cancel_reply(false, "Failed to cancel scan", false, "The scan had already ended");
        }
        active->cancelled = true;
    }
    if (job) {
        const bool ended = begin_scan_stop(job).get();
        if (!ended && !job->signals->finished) {
            job->signals->cancel = false;
            active->cancelled = false;
            return cancel_reply(false, "Failed to cancel scan", false, "The scan process did not stop");
        }
    }
    wait_for_scan_stops();
    files_.delete_session_files(active->session);
    config_.log("[Scanner] Scan cancelled by user");
    return cancel_reply(true, "Scan cancelled", true, std::nullopt);
}

}  // namespace zorvi::integrations::scanner

/*
 * Passes values between the shell's threads. Each AppState method locks the mutex of its one
 * member and returns a copy or the moved value, so no reference to guarded data outlives the lock.
 * VerdictChannel adds a condition variable, on which one thread waits for another's answer.
 */
#include "shell/app_state.h"

namespace zorvi::shell {

void VerdictChannel::send(bool vetoed) {
    const std::lock_guard lock(mutex_);
    if (!verdict_)
        verdict_ = vetoed;
    arrived_.notify_all();
}

std::optional<bool> VerdictChannel::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping too, so a verdict sent earlier returns at once and
    // a spurious wake-up doesn't end the wait. The verdict is not cleared, so later waits get it
    // again.
    arrived_.wait_for(lock, limit, [&] { return verdict_.has_value(); });
    return verdict_;
}

std::shared_ptr<const integrations::Integrations> AppState::integrations() const {
    const std::lock_guard lock(integrations_mutex_);
    // The copied pointer keeps the object alive after the lock is gone.
    return integrations_;
}

void AppState::set_integrations(std::shared_ptr<const integrations::Integrations> integrations) {
    const std::lock_guard lock(integrations_mutex_);
    if (!integrations_)
        integrations_ = std::move(integrations);
}

std::optional<std::string> AppState::take_pending_click() {
    const std::lock_guard lock(pending_click_mutex_);
    // Reading and clearing under one lock means that two callers can't both take the same link.
    return std::exchange(pending_click_, std::nullopt);
}

void AppState::set_pending_click(std::optional<std::string> link) {
    const std::lock_guard lock(pending_click_mutex_);
    pending_click_ = std::move(link);
}

std::shared_ptr<VerdictChannel> AppState::close_verdict() const {
    const std::lock_guard lock(close_verdict_mutex_);
    return close_verdict_;
}

void AppState::set_close_verdict(std::shared_ptr<VerdictChannel> channel) {
    const std::lock_guard lock(close_verdict_mutex_);
    close_verdict_ = std::move(channel);
}

std::optional<std::string> AppState::window_origin(const std::string& label) const {
    const std::lock_guard lock(window_origins_mutex_);
    const auto found = window_origins_.find(label);
    if (found == window_origins_.end())
        return std::nullopt;
    return found->second;
}

void AppState::set_window_origin(const std::string& label, std::string origin) {
    const std::lock_guard lock(window_origins_mutex_);
    window_origins_[label] = std::move(origin);
}

}  // namespace zorvi::shell

/*
 * Implements the real clock by forwarding to the standard library, and the manual clock as two
 * stored times behind one mutex.
 */
#include "os/clock.h"

#include <thread>

namespace zorvi::os {

std::chrono::system_clock::time_point SystemClock::system_now() const {
    return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point SystemClock::steady_now() const {
    return std::chrono::steady_clock::now();
}

void SystemClock::sleep_for(std::chrono::steady_clock::duration duration) const {
    std::this_thread::sleep_for(duration);
}

ManualClock::ManualClock(std::chrono::system_clock::time_point start) : system_(start) {}

std::chrono::system_clock::time_point ManualClock::system_now() const {
    std::lock_guard lock(mutex_);
    return system_;
}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
    std::lock_guard lock(mutex_);
    return steady_;
}

// Takes no lock itself: advance locks the mutex, which is not recursive.
void ManualClock::sleep_for(std::chrono::steady_clock::duration duration) const {
    advance(duration);
}

void ManualClock::advance(std::chrono::steady_clock::duration duration) const {
    std::lock_guard lock(mutex_);
    // The cast drops what is finer than the system clock's tick, while the steady time takes the
    // full duration.
    system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
    steady_ += duration;
}

// Leaves steady_ alone, so intervals measured on it survive a wall-clock jump.
void ManualClock::set_system_time(std::chrono::system_clock::time_point when) {
    std::lock_guard lock(mutex_);
    system_ = when;
}

}  // namespace zorvi::os

// Time for logic that depends on it. Code takes a Clock so that tests drive time by hand instead of
// sleeping. SystemClock is stateless and used from any thread; ManualClock may be shared between threads.
#pragma once

#include <chrono>
#include <mutex>

namespace zorvi::os {

class Clock {
  public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual std::chrono::system_clock::time_point system_now() const = 0;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point steady_now() const = 0;
    // Blocks the calling thread for the duration (the manual clock advances instead).
    virtual void sleep_for(std::chrono::steady_clock::duration duration) const = 0;
};

class SystemClock final : public Clock {
  public:
    [[nodiscard]] std::chrono::system_clock::time_point system_now() const override;
    [[nodiscard]] std::chrono::steady_clock::time_point steady_now() const override;
    void sleep_for(std::chrono::steady_clock::duration duration) const override;
};

// A clock that moves only when told: by advance() or by sleep_for(), which advances instead of blocking.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(std::chrono::system_clock::time_point start =
                             std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));

    [[nodiscard]] std::chrono::system_clock::time_point system_now() const override;
    [[nodiscard]] std::chrono::steady_clock::time_point steady_now() const override;
    void sleep_for(std::chrono::steady_clock::duration duration) const override;

    void advance(std::chrono::steady_clock::duration duration) const;
    void set_system_time(std::chrono::system_clock::time_point when);

  private:
    mutable std::mutex mutex_;
    mutable std::chrono::system_clock::time_point system_;
    mutable std::chrono::steady_clock::time_point steady_;
};

}  // namespace zorvi::os

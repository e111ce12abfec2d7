// The single-instance guard on Linux: an advisory lock on a file under the rendezvous folder says who is
// first, and a Unix socket beside it takes the arguments of later starts. Only the guard's owner calls
// claim() and release(); later starts are read on a thread of the guard's own and handed to `deliver`.
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"
#include "window_shell/single_instance.h"

namespace zorvi::window_shell::gtk {

class InstanceLock {
  public:
    // `deliver` is called on the guard's thread for every later start; it must post onward itself.
    explicit InstanceLock(std::function<void(SecondStart)> deliver);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock and listens, or hands `own` to the holder. Fails when the folder cannot be used,
    // the socket path is too long for the system, or the holder does not take the start in time.
    Result<InstanceRole> claim(const InstanceSpec& spec, const SecondStart& own);

    // Stops listening and lets go of the lock. Harmless when nothing is held.
    void release();

    // Whether another process holds the lock of `spec`; tries it without waiting and lets go at once.
    [[nodiscard]] static bool held_elsewhere(const InstanceSpec& spec);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zorvi::window_shell::gtk

// The system calls beneath the worker's TWAIN session: the data source manager library and its entry
// point, the hidden window that TWAIN needs as parent and message target, its timer and message loop, the
// manager's callback, and the movable global memory exchanged with sources. Every decision lies above it
// (dsm_session.h); the Windows build implements it with Win32, the tests with a simulated manager. Used on
// the worker's main thread only, except the callback, which any thread may enter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "twain_worker/twain_abi.h"

namespace zorvi::twain_worker {

class TwainPlatform {
  public:
    virtual ~TwainPlatform() = default;

    // Loads the manager from the system folder only and finds its entry; false when either is missing.
    [[nodiscard]] virtual bool load_manager() = 0;
    virtual void free_manager() = 0;
    [[nodiscard]] virtual std::uint16_t entry(abi::TW_IDENTITY* origin, abi::TW_IDENTITY* destination,
                                              std::uint32_t dg, std::uint16_t dat, std::uint16_t msg,
                                              void* data) = 0;

    // The hidden window; false when it cannot be made.
    [[nodiscard]] virtual bool create_window() = 0;
    virtual void destroy_window() = 0;
    // The window handle, as TWAIN's parent window.
    [[nodiscard]] virtual abi::Handle window() const = 0;

    // The heartbeat timer of the hidden window (5 s).
    virtual void start_timer() = 0;
    virtual void stop_timer() = 0;

    // The callback procedure to register with a source, and the cells it shares with the message loop:
    // while armed, a callback stores its message and wakes the loop.
    [[nodiscard]] virtual void* callback_procedure() const = 0;
    virtual void arm_callback(bool armed) = 0;
    // The last message a callback delivered, reset to none (0).
    [[nodiscard]] virtual std::uint16_t take_callback_message() = 0;

    struct Message {
        enum class Kind : std::uint8_t { Stopped, Timer, Wakeup, Other };
        Kind kind = Kind::Stopped;
        // The system's message for Other, valid until the next call; what TW_EVENT passes to a source.
        void* native = nullptr;
    };
    // Waits for the next message of the thread.
    [[nodiscard]] virtual Message next_message() = 0;
    virtual void dispatch(void* native) = 0;

    // Movable global memory; null or 0 on failure.
    [[nodiscard]] virtual abi::Handle allocate(std::size_t size) = 0;
    [[nodiscard]] virtual void* lock(abi::Handle memory) = 0;
    virtual void unlock(abi::Handle memory) = 0;
    virtual void release(abi::Handle memory) = 0;
    [[nodiscard]] virtual std::size_t size(abi::Handle memory) = 0;
};

}  // namespace zorvi::twain_worker

// File times as the system counts them: 100-nanosecond intervals since 1601-01-01 UTC. Both builds store
// and compare write times in this unit, so a sort by write time is the same everywhere. Pure; any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace zorvi::os {

using FileTime = std::int64_t;

// 1970-01-01 UTC as a file time.
inline constexpr FileTime unix_epoch_file_time = 116'444'736'000'000'000;

[[nodiscard]] constexpr FileTime file_time_from(std::chrono::system_clock::time_point when) {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return unix_epoch_file_time + std::chrono::duration_cast<Ticks>(when.time_since_epoch()).count();
}

[[nodiscard]] constexpr std::chrono::system_clock::time_point system_time_from(FileTime when) {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(Ticks(when - unix_epoch_file_time)));
}

}  // namespace zorvi::os

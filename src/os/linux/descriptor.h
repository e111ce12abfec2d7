// The file descriptor that a Linux handle of this layer holds.
#pragma once

#include <cstdint>

namespace zorvi::os {

[[nodiscard]] inline int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace zorvi::os

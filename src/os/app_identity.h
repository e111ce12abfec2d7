// The process's explicit application identity, under which the taskbar groups its windows and the system
// shows its notifications. Any thread, before the first window.
#pragma once

#include <string_view>

#include "base/result.h"
#include "os/error.h"

namespace zorvi::os {

// Sets the identity of this process; unavailable on systems without one.
[[nodiscard]] Result<void, Error> set_application_identity(std::string_view identity);

}  // namespace zorvi::os

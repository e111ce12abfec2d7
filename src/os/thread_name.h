// Names the calling thread for debuggers and crash reports. Best effort: a system that refuses the name
// leaves the thread unnamed. Any thread.
#pragma once

#include <string_view>

namespace zorvi::os {

void name_this_thread(std::string_view name);

}  // namespace zorvi::os

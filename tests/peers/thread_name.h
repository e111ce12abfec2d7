// The name the calling thread was given, as debuggers and crash reports read it back; empty when it has none
// or the system cannot tell.
#pragma once

#include <string>

namespace zorvi::peers {

[[nodiscard]] std::string this_thread_name();

}  // namespace zorvi::peers

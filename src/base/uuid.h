// Random UUIDs (version 4, RFC 9562). Any thread.
#pragma once

#include <string>

namespace zorvi {

// Lower-case, hyphenated: xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx.
[[nodiscard]] std::string uuid_v4();

}  // namespace zorvi

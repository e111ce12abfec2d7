/*
 * Tests whether a program is being executed by opening its file for writing, which Linux refuses
 * with ETXTBSY.
 */
#include "os/program_in_use.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zorvi::os {

bool program_file_in_use(const std::filesystem::path& program) {
    const int descriptor = ::open(program.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        // Other failures, such as a missing file, count as not in use.
        return errno == ETXTBSY;
    }
    ::close(descriptor);
    return false;
}

}  // namespace zorvi::os

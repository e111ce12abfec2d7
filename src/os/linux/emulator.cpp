/*
 * Answers no without looking at anything, so callers need no error path.
 */
#include "os/emulator.h"

namespace zorvi::os {

bool running_under_wine() {
    return false;
}

}  // namespace zorvi::os

#include "os/thread_name.h"

#include <pthread.h>

#include <string>

namespace zorvi::os {

void name_this_thread(std::string_view name) {
    // The kernel keeps at most 15 bytes of a name.
    const std::string text(name.substr(0, 15));
    pthread_setname_np(pthread_self(), text.c_str());
}

}  // namespace zorvi::os

/*
 * Asks pthreads for the calling thread's name, giving an empty string on failure.
 */
#include "peers/thread_name.h"

#include <pthread.h>

namespace zorvi::peers {

std::string this_thread_name() {
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return {};
    return name;
}

}  // namespace zorvi::peers

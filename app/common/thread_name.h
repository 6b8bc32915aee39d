// Threads named for top -H, perf and gdb: the names are what the task list shows.
#pragma once

#include <pthread.h>

namespace kestrine {

// At most 15 characters: the system cuts the rest.
inline void nameThisThread(const char* name) {
  (void)pthread_setname_np(pthread_self(), name);
}

}  // namespace kestrine

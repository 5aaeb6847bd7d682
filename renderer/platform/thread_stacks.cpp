#include "renderer/platform/thread_stacks.h"

#include <pthread.h>

void SetThreadStacks() {
#if defined(__GLIBC__)
    // Threads started without attributes of their own (std::thread's) take
    // the process's default ones.
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0)
        return;
    if (pthread_attr_setstacksize(&attributes, ThreadStackBytes) == 0)
        pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
#endif
}

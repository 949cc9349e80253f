#include "platform/Thread.h"

#include <pthread.h>
#include <unistd.h>

namespace kmr::platform {

int CurrentThreadId() {
    return gettid();
}

void NameCurrentThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

}  // namespace kmr::platform

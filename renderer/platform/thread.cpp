/*
 * Runs one routine on a std::thread that writes its result into this object, so the destructor
 * joins first.
 */
#include "renderer/platform/thread.h"

TWorkerThread::~TWorkerThread() {
    if (thread.joinable())
        thread.join();
}

void TWorkerThread::Start(int (*routine)(void *), void *parameter) {
    thread = std::thread([this, routine, parameter] { result = routine(parameter); });
}

int TWorkerThread::Join() {
    if (thread.joinable())
        thread.join();
    return result;
}

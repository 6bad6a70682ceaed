/*
 * Pads strings with trailing spaces and runs a callable on a joined pthread whose stack size the
 * caller picks.
 */
#include "Tools.h"

#include <pthread.h>

namespace kvo {

std::string padRight(std::string str, std::size_t totalLen) {
    if (str.size() < totalLen) {
        str.append(totalLen - str.size(), ' ');
    }
    return str;
}

namespace {

void* runWork(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

bool runWithStack(std::size_t stackBytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_t thread;
    // A stack size the system rejects stops the chain before pthread_create, so nothing runs.
    const bool started = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                         pthread_create(&thread, &attributes, runWork,
                                        const_cast<std::function<void()>*>(&work)) ==
                             0;  // NOLINT: pthread takes void*
    pthread_attr_destroy(&attributes);
    if (started) {
        // The thread works through a pointer to the caller's `work`, so that object must outlive
        // it.
        pthread_join(thread, nullptr);
    }
    return started;
}

}  // namespace kvo

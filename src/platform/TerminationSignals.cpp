/*
 * Blocks SIGTERM and SIGINT in the calling thread and starts one detached thread that takes them
 * with sigwait and passes each to the handler, so later threads, inheriting the mask, are never
 * interrupted by them.
 */
#include "platform/TerminationSignals.h"

#include <signal.h>

#include <thread>

#include "platform/Log.h"

namespace orva {

void installTerminationHandler(std::function<void(int signal)> handler) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
        platformLog("Could not take over SIGTERM and SIGINT (error %d)", error);
        return;
    }
    // The thread waits for the whole life of the process.
    std::thread([set, handler = std::move(handler)] {
        while (true) {
            int signal = 0;
            // A failed wait just waits again.
            if (sigwait(&set, &signal) != 0) continue;
            try {
                handler(signal);
            } catch (...) {
                platformLog("Handler of signal %d failed", signal);
            }
        }
    }).detach();
}

} // namespace orva

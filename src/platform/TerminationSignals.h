#pragma once
// SIGTERM and SIGINT as ordinary events: they are blocked in every thread and
// taken by one waiting thread, which hands them to the program's handler, so
// the program ends in its own order instead of in the middle of a copy.
#include <functional>

namespace orva {

// Call first thing in main, before any other thread exists (threads inherit the
// blocked set). The handler runs on the waiting thread, once per signal received.
void installTerminationHandler(std::function<void(int signal)> handler);

} // namespace orva

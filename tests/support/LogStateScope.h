#pragma once
// A fresh process-wide log state for one test: local time is UTC, standard error
// is kept aside and given back, and the log state and the shared clock are reset
// afterwards, whatever the test redirected meanwhile.
#include <unistd.h>

#include <cstdio>

#include "platform/Clock.h"
#include "support/TimeZone.h"
#include "tarven/TARVEN_Log.h"

namespace orva::test {

class LogStateScope {
public:
    LogStateScope() {
        std::fflush(stderr);
        savedStderr_ = ::dup(STDERR_FILENO);
        TARVEN_Log::resetForTesting();
    }
    ~LogStateScope() {
        TARVEN_Log::resetForTesting();
        std::fflush(stderr);
        ::dup2(savedStderr_, STDERR_FILENO);
        ::close(savedStderr_);
        Clock::setShared(nullptr);
    }
    LogStateScope(const LogStateScope&) = delete;
    LogStateScope& operator=(const LogStateScope&) = delete;

private:
    EnvironmentScope utc_{"TZ", "UTC"};
    int savedStderr_ = -1;
};

} // namespace orva::test

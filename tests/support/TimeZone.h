#pragma once
// Runs a test in a fixed time zone (and locale) and puts the old ones back after.
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace orva::test {

class EnvironmentScope {
public:
    EnvironmentScope(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
        ::tzset();
    }
    ~EnvironmentScope() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
        ::tzset();
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The instant of a local wall-clock time in the current TZ (plus hundredths of a second).
inline TimePoint localTime(int year, int month, int day, int hour, int minute, int second, int hundredths = 0) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts)) + std::chrono::milliseconds(hundredths * 10);
}

} // namespace orva::test

#pragma once
// The platform log: one line "date time program[pid:tid] message" on standard
// error, the station's main diagnostic output.
#include <string>

namespace orva {

void platformLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void platformLogLine(const std::string& message);

} // namespace orva

// The parser logs every comment and refusal; under the fuzzer that is only noise.
#include "platform/Log.h"

namespace orva {

void platformLog(const char*, ...) {}
void platformLogLine(const std::string&) {}

} // namespace orva

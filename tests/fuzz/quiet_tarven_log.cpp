// The EXIF reader logs every step through the levelled log; under the fuzzer that
// is only noise, and the log's file and notification machinery is not needed.
#include "tarven/TARVEN_Log.h"

namespace orva {

void TARVEN_Log::debug(const std::string&) {}
void TARVEN_Log::logData(const Data&) {}

} // namespace orva

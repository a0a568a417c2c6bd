/*
 * A beep is only a posted notification; any sound comes from its observers.
 */
#include "support/SystemBeep.h"

#include "app/NotificationNames.h"
#include "platform/NotificationCenter.h"

namespace orva {

void systemBeep() { NotificationCenter::defaultCenter().post(notes::SystemBeep); }

} // namespace orva

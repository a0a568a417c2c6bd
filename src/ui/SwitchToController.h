#pragma once
// "Switch to controller": bring forward the application that last asked this
// station to start polling (its prefSenderAppInfo). Linux has no portable call
// to raise another program's window, so a controller that runs is asked to come
// forward itself with the distributed notification "SwitchOrvaToFront" (object:
// its bundle identifier); one that does not run is started from its stored path.
#include <string>

namespace orva {

class DistributedNotificationCenter;

enum class SwitchOutcome { AskedToComeForward, Launched, NothingToSwitchTo };

SwitchOutcome switchToController();
SwitchOutcome switchToController(DistributedNotificationCenter& center);

} // namespace orva

#pragma once
// What tells the application delegate apart from any other sender: a poll sent
// by the delegate itself starts a processing pass at once. The delegate derives
// from this class in place of Object.
#include "platform/Value.h"

namespace orva {

class ApplicationDelegateMarker : public Object {};

} // namespace orva

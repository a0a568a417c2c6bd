#pragma once
// Desktop notifications (org.freedesktop.Notifications on the session bus), so an
// alert reaches an operator who has no page open. Sent on a thread of its own with
// a short time-out: a missing or hung notification service never holds the caller.
#include <string>

namespace orva {

void sendDesktopNotification(const std::string& summary, const std::string& body);

} // namespace orva

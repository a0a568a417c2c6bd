#pragma once
// The alert beep: there is no speaker to drive, so the beep is a notification
// that the open preference pages turn into a sound.
namespace orva {

// Posts notes::SystemBeep on the local centre, on the calling thread.
void systemBeep();

} // namespace orva

#pragma once
// The two hand-offs of a processed photo to other software: the slideshow
// notice on the distributed centre and the print job through the print script.
#include <memory>
#include <string>

#include "support/ScriptRunner.h"

namespace orva {

class DistributedNotificationCenter;
class RunLoop;

// Prints the file through "printToCups.sh" (waits for the script, at most the
// time limit of the preferences: a stuck print must not stop the pass). A path
// that is empty, missing or a folder beeps and logs instead.
void printToCups(const std::string& path);
void printToCups(const std::string& path, const ScriptSearchPlaces& places,
                 const std::shared_ptr<Clock>& clock = Clock::shared());

// Whether the do-not-print text (trimmed; empty means no filter) occurs in the
// file name, without regard to case.
[[nodiscard]] bool isExcludedFromPrinting(const std::string& fileName, const std::string& doNotPrintText);

// Tells the slideshow application of the file in the hot folder: posts
// "OrvaSlideShowNotification" (object "testdictionary", "newitem" = the path,
// "senderApp" = "Orva-VurAdovid.app") from the main thread and waits until it is
// posted. False when it could not be sent (no bus).
bool postSlideShowNotification(const std::string& hotFolderPath);
bool postSlideShowNotification(const std::string& hotFolderPath, DistributedNotificationCenter& center,
                               const std::shared_ptr<RunLoop>& mainLoop);

} // namespace orva

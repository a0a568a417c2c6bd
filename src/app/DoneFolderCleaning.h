#pragma once
// Housekeeping of the Done folder, where processed originals pile up: old photos,
// videos and sidecar files, every hidden file, and old folders that are empty.
#include <memory>
#include <string>

#include "platform/Clock.h"

namespace orva {

// Three find requests on the folder, each logged: files *.mov *.mp4 *.jpg *.jpeg
// *.xml *.plist (any case) born 7 days ago or earlier; hidden files (".*"); then
// folders born 7 days ago or earlier, of which only empty ones go. They run one
// after the other, so a day folder emptied by the first is gone after the third.
void removeOldFilesFromDoneFolder(const std::string& doneFolder, const std::shared_ptr<Clock>& clock);

} // namespace orva

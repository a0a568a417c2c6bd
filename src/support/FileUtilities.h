#pragma once
// Small file utilities of the pipeline: shared folders created open to everyone
// (the station's folders are shared by several accounts and programs), permission
// bits changed in place, and items moved to the user's Trash.
#include <sys/types.h>

#include <string>

#include "platform/Clock.h"

namespace orva {

// YES when the folder exists afterwards. An existing folder is opened to 0777;
// missing folders (with their parents) are created with 0777.
bool createDirectoryIfMissing(const std::string& path);

// Replaces the nine permission bits of the file's mode by those of `mode`; the file
// type, set-user-ID, set-group-ID and sticky bits stay as they are.
bool setPermission(const std::string& path, mode_t mode);
bool setPermissionInC(const char* path, mode_t mode);

// Moves the item into the user's Trash; a name already there gets the time appended.
void moveFileToUserTrash(const std::string& path, const Clock& clock = *Clock::shared());

} // namespace orva

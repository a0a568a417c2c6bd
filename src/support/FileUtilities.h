#pragma once
// Small file utilities of the pipeline: folders created on demand, permission
// bits changed in place (never through a symbolic link), and items moved to the
// user's Trash.
#include <sys/types.h>

#include <string>

#include "platform/Clock.h"

namespace orva {

// YES when the folder exists afterwards. Missing folders (with their parents) are
// created with the user's umask, at most 0755; an existing folder keeps its mode.
// A symbolic link (or a file) at the path itself is refused.
bool createDirectoryIfMissing(const std::string& path);

// Replaces the nine permission bits of the file's mode by those of `mode`; the file
// type, set-user-ID, set-group-ID and sticky bits stay as they are. A symbolic
// link is refused, never followed.
bool setPermission(const std::string& path, mode_t mode);
bool setPermissionInC(const char* path, mode_t mode);

// Moves the item into the user's Trash; a name already there gets the time appended.
void moveFileToUserTrash(const std::string& path, const Clock& clock = *Clock::shared());

} // namespace orva

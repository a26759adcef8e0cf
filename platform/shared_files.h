// Files in directories that other users may share (the node directory): never opened through a
// symbolic link. A file written whole is made under a fresh name in its directory, with O_EXCL,
// and renamed over the old one, so that whatever stood at its name, a planted link too, is
// replaced and never written through.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Creates an empty file at path as above and opens it for writing. Descriptor, or -1 (errno set).
int createReplacing(const char* path, mode_t mode);

// Writes data as the whole file at path, as above: readers see the old file or the new one,
// never a part. False when it could not be written (the old file is left as it was).
bool replaceFile(const char* path, const void* data, size_t size, mode_t mode);

// True when users other than the owner may write the directory and it is not sticky: anyone of
// them could put a link in place of a file there.
bool directoryOpenToOthers(const char* dir);

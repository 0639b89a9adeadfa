// The small file steps that every crash-safe writer of the agent and the
// library takes: writing a whole buffer and syncing the folder that holds a
// renamed file.
#pragma once

#include <cstddef>
#include <string>

#include "common/CommonApi.h"

// Writes all count bytes, resuming after interrupted or short writes. False
// on the first failing write (errno tells why).
KVX_COMMON_PRIVATE bool writeAll(int fd, const char *bytes, size_t count);

// The folder part of path: "." for a bare name, "/" for a name at the root.
KVX_COMMON_PRIVATE std::string folderOf(const std::string &path);

// Syncs the folder itself, so that a rename into it survives a crash; a
// folder that cannot be opened is passed over.
KVX_COMMON_PRIVATE void syncFolder(const std::string &folder);

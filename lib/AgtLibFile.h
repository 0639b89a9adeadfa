// Crash-safe file replacement: the new content goes to a temporary file in
// the same folder, is synced and renamed over the old file, so a reader or a
// crash sees the old file or the new one, never a part.
#pragma once

#include <sys/types.h>

#include <string>

// The temporary paths come from tempPathBeside (common/FileIo.h).
// Writes content to a temporary file created with mode, syncs it and renames
// it over path. False (temporary file removed, path untouched) on failure.
bool writeFileAtomically(const std::string &path, const std::string &content, mode_t mode);
// Syncs a finished temporary file and renames it over path (then syncs the
// folder). False (temporary file removed) on failure.
bool commitTempFile(const std::string &temp, const std::string &path);
// Reads a whole file; false when it cannot be opened or read, errno then
// telling why: ENOENT alone means there is no such file.
bool readWholeFile(const std::string &path, std::string &content);

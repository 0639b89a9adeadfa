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
// Reads a whole file (readFileContent, common/FileIo.h); false when it cannot
// be opened or read, content then untouched. errno is ENOENT only when the
// file does not exist: any other false is a failed read, never "no file".
bool readWholeFile(const std::string &path, std::string &content);

// Helpers for code inside the platform layer that keeps files below the
// state root: private folders and files whose modes do not depend on the
// process umask, errno translation, and the hooks run when the root changes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/types.h"

namespace plat {

// Absolute path of `relative` below the state root, with its parent folders
// created (0700). 0 on success, else an error number.
uint32_t rootFile(const std::string &relative, std::string &out);

// Creates a folder and every missing parent with mode 0700 exactly.
uint32_t makePrivateDirs(const std::string &path);

// Opens a file with the given flags plus O_CLOEXEC; a file created by the
// call gets mode 0600 exactly. -1 with errno set on failure.
int openPrivateFile(const std::string &path, int flags);

// Writes the whole buffer, retrying short writes and EINTR. false with errno.
bool writeAll(int fd, const void *data, size_t size);

// The whole content of a file (readFileContent, common/FileIo.h); false when
// it cannot be opened or read, errno then ENOENT only for a missing file.
bool readWholeFile(const std::string &path, std::string &out);

// Win32 error number for an errno value.
uint32_t errorFromErrno(int err);

// Registers a function that plat_root_reset calls, for modules that cache
// state read from below the root. Registered functions are never removed.
void onRootReset(std::function<void()> hook);

// Re-reads KVX_TIME_SCALE on next use (time.cpp).
void resetTimeScale();

} // namespace plat

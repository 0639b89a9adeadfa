// The small file steps that every crash-safe writer of the agent and the
// library takes: writing a whole buffer and syncing the folder that holds a
// renamed file; and the one way every layer reads a whole file it keeps.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/CommonApi.h"

// Writes all count bytes, resuming after interrupted or short writes. False
// on the first failing write (errno tells why).
KVX_COMMON_PRIVATE bool writeAll(int fd, const char *bytes, size_t count);

// The folder part of path: "." for a bare name, "/" for a name at the root.
KVX_COMMON_PRIVATE std::string folderOf(const std::string &path);

// Syncs the folder itself, so that a rename into it survives a crash; a
// folder that cannot be opened is passed over.
KVX_COMMON_PRIVATE void syncFolder(const std::string &folder);

// A fresh temporary path beside path (same folder, unique in this process):
// path, ".tmp.", the process id, ".", a count. The library's writers name
// their temporary files so.
KVX_COMMON_PRIVATE std::string tempPathBeside(const std::string &path);

// Deletes the temporary files named as tempPathBeside(path) names them,
// which writers left when their process ended before the rename; those of
// process `keep` stay (0: none stay). Nothing else is touched. Returns the
// names deleted.
KVX_COMMON_PRIVATE std::vector<std::string> removeTempsBeside(const std::string &path, pid_t keep = 0);

// Opens a regular file for reading (close-on-exec), its status in st. -1,
// errno set, when the open fails or the path names anything but a regular
// file (EISDIR for a folder, EINVAL for a FIFO, socket or device): the open
// never waits, as that of a FIFO without a writer would. Every reader of a
// file the agent or the library keeps opens it so.
KVX_COMMON_PRIVATE int openRegularFile(const std::string &path, struct stat &st);

// How reading a whole file ended. Only Absent ("no such file": the file or a
// folder on its path does not exist) means there is no file. Failed is any
// other failure of the open or of a read, a path that names no regular file
// and a read that stops before the end included: the caller fails what it
// was doing, and never takes it for an empty or missing file (nor replaces,
// removes or caches the file as such).
enum class ReadOutcome { Done, Absent, Failed };

// The whole content of path. content changes only on Done; errno tells the
// reason on Absent (ENOENT) and Failed (EIO for a read that stopped early,
// EISDIR or EINVAL for a path that names no regular file, EFBIG for a file
// longer than maxBytes). A file longer than maxBytes is not read: its size at
// the open refuses it, and a file that grows past it while read is refused
// there, so no more than maxBytes and one buffer are ever held.
KVX_COMMON_PRIVATE ReadOutcome readFileContent(const std::string &path, std::string &content,
                                               size_t maxBytes = SIZE_MAX);

// As readFileContent, but a pipe or FIFO is read too, to its end, and at most
// limit bytes are taken: a longer content fails with EFBIG. Only for a file
// read once at start-up and named by whoever starts the program (such as
// "-c <(...)"), never under a lock other work waits for: the reader of a
// FIFO waits for its writer.
KVX_COMMON_PRIVATE ReadOutcome readFileOrPipe(const std::string &path, std::string &content, size_t limit);

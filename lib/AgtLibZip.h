// The zip archive writer of the support saves (logger AgtLibZip).
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

// minizip's own statuses, as the writer returns them.
constexpr int ZIP_RESULT_ERRNO = -1;
constexpr int ZIP_RESULT_PARAMERROR = -102;
constexpr int ZIP_RESULT_BADZIPFILE = -103;
constexpr int ZIP_RESULT_INTERNALERROR = -104;

// Writes list[1..] into a new archive at list[0]: each member deflated at
// level 9 under its relative '/' name, stamped with its file's time. The
// archive is written to a temporary file beside it and renamed over it only
// when complete, so a failed run leaves the previous archive whole. 0, or the
// status of the failure (a member that cannot be opened is skipped).
int zipFiles(std::vector<std::string> list);

// The file's last-write time as a DOS date (high half) and time (low half),
// local time: 1 when found, 0 otherwise (value untouched). The broken-down
// date record tmzip is left untouched: the entry carries the DOS value.
int filetime(const char *path, tm_zip *tmzip, uint32_t *dosDateTime);

// Deletes the temporary files that writers of archive left beside it; with
// keepOwn, those of this process stay.
void removeZipTemps(const std::string &archive, bool keepOwn);

// The name a collected path is stored under: '/' separators, no leading "./",
// no "." or ".." parts. Empty when nothing is left.
std::string zipMemberName(const std::string &path);

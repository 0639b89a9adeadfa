// Support saves: the archive collected on request and the one collected after
// an IOC heartbeat failure, and the file lister both use (logger AgtLibInit).
#pragma once

#include <string>
#include <vector>

#include "AgtLibLog.h"

// Collects a support save into the archive at path (created or replaced
// whole). 0, or -5 when the archive could not be written.
extern "C" AGT_EXPORT int create_support_save_file(const char *path);

// Collects "log/heartbeat_failure.zip" unless one younger than 300 seconds
// exists. 0 (written or skipped) or -5.
int create_ss_after_heartbeat_failure();

// Start-up: deletes the temporary archives that a crash left behind and lets
// heartbeat saves run again after a stop.
void clearStaleSupportSaveArchives();

// Stop: a running heartbeat save collects nothing more; its script is ended
// with every process it started, and its temporary archive is deleted.
void endHeartbeatSupportSave();

// Appends to list the regular files of the one folder whose names match the
// pattern (Windows wildcard rules: '*' and '?', case-insensitive).
void listFilesInFolder(const char *folder, const char *pattern, std::vector<std::string> &list);

// Crash-safe replacement of a small file: the new content goes to a fresh
// temporary file beside it (with the given mode), is synced, and is renamed
// over the old file, so a reader or a crash sees the whole old file or the whole new
// one, never a mix or nothing.
#pragma once

#include <string>
#include <sys/stat.h>

// True on success; otherwise the old file is untouched, the temporary file
// is gone and `error` holds the system's reason. `written`, when given,
// receives the status of the file this call wrote, taken from its own
// descriptor, never from the path, which another process may already have
// replaced again: the status after the sync, with the change time the
// rename gives it. Should the file itself be changed (its size, times or
// mode) between the rename and that look, the status is the one from
// before the rename, which the file then no longer has.
bool replaceFileAtomically(const std::string &path, const std::string &content, std::string &error,
                           unsigned mode = 0600, struct stat *written = nullptr);

// Tests only: called with the path right after each rename into place.
extern void (*afterReplaceRenameForTests)(const std::string &path);

// The permission bits of an existing file, or `fallback` when there is none:
// a replacement that must keep the mode the administrator gave the file.
unsigned currentFileMode(const std::string &path, unsigned fallback);

// Deletes the temporary files a replacement of `path` left behind when the
// process was killed before its rename (they may hold old secrets). Only for
// start-up, when no replacement of that file can be under way.
void removeStaleTemporaries(const std::string &path);

// What an upload is stored under until it is whole: kUploadPrefix, the
// file's name, "." and six letters or digits, beside the file it becomes.
constexpr const char kUploadPrefix[] = ".upload-";

// Deletes the unfinished uploads in `folder` a killed run left behind; only
// for start-up, before any upload can be under way.
void removeStaleUploads(const std::string &folder);

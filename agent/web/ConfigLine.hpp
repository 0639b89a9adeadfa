// The line rules shared by "orvex.conf" and the MIME types file.
#pragma once

#include <cstddef>
#include <string>

namespace web {

const size_t kConfigLineSize = 512;

// The whole file, read before any of it is used: 1 when read, 0 when there is
// no such file. Any other failure ends the program with the reason: a file
// read in part, or taken for a missing one, would run the server on settings
// the administrator never chose. With fromPipeToo a pipe or FIFO is read as
// well (the server configuration named on the command line, read once at
// start-up); files read again while serving stay regular files only.
int readConfigText(const char *path, std::string &text, bool fromPipeToo = false);

// Takes one physical line from text at `at` (at most 511 characters; the
// rest of a longer line is skipped) ended by LF, CR or CRLF, and cuts it at
// the first "#". 0 at the end of the text with nothing read.
int readConfigLine(const std::string &text, size_t &at, char line[kConfigLineSize]);

// Skips blanks, terminates the token that follows at a blank, CR or LF and
// returns it; *rest points after it. nullptr when no token is left.
char *nextToken(char *text, char **rest);

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace web

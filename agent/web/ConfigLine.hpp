// The line rules shared by "orvex.conf" and the MIME types file.
#pragma once

#include <cstdio>

namespace web {

const size_t kConfigLineSize = 512;

// Reads one physical line (at most 511 characters; the rest of a longer line
// is skipped) ended by LF, CR or CRLF, and cuts it at the first "#".
// 0 at the end of the file with nothing read.
int readConfigLine(FILE *file, char line[kConfigLineSize]);

// Skips blanks, terminates the token that follows at a blank, CR or LF and
// returns it; *rest points after it. nullptr when no token is left.
char *nextToken(char *text, char **rest);

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace web

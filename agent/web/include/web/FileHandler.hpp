// Static files below the files path, and the MIME table that types them.
#pragma once

#include "web/WebServer.hpp"

int defaultFileHandler(WebRequest *request);

// Process-wide map of file-name extensions to media types, filled at start-up
// and only read afterwards.
struct MimeTable {
    static void init();
    static int load(const char *path);
    static int add(const char *type, const char *extension);
    static const char *lookup(const char *extension);
    static const char *typeForName(const char *name);
    static const char *typeForFile(const char *path);
};

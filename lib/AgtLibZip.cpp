// The zip archive writer of the support saves, over minizip and zlib
// (logger AgtLibZip).
#include "AgtLibZip.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "AgtLibFile.h"
#include "AgtLibLog.h"
#include "common/FileIo.h"

AGT_MODULE_LOGGER("AgtLibZip");

namespace {

constexpr size_t kBufferSize = 16384;
constexpr int kLevel = 9;
constexpr int kMemLevel = 8;
// Members this large need the zip64 extension (sizes above 32 bits).
constexpr uint64_t kZip64From = 0xFFFFFFFFull;

// Log texts that carry a path are cut at 127 characters.
std::string cut(const std::string &text) { return text.substr(0, 127); }

std::string canonical(const std::string &path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// A member is added only when it is a regular file: a folder fails its
// read, a FIFO blocks it, and a symbolic link would pull in any file. The
// test is made on the file opened (without following a link, without
// blocking), so that nothing can be swapped in between.
enum class Opened { kFile, kMissing, kOther };

Opened openMember(const std::string &path, FILE **in, uint64_t &size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? Opened::kOther : Opened::kMissing;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Opened::kOther;
    }
    size = static_cast<uint64_t>(st.st_size);
    *in = ::fdopen(fd, "rb");
    if (*in == nullptr) {
        ::close(fd);
        return Opened::kMissing;
    }
    return Opened::kFile;
}

struct Archive {
    zipFile zf = nullptr;
    std::string temp;
};

// Adds one member; 0, or the status that stops the adding.
int addMember(zipFile zf, const std::string &path, std::vector<char> &buf) {
    uint64_t size = 0;
    FILE *in = nullptr;
    const std::string name = zipMemberName(path);
    const Opened opened = name.empty() ? Opened::kMissing : openMember(path, &in, size);
    if (opened == Opened::kOther) {
        AGT_DEBUG("%s is not a regular file; not added to the ZIP.", cut(path).c_str());
        return ZIP_OK;
    }
    if (opened == Opened::kMissing) {
        printf("error in opening %s for adding to zip\n", path.c_str());
        AGT_ERROR("Error in opening file, %s, for adding to the ZIP. Continue with other files.", cut(path).c_str());
        return ZIP_OK;
    }
    zip_fileinfo zi;
    memset(&zi, 0, sizeof zi);
    AGT_TRACE("Calling filetime method");
    uint32_t dos = 0;
    if (filetime(path.c_str(), &zi.tmz_date, &dos))
        zi.dosDate = dos;
    AGT_TRACE("Calling zipOpenNewFileInZip3 method");
    int err = zipOpenNewFileInZip3_64(zf, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, kLevel, 0,
                                      -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY, nullptr, 0,
                                      size >= kZip64From ? 1 : 0);
    while (err == ZIP_OK) {
        const size_t n = std::fread(buf.data(), 1, buf.size(), in);
        if (n < buf.size() && std::ferror(in)) {
            err = ZIP_ERRNO;
            AGT_ERROR("Error in reading the current file");
            break;
        }
        if (n > 0)
            err = zipWriteInFileInZip(zf, buf.data(), static_cast<unsigned>(n));
        if (n < buf.size())
            break; // end of file
    }
    if (err != ZIP_OK) {
        printf("error in adding file %s to zip\n", path.c_str());
        AGT_ERROR("Error in adding file %s to the ZIP", cut(path).c_str());
        zipCloseFileInZip(zf);
        std::fclose(in);
        return err;
    }
    err = zipCloseFileInZip(zf);
    if (err != ZIP_OK) {
        printf("error in closing %s in zipfile %d\n", path.c_str(), err);
        AGT_ERROR("Error in closing %s in ZIP file. Error code: %d", cut(path).c_str(), err);
    }
    std::fclose(in);
    return err;
}

} // namespace

void removeZipTemps(const std::string &archive, bool keepOwn) {
    for (const std::string &name : removeTempsBeside(archive, keepOwn ? ::getpid() : 0))
        AGT_INFO("%s/%s deleted (an unfinished archive).", cut(folderOf(archive)).c_str(), name.c_str());
}

std::string zipMemberName(const std::string &path) {
    std::string p = path;
    for (char &c : p)
        if (c == '\\')
            c = '/';
    std::stringstream parts(p);
    std::string part, name;
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == "." || part == "..")
            continue;
        name += (name.empty() ? "" : "/") + part;
    }
    return name;
}

int filetime(const char *path, tm_zip *tmzip, uint32_t *dosDateTime) {
    (void)tmzip;
    AGT_DEBUG("filetime BEGIN");
    struct stat st;
    if (path == nullptr || dosDateTime == nullptr || ::stat(path, &st) != 0) {
        AGT_DEBUG("filetime END");
        return 0;
    }
    struct tm t;
    time_t when = st.st_mtime;
    if (localtime_r(&when, &t) == nullptr) {
        AGT_DEBUG("filetime END");
        return 0;
    }
    // DOS dates begin in 1980 and keep seven bits of year.
    if (t.tm_year < 80) {
        t.tm_year = 80;
        t.tm_mon = 0;
        t.tm_mday = 1;
        t.tm_hour = t.tm_min = t.tm_sec = 0;
    } else if (t.tm_year > 80 + 127) {
        t.tm_year = 80 + 127;
    }
    const uint32_t date = static_cast<uint32_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    const uint32_t tod = static_cast<uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    *dosDateTime = (date << 16) | tod;
    AGT_DEBUG("filetime END");
    return 1;
}

int zipFiles(std::vector<std::string> list) {
    AGT_DEBUG("zipFiles BEGIN");
    if (list.size() < 2) {
        AGT_ERROR("No sufficient file names for Zipping");
        return ZIP_RESULT_PARAMERROR;
    }
    std::vector<char> buf;
    try {
        buf.resize(kBufferSize);
    } catch (const std::bad_alloc &) {
        AGT_ERROR("Error: ZIP Internal error.");
        AGT_DEBUG("zipFile END");
        return ZIP_RESULT_INTERNALERROR;
    }
    const std::string &archive = list[0];
    // A writer that died (a crash, a kill) left its temporary file here.
    removeZipTemps(archive, true);
    // Written beside the archive and renamed over it only when whole: a
    // failed run leaves the previous archive as it was.
    const std::string temp = tempPathBeside(archive);
    AGT_TRACE("Creating the ZIP file: %s", cut(archive).c_str());
    zipFile zf = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
    if (zf == nullptr) {
        printf("error in creating zip file %s\n", archive.c_str());
        AGT_ERROR("Error in creating ZIP file: %s", cut(archive).c_str());
        AGT_DEBUG("zipFile END");
        return ZIP_RESULT_BADZIPFILE;
    }
    ::chmod(temp.c_str(), 0600);
    // The archive itself (or its temporary file) may sit in a folder being
    // collected; it is never one of its own members.
    const std::string selfCanon = canonical(archive), tempCanon = canonical(temp);
    AGT_TRACE("Adding each file into the ZIP file created");
    int status = ZIP_OK;
    for (size_t i = 1; i < list.size() && status == ZIP_OK; ++i) {
        const std::string c = canonical(list[i]);
        if (!c.empty() && (c == selfCanon || c == tempCanon))
            continue;
        status = addMember(zf, list[i], buf);
    }
    AGT_TRACE("Clsoing ZIP file %s", cut(archive).c_str());
    const int closed = zipClose(zf, nullptr);
    if (closed != ZIP_OK) {
        printf("error in closing zip file%s\n", archive.c_str());
        AGT_ERROR("Error in clsoing ZIP file %s", cut(archive).c_str());
        // A central directory that was not written makes an unreadable archive.
        if (status == ZIP_OK)
            status = closed;
    }
    if (status == ZIP_OK && !commitTempFile(temp, archive)) {
        AGT_ERROR("Error in creating ZIP file: %s", cut(archive).c_str());
        status = ZIP_RESULT_ERRNO;
    } else if (status != ZIP_OK) {
        ::unlink(temp.c_str());
    }
    AGT_DEBUG("zipFile END");
    return status;
}

/*
 * Formats messages for the log file and the console, turns status values into text, and gathers
 * summary lines in memory. write() and addToSummary() share vformat(). write() passes its text
 * through writeFileOnly(), which the constructor, the destructor and the time stamp call directly,
 * so their lines stay off the console. When the file did not open, writeFileOnly() does nothing
 * and the console copy goes on.
 */
#include "InstallLog.h"

#include <cstdarg>
#include <ctime>
#include <sys/time.h>
#include <vector>

#include "platform/types.h"

namespace kvxinst {

namespace {

// Two passes: the first measures, the second fills. The first works on a copy because vsnprintf
// uses up its va_list. A format error and an empty result both come back as an empty string.
std::string vformat(const char *format, va_list args) {
    va_list sizing;
    va_copy(sizing, args);
    int n = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (n <= 0)
        return std::string();
    // One char more for the terminating zero, which the returned string leaves out: "abc" gives n
    // = 3 and a buffer of 4.
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    return std::string(buf.data(), static_cast<size_t>(n));
}

struct FixedText {
    HRESULT status;
    const char *text;
};

// Exact matches, searched before the facility fallback in statusText(); without its row 0x8004A024
// would end as the general text of facility 4.
const FixedText kFixedTexts[] = {
    {0, "Success"},
    {0x8004A024, "Error: Another application currently owns the lock on network configuration."},
    {0x8004A025, "Error: The system needs to be rebooted before installation."},
    {0x0004A020, "Info: A system reboot is required after installing the component."},
    {0x0004A023, "Info: The component is still required by other components and cannot be removed until those "
                 "components are removed."},
    {0x800F020B, "INFO: There aren't any live devnodes with the DeviceId contained in the INF. Make sure the adapter "
                 "is plugged in or refresh the device tree using DeviceManager. If you plan to plug-in the adapter "
                 "later (or) change the mode of varix adapter, consider pre-installing the software using "
                 "INSTALL_OP=PREINSTALL parameter."},
    {0x800F0211, "INFO: All devices found already have a better driver than what is contained in the specified inf "
                 "file. To force an install, use the FORCED_INSTALL=TRUE parameter."},
    {0x800F0302, "INFO: The package being tried to uninstall is not installed on the system."},
};

} // namespace

InstallLog::InstallLog(const std::string &path) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        status_ = E_FILE_CORRUPT;
        return;
    }
    writeFileOnly("[Corvane HBA driver installer]\n");
    writeTimeStamp();
    writeFileOnly("KVX: Begin\n");
}

InstallLog::~InstallLog() {
    if (!file_)
        return;
    // After a write error the closing lines are left out, so a log without "KVX: End" may be cut
    // short.
    if (!std::ferror(file_)) {
        writeTimeStamp();
        writeFileOnly("KVX: End\n");
    }
    std::fclose(file_);
}

void InstallLog::writeFileOnly(const std::string &text) {
    if (!file_)
        return;
    std::fwrite(text.data(), 1, text.size(), file_);
    // A run that dies half way still leaves what it did in the log.
    std::fflush(file_);
}

void InstallLog::writeTimeStamp() {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    struct tm t;
    ::localtime_r(&tv.tv_sec, &t);
    char line[64];
    // Only the milliseconds are padded, with spaces: two past seven minutes after nine and 45 ms
    // come out as "9:7:2  45".
    std::snprintf(line, sizeof line, "[%d/%d/%d %d:%d:%d %3d]\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    writeFileOnly(line);
}

void InstallLog::write(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    writeFileOnly(text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void InstallLog::addToSummary(const char *format, ...) {
    va_list args;
    va_start(args, format);
    summary_ += vformat(format, args);
    va_end(args);
    // The line end is added here, while callers of write() bring their own.
    summary_ += "\n";
}

void InstallLog::packageMessageSink(int event, uint32_t error, const char *text, void *context) {
    // The context must be the InstallLog itself; the cast cannot check it.
    auto *log = static_cast<InstallLog *>(context);
    if (error != 0)
        log->write("KVX: %u, Error = %u, %s\n", static_cast<unsigned>(event), error, text ? text : "");
    else
        log->write("KVX: %u, %s\n", static_cast<unsigned>(event), text ? text : "");
}

std::string InstallLog::statusText(HRESULT hr) {
    for (const FixedText &f : kFixedTexts)
        if (f.status == hr)
            return f.text;
    switch (facility(hr)) {
    case 4:
        return "Check INetCfg error";
    case 7: {
        // The low 16 bits are the Win32 code: 0x80070005 is looked up as 5.
        const char *text = plat_error_text(hr & 0xFFFF);
        return *text ? text : "Check win32 error";
    }
    case 15: {
        // SetupAPI codes are looked up whole, with their facility bits.
        const char *text = plat_error_text(hr);
        return *text ? text : "Check SetupAPI error";
    }
    default:
        return "Unknown error, see logs for details";
    }
}

} // namespace kvxinst

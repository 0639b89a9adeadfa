// The installer's one output channel for its own messages: every line goes
// to the log file and to the console. Also keeps the component status
// summary that the run prints at its end, and turns a status into its text.
#pragma once

#include <cstdio>
#include <string>

#include "InstallerStatus.h"

namespace kvxinst {

class InstallLog {
public:
    // Opens (and empties) the log file; status() is E_FILE_CORRUPT when it
    // cannot be opened, and the console copy of every line still goes out.
    explicit InstallLog(const std::string &path);
    // Writes the closing time stamp and "KVX: End".
    ~InstallLog();
    InstallLog(const InstallLog &) = delete;
    InstallLog &operator=(const InstallLog &) = delete;

    HRESULT status() const { return status_; }

    void write(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void addToSummary(const char *format, ...) __attribute__((format(printf, 2, 3)));
    const std::string &summary() const { return summary_; }

    // The driver package library's messages.
    static void packageMessageSink(int event, uint32_t error, const char *text, void *log);

    static std::string statusText(HRESULT hr);

private:
    void writeFileOnly(const std::string &text);
    void writeTimeStamp();

    std::FILE *file_ = nullptr;
    HRESULT status_ = S_OK;
    std::string summary_;
};

} // namespace kvxinst

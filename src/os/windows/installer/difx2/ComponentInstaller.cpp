/*
 * Writes the status of a driver operation to the log in hexadecimal and, when asked, adds it with
 * its explanation to the summary.
 */
#include "ComponentInstaller.h"

namespace kvxinst {

void logStatusLine(InstallLog &log, const char *kindName, const char *operation, HRESULT status, bool summary) {
    log.write("%s Driver %s Status : 0x%0X\n", kindName, operation, status);
    if (summary)
        log.addToSummary("*** %s Driver %s Status : 0x%0X\n%s\n", kindName, operation, status,
                         InstallLog::statusText(status).c_str());
}

} // namespace kvxinst

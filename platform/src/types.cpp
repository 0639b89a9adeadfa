/*
 * Keeps one last-error number for each thread and turns error numbers into fixed English texts.
 * The setter and getter share the thread's number, while the text lookup works only on its
 * argument, so a caller passes in the number it has read. The table is constant and needs no
 * locking.
 */
#include "platform/types.h"

namespace {

// Being thread-local, a failure recorded on one thread is never seen on another; the number must
// be read on the thread that made the failing call. A new thread starts at 0.
thread_local uint32_t t_lastError = 0;

struct ErrorText {
    uint32_t code;
    const char *text;
};

// Short texts in the words the system's callers expect for each number.
const ErrorText kErrorTexts[] = {
    {PLAT_ERROR_SUCCESS, "The operation completed successfully."},
    {PLAT_ERROR_INVALID_FUNCTION, "Incorrect function."},
    {PLAT_ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {PLAT_ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {PLAT_ERROR_ACCESS_DENIED, "Access is denied."},
    {PLAT_ERROR_INVALID_HANDLE, "The handle is invalid."},
    {PLAT_ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {PLAT_ERROR_INVALID_DATA, "The data is invalid."},
    {PLAT_ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {PLAT_ERROR_NOT_SUPPORTED, "The request is not supported."},
    {PLAT_ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {PLAT_ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {PLAT_ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {PLAT_ERROR_MORE_DATA, "More data is available."},
    {PLAT_ERROR_WAIT_TIMEOUT, "The wait operation timed out."},
    {PLAT_ERROR_NO_MORE_ITEMS, "No more data is available."},
    {PLAT_ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
    {PLAT_ERROR_OPERATION_ABORTED, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {PLAT_ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."},
    {PLAT_ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {PLAT_ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {PLAT_ERROR_SERVICE_EXISTS, "The specified service already exists."},
    {PLAT_ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
    {PLAT_ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
    {PLAT_ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    // Numbers the installation tools report.
    {10, "The environment is incorrect."},
    {80, "The file exists."},
    {1150, "The specified program requires a newer version of Windows."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1620, "This installation package could not be opened. Contact the application vendor to verify that this is a "
           "valid Windows Installer package."},
    {3010, "The requested operation is successful. Changes will not be effective until the system is rebooted."},
    {4317, "The operation identifier is not valid."},
};

} // namespace

extern "C" {

// Reading does not clear the number, so an old failure stays visible until the next set.
uint32_t plat_get_last_error(void) { return t_lastError; }

// Overwrites whatever was there. Code that wants to report an error should fetch the number before
// it makes further calls that may set their own.
void plat_set_last_error(uint32_t err) { t_lastError = err; }

// Searches the table from the top and stops at the first match, so a second row with the same code
// would never be reached. The result points to a string literal: it stays valid for the whole run
// and must not be freed or changed.
const char *plat_error_text(uint32_t err) {
    for (const ErrorText &e : kErrorTexts)
        if (e.code == err)
            return e.text;
    // An unknown number gives an empty text rather than null, so the result can go straight into a
    // "%s".
    return "";
}

} // extern "C"

// Status texts and the last-error cell.
#include <cstdio>
#include <cstring>

#include "kvxl_ioctl.h"
#include "platform/types.h"

extern "C" {

// Indexed by status code.
static const char *const kvx_status_msgs[] = {
#define KVX_STATUS_ROW(code, name, text) text,
#include "kvxl_status.def"
#undef KVX_STATUS_ROW
};
static_assert(sizeof kvx_status_msgs / sizeof kvx_status_msgs[0] == KVX_STATUS_MAX + 1,
              "one text per status code");

// The table is indexed by position, so every row must stand at its own code.
static constexpr bool kvx_status_rows_in_order() {
    constexpr uint32_t codes[] = {
#define KVX_STATUS_ROW(code, name, text) code,
#include "kvxl_status.def"
#undef KVX_STATUS_ROW
    };
    for (uint32_t i = 0; i < sizeof codes / sizeof codes[0]; ++i)
        if (codes[i] != i)
            return false;
    return true;
}
static_assert(kvx_status_rows_in_order(), "kvxl_status.def rows stand in code order without gaps");

const char *kvxl_status_text(kvx_status status) {
    if (status > KVX_STATUS_MAX)
        return "Unknown Failure";
    return kvx_status_msgs[status];
}

// One cell per thread: a failure on another thread must not overwrite the
// status a caller is about to read back.
static thread_local kvx_status kvxl_last_error;

void kvxl_set_last_error(kvx_status status) { kvxl_last_error = status; }

kvx_status kvxl_get_last_error(void) { return kvxl_last_error; }

void kvxl_print_os_error(void) {
    uint32_t err = plat_get_last_error();
    const char *text = plat_error_text(err);
    if (text == nullptr || *text == '\0')
        return;
    char msg[256];
    snprintf(msg, sizeof msg, "%s", text);
    printf("Error(%d): %s\n", (int)err, msg);
}

} // extern "C"

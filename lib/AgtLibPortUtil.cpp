// The shared steps of the port, target and statistics readers that log on
// their caller's logger.
#include "AgtLibPortUtil.h"

#include <cstdio>

#include "AgtLibLog.h"
#include "kvxl.h"

namespace agtport {

// Both steps here log on the logger passed in, so their lines appear under the calling module, and
// both return nonzero when they fail, which callers can hand on directly.
int handleNotFound(const log4cxx::LoggerPtr &logger, const char *function) {
    printf("Could not get KVXL HANDLE \n");
    AGT_LOG_TO(logger, log4cxx::Level::getTrace(), "Return error. Could not get KVXL HANDLE ");
    AGT_LOG_TO(logger, log4cxx::Level::getDebug(), "%s END", function);
    return 1;
}

// The two reads are not undone together: if the deleted-port read fails, the module rows and the
// throughput row are already in out although an error is returned.
int appendFcpimModuleStats(kvxl_s *h, const log4cxx::LoggerPtr &logger, Json::Value &out) {
    const log4cxx::LevelPtr error = log4cxx::Level::getError();
    uint8_t mod[KVX_ITNIM_IOSTATS_LEN] = {};
    const kvx_stats_desc_s *desc = nullptr;
    kvx_status st = kvxl_fcpim_get_modstats(h, &desc, mod);
    if (st != KVX_STATUS_OK) {
        AGT_LOG_TO(logger, error, "kvxl_fcpim_get_modstats is failed with code %d - %s", st, kvxl_status_text(st));
        return static_cast<int>(st);
    }
    statsToJson(desc, mod, 0, nullptr, out);
    // Needs the block and descriptor of the successful read above.
    const uint64_t total = kvxl_itnim_get_iothroughput(desc, mod);
    appendThroughput(total, out);
    AGT_LOG_TO(logger, log4cxx::Level::getTrace(), "After kvxl_itnim_get_iothroughput. retVal = %llu",
               static_cast<unsigned long long>(total));
    // Sized in 32-bit words, not bytes, unlike the module block above.
    uint32_t del[KVX_DEL_ITN_STATS_WORDS] = {};
    const kvx_stats_desc_s *delDesc = nullptr;
    st = kvxl_fcpim_get_del_itn_stats(h, &delDesc, del);
    if (st != KVX_STATUS_OK) {
        AGT_LOG_TO(logger, error, "kvxl_fcpim_get_del_itn_stats is failed with code %d - %s", st,
                   kvxl_status_text(st));
        return static_cast<int>(st);
    }
    statsToJson(delDesc, del, 0, nullptr, out);
    return AGT_SUCCESS;
}

} // namespace agtport

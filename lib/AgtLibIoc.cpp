// IOC statistics read and reset (logger AgtLibIoc).
#include <cstdio>
#include <cstring>

#include "AgtLibCache.h"
#include "AgtLibCommon.h"
#include "AgtLibIoc.h"
#include "AgtLibLog.h"
#include "AgtLibLower.h"
#include "AgtLibPortUtil.h"

// Reads or resets the driver counters of the adapter function behind a port, found by port WWN or,
// for the Ethernet read, by MAC. Each call looks up the cached handle first and stops there when
// none exists. A read then has the lower library fill a raw block and supply the descriptor by
// which statsToJson turns it into JSON; out is passed on only after the command has succeeded.
AGT_MODULE_LOGGER("AgtLibIoc");

int hba_getIocStatistics(const char *portWwn, Json::Value &out) {
    AGT_TRACE("hba_getIocStatistics BEGIN");
    kvxl_s *h = get_kvxl_handler_by_pwwn(portWwn);
    if (h == nullptr)
        return agtport::handleNotFound(agtModuleLogger, __func__);
    kvx_ioc_stats_s block;
    // Counters the command leaves unwritten read as 0 instead of stack contents.
    memset(&block, 0, sizeof block);
    const kvx_stats_desc_s *desc = nullptr;
    kvx_status st = kvxl_ioc_get_stats(h, &block, &desc);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_ioc_get_stats returns error - %d", (int)st);
        return static_cast<int>(st);
    }
    statsToJson(desc, &block, 0, nullptr, out);
    AGT_DEBUG("hba_getIocStatistics END");
    return 0;
}

int hba_resetStatisticsForIoc(const char *portWwn) {
    kvxl_s *h = get_kvxl_handler_by_pwwn(portWwn);
    if (h == nullptr)
        return PORT_NOT_FOUND;
    kvx_status st = kvxl_ioc_reset_stats(h);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_ioc_reset_stats returns error - %d", (int)st);
        return static_cast<int>(st);
    }
    return 0;
}

int cna_getEthIocStatistics(const char *mac, Json::Value &out) {
    kvxl_s *h = get_eth_kvxl_handler_by_mac(mac);
    if (h == nullptr) {
        // A null mac is replaced because %s needs a string.
        AGT_ERROR("Port with mac %s not found", mac ? mac : "(null)");
        return PORT_NOT_FOUND;
    }
    kvx_ioc_stats_s block;
    memset(&block, 0, sizeof block);
    const kvx_stats_desc_s *desc = nullptr;
    kvx_status st = kvxl_ioc_get_stats(h, &block, &desc);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_ioc_get_stats is failed with code %d - %s", (int)st, kvxl_status_text(st));
        return static_cast<int>(st);
    }
    statsToJson(desc, &block, 0, nullptr, out);
    return 0;
}

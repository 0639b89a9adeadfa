// Adapter setters, host information cache, global adapter summary and the
// flash upgrade export (logger AgtLibAdapter).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "AgtLibAdapter.h"
#include "AgtLibCommon.h"
#include "AgtLibLower.h"

AGT_MODULE_LOGGER("AgtLibAdapter");

namespace {

// An identifier of exactly 17 characters is a MAC text, any other a WWN
// text; at most a field's worth of it is used.
uint32_t adapterNumberOf(const char *identifier) {
    if (strlen(identifier) == MAC_TEXT_LEN) {
        char mac[MAC_TEXT_SIZE] = {};
        memcpy(mac, identifier, MAC_TEXT_LEN);
        return get_adapter_id_by_mac(mac);
    }
    char wwn[WWN_TEXT_SIZE] = {};
    // The zeroed buffer and the WWN_TEXT_LEN bound keep a longer identifier from spilling over; a
    // shorter one is padded with zeros.
    strncpy(wwn, identifier, WWN_TEXT_LEN);
    // Both lookups return the list position plus one, so the adapter at position 0 gets number 1
    // and 0 is left to mean that the cache has no such adapter.
    return get_adapter_id(wwn);
}

// Writes text into the caller's message buffer, cut to its size and
// terminated. A buffer of size 0 has no room even for the terminator.
void putMessage(char *msg, unsigned int msgSize, const std::string &text) {
    if (msg == nullptr || msgSize == 0)
        return;
    // The text is an argument and not the format, so a percent sign in it is copied as it stands.
    // With msgSize 8, at most 7 characters and the terminator are written.
    snprintf(msg, msgSize, "%s", text.c_str());
}

_hostInfo_s hostInfoCache;
// Stored with release after a fill and loaded with acquire, so a thread that reads true also sees
// the bytes written to hostInfoCache before that store.
std::atomic<bool> hostInfoCacheFilled{false};

} // namespace

// ---- setters ---------------------------------------------------------------

int hba_setAdapterAlias(const char *identifier, char *alias) {
    if (identifier == nullptr || alias == nullptr) {
        AGT_ERROR("Invalid %p/%p index/alias parameter", static_cast<const void *>(identifier),
                  static_cast<const void *>(alias));
        return INVALID_INPUT_ERROR;
    }
    // Must follow the null check, since adapterNumberOf measures the text with strlen.
    uint32_t num = adapterNumberOf(identifier);
    AGT_INFO("Adapter ID to set the alias: %d", (int)num);
    // Number 0 stops here, so no name command is sent for an adapter the cache does not know.
    if (num == 0) {
        AGT_DEBUG("get_adapter_id returned 0. hba_setAdapterAlias END");
        return ADAPTER_NOT_FOUND;
    }
    // The alias command reports only through the calling thread's last-error
    // cell; clearing it first makes a stale value of an earlier call on this
    // thread impossible to mistake for this call's outcome.
    kvxl_set_last_error(KVX_STATUS_OK);
    kvxl_adapter_set_name(num, alias);
    kvx_status st = kvxl_get_last_error();
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("kvxl_adapter_set_name is failed with code %d - %s", (int)st, kvxl_status_text(st));
        return static_cast<int>(st);
    }
    return 0;
}

// statusText is written only when the enable or disable command itself fails. A null identifier or
// an unknown adapter is told by the return code alone, and statusText keeps what the caller put
// there.
int hba_setAdapterState(const char *identifier, bool enable, std::string &statusText) {
    AGT_DEBUG("hba_setAdapterState BEGIN");
    if (identifier == nullptr)
        return INVALID_INPUT_ERROR;
    uint32_t num = adapterNumberOf(identifier);
    if (enable)
        AGT_INFO("Adapter to be enabled: %d", (int)num);
    else
        AGT_INFO("Adapter to be disabled: %d", (int)num);
    if (num == 0) {
        AGT_DEBUG("get_adapter_id returned 0. hba_setAdapterState END");
        return ADAPTER_NOT_FOUND;
    }
    kvx_status st = enable ? kvxl_adapter_enable(num) : kvxl_adapter_disable(num);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR(enable ? "kvxl_adapter_enable is failed with code %d - %s"
                         : "kvxl_adapter_disable is failed with code %d - %s",
                  (int)st, kvxl_status_text(st));
        statusText = kvxl_status_text(st);
        // The library status doubles as the return code, next to the function's own
        // INVALID_INPUT_ERROR and ADAPTER_NOT_FOUND.
        return static_cast<int>(st);
    }
    AGT_DEBUG("hba_setAdapterState END");
    return 0;
}

// Takes a WWN text only. Unlike the alias and state setters it does not look at the length, so a
// MAC text would be searched for among the WWNs and give number 0.
int hba_setFcTrunkingState(const char *adapterWwn, bool enable, std::string &statusText) {
    if (adapterWwn == nullptr)
        return INVALID_INPUT_ERROR;
    char wwn[WWN_TEXT_SIZE] = {};
    strncpy(wwn, adapterWwn, WWN_TEXT_LEN);
    // An unknown WWN gives adapter number 0, which the trunk commands refuse
    // with status 1: there is no separate not-found result here.
    uint32_t num = get_adapter_id(wwn);
    kvx_status st = enable ? kvxl_trunk_enable(num) : kvxl_trunk_disable(num);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("hba_setFcTrunkingState is failed with code %d - %s", (int)st, kvxl_status_text(st));
        statusText = kvxl_status_text(st);
        return static_cast<int>(st);
    }
    return 0;
}

int hba_getDynamicTrunkingStatistics(std::string, Json::Value &) { return 0; }
int hba_resetTrunkingStatistics(const char *) { return 0; }

// ---- host information --------------------------------------------------

void getSystemDetailsThread() {
    if (!hostInfoCacheFilled.load(std::memory_order_acquire)) {
        get_windows_sys_info(&hostInfoCache);
        // Set only after the gathering has returned: until then hba_getHostInfo starts from zeros
        // instead of copying a record that is still being filled.
        hostInfoCacheFilled.store(true, std::memory_order_release);
    }
}

void getSystemDetails() {
    AGT_DEBUG("getSystemDetails  BEGIN");
    // The cache is cleared whatever the flag; the flag keeps its value, so a
    // filled-and-cleared cache makes every copy gather on its caller's thread.
    memset(&hostInfoCache, 0, sizeof hostInfoCache);
    // Detached, so the caller does not wait for the gathering. The thread uses only objects with
    // static storage and nothing from this frame, which may be gone before it runs.
    std::thread(getSystemDetailsThread).detach();
    AGT_DEBUG("getSystemDetails  END");
}

int hba_getHostInfo(_hostInfo_s *info) {
    AGT_DEBUG("hba_getHostInfo BEGIN");
    if (info == nullptr) {
        AGT_ERROR("hostInfo_t parameter is invalid");
        return INVALID_INPUT_ERROR;
    }
    // Either branch overwrites the whole record, so nothing the caller left in it reaches the
    // gathering step below.
    if (hostInfoCacheFilled.load(std::memory_order_acquire))
        memcpy(info, &hostInfoCache, sizeof *info);
    else
        memset(info, 0, sizeof *info);
    AGT_DEBUG("hba_getHostInfo END");
    // Runs whether or not the cache was filled, and its result is the result of the call, so a
    // failure here reaches the caller even after a good copy.
    return get_windows_sys_info(info);
}

void resetHostInfoCache() {
    // The flag drops before the bytes are cleared, so a call that checks it from here on starts
    // from zeros and leaves the cache alone.
    hostInfoCacheFilled.store(false, std::memory_order_release);
    memset(&hostInfoCache, 0, sizeof hostInfoCache);
}

bool hostInfoCacheIsFilled() { return hostInfoCacheFilled.load(std::memory_order_acquire); }

// ---- global adapter information ----------------------------------------

int fill_global_adapter_info(_hbaGlobalInfo_s *info) {
    const size_t total = adapterList.size();
    // The record has room for 16 adapters of 4 ports; the agent reads only
    // as many as the counts say, so the counts must never exceed the room.
    const size_t count = total < GLOBAL_INFO_MAX_ADAPTERS ? total : GLOBAL_INFO_MAX_ADAPTERS;
    if (total > count)
        AGT_WARN("%u adapters are cached; the global information holds the first %d",
                 static_cast<unsigned>(total), GLOBAL_INFO_MAX_ADAPTERS);
    info->adapterCount = static_cast<uint32_t>(count);
    for (size_t i = 0; i < count; ++i) {
        const _pvtAdapterInfo_s &ad = adapterList[i];
        // The has-flags of this entry are read before they are set and are not cleared here, so
        // the caller must pass the adapters zeroed. A leftover portHasFc[j] of 1 would keep that
        // port's WWN from being written.
        _adapterSummary_s &s = info->adapters[i];
        s.adapterId = ad.adapterId;
        memcpy(s.adapterWwn, ad.adapterWwn, sizeof s.adapterWwn);
        memcpy(s.adapterMac, ad.adapterMac, sizeof s.adapterMac);
        // Taken from the cached adapter as a whole, while s.hasFcoe below is set only when an FCoE
        // function turns up among the ports copied here.
        s.isConverged = ad.hasFcoe;
        s.isMezzanine = ad.isMezzanine;
        size_t ports = ad.portList.size();
        if (ports > GLOBAL_INFO_MAX_PORTS) {
            AGT_WARN("Adapter %u has %u ports; the global information holds the first %d", ad.adapterId,
                     static_cast<unsigned>(ports), GLOBAL_INFO_MAX_PORTS);
            // Ports past the limit are dropped with their functions, so hasFc, hasEth and hasFcoe
            // describe only the ports the record holds.
            ports = GLOBAL_INFO_MAX_PORTS;
        }
        s.portCount = static_cast<uint32_t>(ports);
        for (size_t j = 0; j < ports; ++j) {
            // The first function of each type wins. For a port with two FC functions and one
            // Ethernet function, the first FC gives portWwn, the Ethernet one gives portEthMac,
            // and the second FC matches no branch and is passed over.
            for (const _pvtIocInfo_s &ioc : ad.portList[j].iocList) {
                if (ioc.iocType == IOC_TYPE_FC && !s.portHasFc[j]) {
                    memcpy(s.portWwn[j], ioc.portWwn, sizeof s.portWwn[j]);
                    s.portHasFc[j] = 1;
                    s.hasFc = 1;
                } else if (ioc.iocType == IOC_TYPE_ETH && !s.portHasEth[j]) {
                    memcpy(s.portEthMac[j], ioc.ethMac, sizeof s.portEthMac[j]);
                    s.portHasEth[j] = 1;
                    s.hasEth = 1;
                } else if (ioc.iocType == IOC_TYPE_FCOE && !s.portHasFcoe[j]) {
                    memcpy(s.portFcoeMac[j], ioc.fcoeMac, sizeof s.portFcoeMac[j]);
                    s.portHasFcoe[j] = 1;
                    s.hasFcoe = 1;
                }
            }
        }
    }
    return 0;
}

extern "C" AGT_EXPORT int hba_getGlobalInfo(_hbaGlobalInfo_s *info) {
    AGT_DEBUG("hba_getGlobalInfo BEGIN");
    if (info == nullptr) {
        AGT_ERROR("pInfo parameter is invalid");
        return INVALID_INPUT_ERROR;
    }
    // Host information comes first; if it fails, the call returns before adapterCount and the
    // adapter entries are written.
    int st = hba_getHostInfo(&info->hostInfo);
    if (st != 0) {
        AGT_ERROR("hba_getHostInfo method call failed");
        return st;
    }
    st = fill_global_adapter_info(info);
    AGT_DEBUG("hba_getGlobalInfo END");
    return st;
}

// ---- flash upgrade -----------------------------------------------------

extern "C" AGT_EXPORT int hba_flashUpgrade(char *adapterId, char *path, unsigned int length, int flag, char *msg,
                                          unsigned int msgSize) {
    AGT_DEBUG("hba_flashUpgrade BEGIN");
    if (adapterId == nullptr) {
        AGT_ERROR("Invalid adapter id for flash upgrade");
        return INVALID_INPUT_ERROR;
    }
    // The identifier is told apart by length as in adapterNumberOf, but the flash calls need a
    // function handle rather than an adapter number. The cache gives the handle of the first
    // function on the adapter's first port.
    kvxl_s *h = nullptr;
    if (strlen(adapterId) == MAC_TEXT_LEN) {
        char mac[MAC_TEXT_SIZE] = {};
        memcpy(mac, adapterId, MAC_TEXT_LEN);
        h = get_kvxl_handler_by_amac(mac);
    } else {
        char wwn[WWN_TEXT_SIZE] = {};
        strncpy(wwn, adapterId, WWN_TEXT_LEN);
        h = get_kvxl_handler_by_awwn(wwn);
    }
    // Null stands for an unknown adapter and also for a known one whose first port has no
    // function; both get the same code and text.
    if (h == nullptr) {
        std::string text = agt::format("Unable to find the Adapter %s", adapterId);
        AGT_ERROR("%s", text.c_str());
        putMessage(msg, msgSize, text);
        return ADAPTER_NOT_FOUND;
    }

    kvx_status st;
    if (flag == 0) {
        uint16_t mask = 0;
        uint32_t results[16] = {};
        // mask and results are handed to the update but not read afterwards; only the status goes
        // back. The caller's length plays no part on this path.
        st = kvxl_boot_fwupdate(h, path, 0, &mask, results);
    } else if (flag == 1) {
        st = kvxl_flash_update_part(h, 2 /* "fw" */, 0, path, 1, length);
    } else {
        // Reached only once the adapter is found, so a bad flag with an unknown adapter gives
        // ADAPTER_NOT_FOUND. Returning here leaves msg unwritten.
        AGT_ERROR("Invalid flag for flash upgrade");
        return INVALID_INPUT_ERROR;
    }
    // Written on success as well as on failure: the identifier as the caller gave it, then the
    // status text.
    putMessage(msg, msgSize, agt::format("%s ; %s ", adapterId, kvxl_status_text(st)));
    if (st != KVX_STATUS_OK)
        AGT_ERROR("kvxl_boot_fwupdate is failed for %s: %s. flag=%d", adapterId, kvxl_status_text(st), flag);
    AGT_DEBUG("hba_flashUpgrade END");
    return static_cast<int>(st);
}

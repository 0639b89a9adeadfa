// Lookups over the adapter cache (logger AgtLibInit, like the rest of the
// cache). The cache does not change after start-up, so no lock is taken.
#include <cstring>

#include "AgtLibCache.h"
#include "AgtLibCommon.h"
#include "AgtLibLog.h"

AGT_MODULE_LOGGER("AgtLibInit");

void clear_adapter_cache() {
    adapterList.clear();
    for (posMap_t *m : {&iocPosInIocListWwnMap, &iocPosInPortListWwnMap, &iocPosInAdapterListWwnMap,
                        &portPosInPortListWwnMap, &adapterPosInAdapterListWwnMap, &portPosInAdapterListWwnMap,
                        &iocPosInIocListMacMap, &iocPosInPortListMacMap, &iocPosInAdapterListMacMap,
                        &portPosInPortListMacMap, &adapterPosInAdapterListMacMap, &portPosInAdapterListMacMap})
        m->clear();
}

namespace {

// One map read: the position stored under text, or -1 (with the DEBUG line).
int find(const posMap_t &map, const char *mapName, const char *text, bool logMiss = true) {
    if (text != nullptr) {
        auto it = map.find(std::string(text));
        if (it != map.end())
            return it->second;
    }
    if (logMiss)
        AGT_DEBUG("%s has no entry for %s", mapName, text ? text : "(null)");
    return -1;
}

#define FIND(map, text) find(map, #map, text)

// Positions are written by start-up and always valid; the range checks only
// keep a lookup from ever indexing past the lists.
_pvtAdapterInfo_s *adapterAt(int a) {
    return a >= 0 && static_cast<size_t>(a) < adapterList.size() ? &adapterList[a] : nullptr;
}

_pvtPortInfo_s *portAt(int a, int p) {
    _pvtAdapterInfo_s *ad = adapterAt(a);
    return ad != nullptr && p >= 0 && static_cast<size_t>(p) < ad->portList.size() ? &ad->portList[p] : nullptr;
}

_pvtIocInfo_s *iocAt(int a, int p, int i) {
    _pvtPortInfo_s *port = portAt(a, p);
    return port != nullptr && i >= 0 && static_cast<size_t>(i) < port->iocList.size() ? &port->iocList[i] : nullptr;
}

// The function behind a port WWN: adapter, port, then function position.
_pvtIocInfo_s *iocByPwwn(const char *pwwn) {
    int a = FIND(portPosInAdapterListWwnMap, pwwn);
    if (a < 0)
        return nullptr;
    int p = FIND(portPosInPortListWwnMap, pwwn);
    if (p < 0)
        return nullptr;
    int i = FIND(iocPosInIocListWwnMap, pwwn);
    if (i < 0)
        return nullptr;
    return iocAt(a, p, i);
}

_pvtPortInfo_s *portByMac(const char *mac) {
    int a = FIND(portPosInAdapterListMacMap, mac);
    if (a < 0)
        return nullptr;
    int p = FIND(portPosInPortListMacMap, mac);
    if (p < 0)
        return nullptr;
    return portAt(a, p);
}

// The first function of the adapter's first port.
kvxl_s *firstHandle(int a) {
    _pvtAdapterInfo_s *ad = adapterAt(a);
    if (ad == nullptr || ad->portList.empty() || ad->portList[0].iocList.empty())
        return nullptr;
    return ad->portList[0].iocList[0].handle;
}

} // namespace

int get_port_index_by_pwwn(const char *pwwn) { return FIND(portPosInPortListWwnMap, pwwn); }

kvxl_s *get_kvxl_handler_by_pwwn(const char *pwwn) {
    _pvtIocInfo_s *ioc = iocByPwwn(pwwn);
    return ioc ? ioc->handle : nullptr;
}

kvxl_s *get_kvxl_handler_by_awwn(const char *wwn) {
    int a = FIND(adapterPosInAdapterListWwnMap, wwn);
    return a < 0 ? nullptr : firstHandle(a);
}

kvxl_s *get_kvxl_handler_by_amac(const char *mac) {
    int a = FIND(adapterPosInAdapterListMacMap, mac);
    return a < 0 ? nullptr : firstHandle(a);
}

kvxl_s *get_eth_kvxl_handler_by_mac(const char *mac) {
    int a = FIND(portPosInAdapterListMacMap, mac);
    if (a < 0)
        return nullptr;
    int p = FIND(portPosInPortListMacMap, mac);
    if (p < 0)
        return nullptr;
    int i = FIND(iocPosInIocListMacMap, mac);
    if (i < 0)
        return nullptr;
    _pvtIocInfo_s *ioc = iocAt(a, p, i);
    return ioc ? ioc->handle : nullptr;
}

kvxl_s *get_fc_kvxl_handler_by_mac(const char *mac) {
    _pvtPortInfo_s *port = portByMac(mac);
    if (port == nullptr)
        return nullptr;
    for (const _pvtIocInfo_s &ioc : port->iocList)
        if (ioc.iocType == IOC_TYPE_FC || ioc.iocType == IOC_TYPE_FCOE)
            return ioc.handle;
    return nullptr;
}

bool is_it_cna_port(const char *pwwn) {
    int a = FIND(portPosInAdapterListWwnMap, pwwn);
    if (a < 0)
        return false;
    int p = FIND(portPosInPortListWwnMap, pwwn);
    if (p < 0)
        return false;
    _pvtPortInfo_s *port = portAt(a, p);
    return port != nullptr && port->portMode == PORT_MODE_CNA;
}

bool is_it_mezz(const char *pwwn) {
    _pvtAdapterInfo_s *ad = adapterAt(FIND(portPosInAdapterListWwnMap, pwwn));
    return ad != nullptr && ad->isMezzanine != 0;
}

bool is_it_mezz_by_mac(const char *mac) {
    _pvtAdapterInfo_s *ad = adapterAt(FIND(portPosInAdapterListMacMap, mac));
    return ad != nullptr && ad->isMezzanine != 0;
}

void get_fcoe_mac_by_pwwn(const char *pwwn, char *fcoeMac) {
    if (fcoeMac == nullptr)
        return;
    memset(fcoeMac, 0, 8);
    _pvtIocInfo_s *ioc = iocByPwwn(pwwn);
    if (ioc != nullptr)
        memcpy(fcoeMac, ioc->fcoeMac, sizeof ioc->fcoeMac);
}

uint32_t get_adapter_id(const char *wwn) {
    int a = FIND(adapterPosInAdapterListWwnMap, wwn);
    return adapterAt(a) ? static_cast<uint32_t>(a) + 1 : 0;
}

uint32_t get_adapter_id_by_mac(const char *mac) {
    int a = FIND(adapterPosInAdapterListMacMap, mac);
    return adapterAt(a) ? static_cast<uint32_t>(a) + 1 : 0;
}

uint32_t get_adapter_id_by_pwwn(const char *pwwn) {
    int a = FIND(portPosInAdapterListWwnMap, pwwn);
    return adapterAt(a) ? static_cast<uint32_t>(a) + 1 : 0;
}

int get_adapter_mac_by_eth_mac(const char *mac, char *adapterMac) {
    _pvtAdapterInfo_s *ad = adapterAt(FIND(portPosInAdapterListMacMap, mac));
    if (ad == nullptr)
        return ADAPTER_NOT_FOUND;
    if (adapterMac != nullptr)
        memcpy(adapterMac, ad->adapterMac, sizeof ad->adapterMac);
    return 0;
}

int get_pvt_iocList_by_mac(const char *mac, std::vector<_pvtIocInfo_s> &iocs) {
    _pvtPortInfo_s *port = portByMac(mac);
    if (port == nullptr)
        return PORT_NOT_FOUND;
    iocs.insert(iocs.end(), port->iocList.begin(), port->iocList.end());
    return 0;
}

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

// A position map with the name its DEBUG line on a miss gives.
struct Lookup {
    const posMap_t &map;
    const char *name;
};
#define LOOKUP(map) Lookup{map, #map}

// The maps that lead from one kind of key (port WWN or MAC) to its adapter,
// port and function positions.
struct KeyMaps {
    Lookup adapter, port, ioc;
};
const KeyMaps kByWwn = {LOOKUP(portPosInAdapterListWwnMap), LOOKUP(portPosInPortListWwnMap),
                        LOOKUP(iocPosInIocListWwnMap)};
const KeyMaps kByMac = {LOOKUP(portPosInAdapterListMacMap), LOOKUP(portPosInPortListMacMap),
                        LOOKUP(iocPosInIocListMacMap)};

// One map read: the position stored under text, or -1 (with the DEBUG line).
int find(const Lookup &in, const char *text) {
    if (text != nullptr) {
        auto it = in.map.find(std::string(text));
        if (it != in.map.end())
            return it->second;
    }
    AGT_DEBUG("%s has no entry for %s", in.name, text ? text : "(null)");
    return -1;
}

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

// Adapter, then port position of key; false at the first map without it.
bool portPositions(const KeyMaps &maps, const char *key, int &a, int &p) {
    a = find(maps.adapter, key);
    if (a < 0)
        return false;
    p = find(maps.port, key);
    return p >= 0;
}

_pvtPortInfo_s *portBy(const KeyMaps &maps, const char *key) {
    int a, p;
    return portPositions(maps, key, a, p) ? portAt(a, p) : nullptr;
}

// The function behind key: adapter, port, then function position.
_pvtIocInfo_s *iocBy(const KeyMaps &maps, const char *key) {
    int a, p;
    if (!portPositions(maps, key, a, p))
        return nullptr;
    int i = find(maps.ioc, key);
    return i < 0 ? nullptr : iocAt(a, p, i);
}

kvxl_s *handleOf(const _pvtIocInfo_s *ioc) { return ioc ? ioc->handle : nullptr; }

// The first function of the adapter's first port.
kvxl_s *firstHandle(int a) {
    _pvtAdapterInfo_s *ad = adapterAt(a);
    if (ad == nullptr || ad->portList.empty() || ad->portList[0].iocList.empty())
        return nullptr;
    return ad->portList[0].iocList[0].handle;
}

// Adapter ids count from 1; 0 is "no such adapter".
uint32_t adapterId(const Lookup &in, const char *key) {
    int a = find(in, key);
    return adapterAt(a) ? static_cast<uint32_t>(a) + 1 : 0;
}

bool isMezzanine(const Lookup &in, const char *key) {
    _pvtAdapterInfo_s *ad = adapterAt(find(in, key));
    return ad != nullptr && ad->isMezzanine != 0;
}

} // namespace

int get_port_index_by_pwwn(const char *pwwn) { return find(kByWwn.port, pwwn); }

kvxl_s *get_kvxl_handler_by_pwwn(const char *pwwn) { return handleOf(iocBy(kByWwn, pwwn)); }

kvxl_s *get_kvxl_handler_by_awwn(const char *wwn) {
    return firstHandle(find(LOOKUP(adapterPosInAdapterListWwnMap), wwn));
}

kvxl_s *get_kvxl_handler_by_amac(const char *mac) {
    return firstHandle(find(LOOKUP(adapterPosInAdapterListMacMap), mac));
}

kvxl_s *get_eth_kvxl_handler_by_mac(const char *mac) { return handleOf(iocBy(kByMac, mac)); }

kvxl_s *get_fc_kvxl_handler_by_mac(const char *mac) {
    _pvtPortInfo_s *port = portBy(kByMac, mac);
    if (port == nullptr)
        return nullptr;
    for (const _pvtIocInfo_s &ioc : port->iocList)
        if (ioc.iocType == IOC_TYPE_FC || ioc.iocType == IOC_TYPE_FCOE)
            return ioc.handle;
    return nullptr;
}

bool is_it_cna_port(const char *pwwn) {
    _pvtPortInfo_s *port = portBy(kByWwn, pwwn);
    return port != nullptr && port->portMode == PORT_MODE_CNA;
}

bool is_it_mezz(const char *pwwn) { return isMezzanine(kByWwn.adapter, pwwn); }

bool is_it_mezz_by_mac(const char *mac) { return isMezzanine(kByMac.adapter, mac); }

void get_fcoe_mac_by_pwwn(const char *pwwn, char *fcoeMac) {
    if (fcoeMac == nullptr)
        return;
    memset(fcoeMac, 0, 8);
    _pvtIocInfo_s *ioc = iocBy(kByWwn, pwwn);
    if (ioc != nullptr)
        memcpy(fcoeMac, ioc->fcoeMac, sizeof ioc->fcoeMac);
}

uint32_t get_adapter_id(const char *wwn) { return adapterId(LOOKUP(adapterPosInAdapterListWwnMap), wwn); }

uint32_t get_adapter_id_by_mac(const char *mac) { return adapterId(LOOKUP(adapterPosInAdapterListMacMap), mac); }

uint32_t get_adapter_id_by_pwwn(const char *pwwn) { return adapterId(kByWwn.adapter, pwwn); }

int get_adapter_mac_by_eth_mac(const char *mac, char *adapterMac) {
    _pvtAdapterInfo_s *ad = adapterAt(find(kByMac.adapter, mac));
    if (ad == nullptr)
        return ADAPTER_NOT_FOUND;
    if (adapterMac != nullptr)
        memcpy(adapterMac, ad->adapterMac, sizeof ad->adapterMac);
    return 0;
}

int get_pvt_iocList_by_mac(const char *mac, std::vector<_pvtIocInfo_s> &iocs) {
    _pvtPortInfo_s *port = portBy(kByMac, mac);
    if (port == nullptr)
        return PORT_NOT_FOUND;
    iocs.insert(iocs.end(), port->iocList.begin(), port->iocList.end());
    return 0;
}

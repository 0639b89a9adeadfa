// The adapter cache: a picture of every adapter found at start-up, and the
// lookups that turn the WWN and MAC texts of requests into port handles.
//
// Words change meaning against the adapter tree of kvxl: a cache *port*
// (_pvtPortInfo_s) is one IOC node, one physical port of the adapter; a cache
// *IOC* (_pvtIocInfo_s) is one port handle under it, i.e. one FC, FCoE or
// Ethernet function of that physical port.
//
// The cache is written only by agent_kvxl_init, inside init_hba_lib and
// before any request or event thread runs, and never changes afterwards; the
// lookups read it from any thread without a lock. Keys are compared byte for
// byte, so a lower-case WWN that passes validation is still not found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "AgtLibOem.h"
#include "kvxl.h"

// The standard adapter attribute block (the layout of the adapter attributes
// of the common HBA API), computed once per adapter at start-up.
struct _hbaStdAttributes_s {
    char manufacturer[64];
    char serialNumber[64];
    char model[256];
    char modelDescription[256];
    uint8_t nodeWwn[8];
    char nodeSymbolicName[256];
    char hardwareVersion[256];
    char driverVersion[256];
    char optionRomVersion[256];
    char firmwareVersion[256];
    uint32_t vendorSpecificId;
    uint32_t numberOfPorts;
    char driverName[256];
};

enum { IOC_TYPE_FC = 1, IOC_TYPE_FCOE = 2, IOC_TYPE_ETH = 3 };
enum { PORT_MODE_HBA = 1, PORT_MODE_CNA = 2, PORT_MODE_NIC = 3 };

// One function (port handle) of a port.
struct _pvtIocInfo_s {
    uint32_t iocIndex = 0;      // position under the IOC node as asked of kvxl
    kvxl_s *handle = nullptr;   // the tree's copy; never freed by the cache
    uint32_t iocType = 0;       // IOC_TYPE_*
    char nodeWwn[24] = {};
    char portWwn[24] = {};      // FC and FCoE only
    char ethMac[18] = {};       // Ethernet only
    char fcoeMac[18] = {};      // FCoE only
};

// One port (IOC node) of an adapter.
struct _pvtPortInfo_s {
    uint32_t portIndex = 0;     // position in the adapter's portList
    uint32_t portMode = 0;      // PORT_MODE_*, 0 when no query succeeded
    std::vector<_pvtIocInfo_s> iocList;
};

// One adapter; element i of adapterList is adapter number i + 1.
struct _pvtAdapterInfo_s {
    uint32_t adapterId = 0;
    char adapterWwn[24] = {};   // node WWN of the first FC or FCoE function
    char adapterMac[18] = {};
    char adapterName[1028] = {};
    char adapterKind[32] = {};
    char ethDriverVersion[64] = {};
    char ethDriverName[16] = {};
    _hbaStdAttributes_s stdAttributes = {};
    kvx_ioc_attr_s iocAttr = {}; // of the adapter's first port handle
    std::vector<_pvtPortInfo_s> portList;
    uint8_t hasFcoe = 0;
    uint8_t hasFc = 0;
    uint8_t fcoeBeforeEth = 0;  // the adapter's MAC source is an FCoE function
    uint8_t hasEth = 0;
    uint8_t isMezzanine = 0;
    uint8_t flashStateValid = 0;
    uint32_t flashState = 0;
    uint32_t portCount = 0;     // the node's IOC count; may exceed portList.size()
};

// The OEM block of stored IOC attributes: its 8 header bytes and the
// 512-byte image behind them.
inline const uint8_t *oemBlockOf(const kvx_ioc_attr_s &attr) {
    static_assert(offsetof(kvx_ioc_attr_s, oem) == 696, "OEM block at 696");
    static_assert(offsetof(kvx_ioc_attr_s, vpd) == 696 + OEM_BLOCK_HEADER, "OEM image right behind its header");
    return reinterpret_cast<const uint8_t *>(&attr) + offsetof(kvx_ioc_attr_s, oem);
}

typedef std::map<std::string, int> posMap_t;

// The cache and its twelve position maps (static objects of AgtLibInit).
extern std::vector<_pvtAdapterInfo_s> adapterList;
extern posMap_t iocPosInIocListWwnMap, iocPosInPortListWwnMap, iocPosInAdapterListWwnMap;
extern posMap_t portPosInPortListWwnMap, adapterPosInAdapterListWwnMap, portPosInAdapterListWwnMap;
extern posMap_t iocPosInIocListMacMap, iocPosInPortListMacMap, iocPosInAdapterListMacMap;
extern posMap_t portPosInPortListMacMap, adapterPosInAdapterListMacMap, portPosInAdapterListMacMap;

// Empties the list and all twelve maps together, so a rebuilt cache never
// keeps positions that point past its lists.
void clear_adapter_cache();

// ---- lookups; each miss is a DEBUG line on AgtLibInit ----
int get_port_index_by_pwwn(const char *pwwn);                 // -1 on a miss
kvxl_s *get_kvxl_handler_by_pwwn(const char *pwwn);
kvxl_s *get_kvxl_handler_by_awwn(const char *wwn);            // adapter or port WWN
kvxl_s *get_kvxl_handler_by_amac(const char *mac);
kvxl_s *get_eth_kvxl_handler_by_mac(const char *mac);         // the function owning the MAC
kvxl_s *get_fc_kvxl_handler_by_mac(const char *mac);          // first FC/FCoE function of the port
bool is_it_cna_port(const char *pwwn);
bool is_it_mezz(const char *pwwn);
bool is_it_mezz_by_mac(const char *mac);
void get_fcoe_mac_by_pwwn(const char *pwwn, char *fcoeMac /* 18 bytes */);
uint32_t get_adapter_id(const char *wwn);                     // 0 on a miss
uint32_t get_adapter_id_by_mac(const char *mac);
uint32_t get_adapter_id_by_pwwn(const char *pwwn);
int get_adapter_mac_by_eth_mac(const char *mac, char *adapterMac /* 18 bytes */); // 0 or -3
int get_pvt_iocList_by_mac(const char *mac, std::vector<_pvtIocInfo_s> &iocs);    // 0 or -4 (appends)

// ---- start-up trace (TRACE on AgtLibInit) ----
void print_cache();
void print_maplist();

// Library start-up: the adapter cache and its position maps, built by
// agent_kvxl_init in two passes over the adapter tree, and the start-up
// trace of the cache (logger AgtLibInit).
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <log4cxx/basicconfigurator.h>
#include <log4cxx/propertyconfigurator.h>

#include "AgtLibCache.h"
#include "AgtLibCommon.h"
#include "AgtLibInit.h"
#include "AgtLibLog.h"
#include "AgtLibLower.h"
#include "AgtLibAdapter.h"
#include "AgtLibEvent.h"
#include "AgtLibSupportSave.h"
#include "AgtLibVport.h"
#include "common/Mutex.h"
#include "platform/process.h"

// Static objects of the start-up module, built at load in this order and
// destroyed at unload in the reverse order.
AGT_MODULE_LOGGER("AgtLibInit");
// Position a holds the adapter with id a + 1: scanAdapter appends one record per id in rising
// order, and the first failure ends start-up. The position maps and completeAdapter rely on this,
// so records must not be reordered or removed singly.
std::vector<_pvtAdapterInfo_s> adapterList;
RecursiveMutex zipFileMutex;
RecursiveMutex ssMutex;
// Keys are the texts made by wwnText, macText or macToString, and values are positions counted
// from 0. In each name the list says which index is stored: IocList gives the place in
// port.iocList, PortList the place in rec.portList, AdapterList the place in adapterList.
posMap_t iocPosInIocListWwnMap, iocPosInPortListWwnMap, iocPosInAdapterListWwnMap;
posMap_t portPosInPortListWwnMap, adapterPosInAdapterListWwnMap, portPosInAdapterListWwnMap;
posMap_t iocPosInIocListMacMap, iocPosInPortListMacMap, iocPosInAdapterListMacMap;
posMap_t portPosInPortListMacMap, adapterPosInAdapterListMacMap, portPosInAdapterListMacMap;

namespace {

// Start-up messages are formatted into one 256-byte buffer, cut at 255.
struct Message {
    char text[256];
    // The format attribute counts the implicit this as argument 1, so the format string is
    // argument 2 and the checked values start at 3.
    Message(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
    }
    // "Printed with a line end": texts that end in "\n" leave an empty line.
    void print() const { printf("%s\n", text); }
};

// Copies at most N - 1 characters and ends the text in each case; a null source gives an empty
// string. With N = 16, a 20-character source leaves 15 characters and the terminator. Bytes behind
// the terminator keep their old content.
template <size_t N> void copyField(char (&dst)[N], const char *src) {
    if (src == nullptr) {
        dst[0] = '\0';
        return;
    }
    // strnlen stops after N - 1 bytes, so a source field that is full and has no terminator is not
    // read beyond what fits in dst.
    const size_t n = strnlen(src, N - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void wwnText(uint64_t wwn, char (&out)[WWN_TEXT_SIZE]) {
    uint8_t b[8];
    // The bytes go to wwnToString in the order they lie in memory; no swap is done here, so the
    // text depends on how the handle query stored the value.
    memcpy(b, &wwn, sizeof b);
    wwnToString(b, out, sizeof out);
}

void macText(kvxl_s *h, char (&out)[MAC_TEXT_SIZE]) {
    // Zeroed first, so that the text never comes from uninitialised stack bytes if the query
    // writes nothing.
    uint8_t mac[6] = {};
    kvxl_handle_get_mac(h, mac);
    macToString(mac, out, sizeof out);
}

// The six maps of one family, all under one key.
void putPositions(posMap_t &iocInIoc, posMap_t &iocInPort, posMap_t &iocInAdapter, posMap_t &portInPort,
                  posMap_t &adapterInAdapter, posMap_t &portInAdapter, const std::string &key, int ioc, int port,
                  int adapter) {
    // Assignment through [] replaces an existing entry, so with a duplicate key the function added
    // last wins in all six maps. For function position 1 on port 0 of adapter id 2, this map gets
    // 1, the two port-position maps get 0 and the three adapter-position maps get 1.
    iocInIoc[key] = ioc;
    iocInPort[key] = port;
    iocInAdapter[key] = adapter;
    portInPort[key] = port;
    adapterInAdapter[key] = adapter;
    portInAdapter[key] = adapter;
}

// Guards the raw copy in ceeMac, which takes 6 bytes at a fixed offset instead of a named member;
// a smaller structure then fails to compile rather than being read past its end.
static_assert(sizeof(kvx_cee_attr_s) >= CEE_ATTR_MAC_OFFSET + 6, "the CEE attributes hold the adapter MAC");

// CEE attributes of h, of which start-up keeps only the MAC.
kvx_status ceeMac(kvxl_s *h, uint8_t (&mac)[6]) {
    kvx_cee_attr_s cee;
    memset(&cee, 0, sizeof cee);
    kvx_status st = kvxl_cee_get_attr(h, &cee);
    // mac is written only on success. Callers leave their array uninitialised and must check the
    // status before they use it.
    if (st == KVX_STATUS_OK)
        memcpy(mac, reinterpret_cast<const uint8_t *>(&cee) + CEE_ATTR_MAC_OFFSET, sizeof mac);
    return st;
}

void logCeeFailure(kvx_status st) { AGT_ERROR("kvxl_cee_get_attr is failed with %d - %s\n", (int)st, kvxl_status_text(st)); }

// One function (port handle) of IOC node i of adapter id; false when it is
// left out of the cache.
bool addFunction(_pvtAdapterInfo_s &rec, _pvtPortInfo_s &port, bool &ceeDone, uint32_t id, uint32_t k, kvxl_s *h) {
    // Built apart from the port and pushed only once its type is known, so a function that is left
    // out never shows up half filled in iocList.
    _pvtIocInfo_s ioc;
    ioc.iocIndex = k;
    ioc.handle = h;
    ioc.iocType = kvxl_handle_get_ioc_type(h);

    uint32_t mode = 0;
    // A failed query keeps the mode an earlier function of this port set. Each success overwrites
    // it, so the port ends up with the mode of the last function that answered.
    if (kvxl_ioc_get_port_mode(h, 1, &mode) == KVX_STATUS_OK)
        port.portMode = mode;
    wwnText(kvxl_handle_get_nwwn(h), ioc.nodeWwn);

    switch (ioc.iocType) {
    case IOC_TYPE_FC:
        wwnText(kvxl_handle_get_pwwn(h), ioc.portWwn);
        break;
    case IOC_TYPE_FCOE:
        wwnText(kvxl_handle_get_pwwn(h), ioc.portWwn);
        macText(h, ioc.fcoeMac);
        rec.hasFcoe = 1;
        break;
    case IOC_TYPE_ETH: {
        macText(h, ioc.ethMac);
        uint8_t mac[6];
        kvx_status st = ceeMac(h, mac);
        if (st != KVX_STATUS_OK)
            logCeeFailure(st);
        break;
    }
    default:
        // This return comes before the push and the map updates, so a function of another type has
        // neither a list entry nor a key. The port mode read above stays in the port all the same.
        return false;
    }

    port.iocList.push_back(ioc);
    // The maps need the place in iocList, which can differ from iocIndex. If function 1 of three
    // has no handle, function 2 keeps iocIndex 2 but lands at position 1.
    const int p = static_cast<int>(port.iocList.size()) - 1;

    // One successful CEE query per port is enough. A failure leaves ceeDone false, so the next
    // function of the same port tries again; ports in HBA mode are not asked.
    if (!ceeDone && port.portMode != PORT_MODE_HBA) {
        uint8_t mac[6];
        kvx_status st = ceeMac(h, mac);
        if (st == KVX_STATUS_OK) {
            ceeDone = true;
            // The first port that delivers a MAC names the adapter; later ports find the text
            // filled and leave it. completeAdapter makes the same test, so this address takes
            // precedence over those of the functions.
            if (rec.adapterMac[0] == '\0')
                macToString(mac, rec.adapterMac, sizeof rec.adapterMac);
        } else {
            logCeeFailure(st);
        }
    }

    const int portPos = static_cast<int>(port.portIndex);
    // Ids start at 1 and positions at 0, so id 1 is stored as 0. The record is not in adapterList
    // yet; the number is right because scanAdapter appends it once its functions are done.
    const int adapterPos = static_cast<int>(id) - 1;
    // An FCoE function passes both this test and the next, so it can be found by its port WWN and
    // by its MAC. FC has only the WWN keys, Ethernet only the MAC keys.
    if (ioc.iocType == IOC_TYPE_FC || ioc.iocType == IOC_TYPE_FCOE)
        putPositions(iocPosInIocListWwnMap, iocPosInPortListWwnMap, iocPosInAdapterListWwnMap,
                     portPosInPortListWwnMap, adapterPosInAdapterListWwnMap, portPosInAdapterListWwnMap, ioc.portWwn,
                     p, portPos, adapterPos);
    if (ioc.iocType == IOC_TYPE_FCOE || ioc.iocType == IOC_TYPE_ETH)
        putPositions(iocPosInIocListMacMap, iocPosInPortListMacMap, iocPosInAdapterListMacMap,
                     portPosInPortListMacMap, adapterPosInAdapterListMacMap, portPosInAdapterListMacMap,
                     ioc.iocType == IOC_TYPE_FCOE ? ioc.fcoeMac : ioc.ethMac, p, portPos, adapterPos);
    return true;
}

// First pass for adapter number id: 0, or the status that ends start-up.
int scanAdapter(uint32_t id) {
    // Filled locally and moved into adapterList near the end. Both failure returns come before the
    // first addFunction call, so a failed adapter leaves neither a record nor map entries behind.
    _pvtAdapterInfo_s rec;
    kvxl_adapter_s *node = kvxl_adapter_get_by_id(id);
    if (node == nullptr) {
        Message m("ERROR: Unable to open handle to Adapter id %d\n", (int)id);
        AGT_ERROR("%s", m.text);
        m.print();
        return 1;
    }
    // A negative count is taken as 0, because the cast to unsigned would otherwise turn it into a
    // huge loop bound.
    int iocCount = kvxl_adapter_get_num_ioc(id);
    rec.portCount = iocCount > 0 ? static_cast<uint32_t>(iocCount) : 0;

    // Zeroed so that a query which writes nothing leaves an empty text for the summary line.
    char serial[16] = {}, model[132] = {}, hwPath[36] = {};
    kvxl_adapter_get_serial(node, serial);
    if (static_cast<unsigned char>(serial[0]) >= 0x80) // unprogrammed flash reads as 0xFF
        serial[0] = '\0';
    kvxl_adapter_get_model(node, model);
    kvxl_adapter_get_hwpath(node, hwPath);
    kvxl_adapter_get_kind(node, rec.adapterKind);

    kvxl_s *first = kvxl_adapter_get_first_port(node);
    // An adapter without a first port is given KVX_STATUS_FAILED here and ends start-up just like
    // a failed query. Past the check below, first is therefore not null, and the flash query uses
    // it without another test.
    kvx_status st = first ? kvxl_ioc_get_attr(first, &rec.iocAttr) : static_cast<kvx_status>(KVX_STATUS_FAILED);
    if (st != KVX_STATUS_OK) {
        Message m("Error: kvxl_ioc_get_attr failed with code %d - %s. iocType=%d", (int)st, kvxl_status_text(st),
                  first ? (int)kvxl_handle_get_ioc_type(first) : 0);
        AGT_ERROR("%s", m.text);
        m.print();
        return static_cast<int>(st);
    }

    // Unlike the attribute query above, a failed flash query does not end start-up: it is logged
    // and this flag is cleared, so flashState is to be read only while the flag is 1.
    rec.flashStateValid = 1;
    kvx_flash_attr_s flash;
    memset(&flash, 0, sizeof flash);
    st = kvxl_flash_get_attr(first, &flash);
    if (st != KVX_STATUS_OK) {
        AGT_ERROR("Error: kvxl_flash_get_attr failed with code %d - %s", (int)st, kvxl_status_text(st));
        rec.flashStateValid = 0;
    } else {
        memcpy(&rec.flashState, &flash, sizeof rec.flashState); // the first word is the state
    }

    rec.isMezzanine = rec.iocAttr.is_mezz != 0 ? 1 : 0;
    rec.adapterId = id;
    char name[64];
    copyField(rec.adapterName, kvxl_adapter_copy_name(id, name, sizeof name));

    // #IOCs of the summary line counts the functions of this adapter's last
    // IOC node; an adapter without any node reports 0, not the last value of
    // the adapter before it.
    uint32_t m = 0;
    for (uint32_t i = 0; i < rec.portCount; ++i) {
        kvxl_ioc_s *ionode = kvxl_adapter_get_ioc(node, i);
        if (ionode == nullptr)
            continue;
        _pvtPortInfo_s port;
        // Numbers the nodes that are kept, not the node index i. If node 0 is missing, node 1
        // becomes port 0, so portIndex matches the position in portList that addFunction writes
        // into the maps. portCount still includes the missing node.
        port.portIndex = static_cast<uint32_t>(rec.portList.size());
        bool ceeDone = false;
        m = kvxl_ioc_get_num_port(ionode);
        for (uint32_t k = 0; k < m; ++k) {
            kvxl_s *h = kvxl_port_get_ioc(ionode, k);
            // A missing handle costs only this function. k goes on counting, so the functions
            // after it keep their own index.
            if (h == nullptr) {
                Message msg("Error: kvxl_adapter_get_ioc failed for ioc# %d/%d", (int)id, (int)i);
                AGT_ERROR("%s", msg.text);
                msg.print();
                continue;
            }
            addFunction(rec, port, ceeDone, id, k, h);
        }
        // The port is added even when none of its functions was accepted, so its iocList may be
        // empty.
        rec.portList.push_back(std::move(port));
    }
    adapterList.push_back(std::move(rec));
    // rec has been moved from and must not be read any more. The reference holds until the next
    // append, which may move the vector's storage.
    const _pvtAdapterInfo_s &stored = adapterList.back();

    // The result can be null, and passing null to %s is undefined, hence the empty text in the
    // line below.
    const char *named = kvxl_adapter_copy_name(id, name, sizeof name);
    Message line("Id=%2d #PORTs = %d #IOCs = %d hwpath=%-15s model=%-12s sn#=%-11s name=%-15s\n", (int)id,
                 (int)stored.portCount, (int)m, hwPath, model, serial, named ? named : "");
    line.print();
    AGT_INFO("%s", line.text);

    _hbaOemInfo_s oem = {};
    // Missing OEM data is only noted in the log; the adapter still counts as scanned.
    if (get_oem_info(oemBlockOf(stored.iocAttr), &oem)) {
        Message o("OEM is %s PN: %s SN: %s", oem.oemName, oem.partNumber, oem.serialNumber);
        AGT_INFO("%s", o.text);
        o.print();
    } else {
        AGT_INFO("OEM information is NOT available");
    }
    return 0;
}

// Second pass for the adapter at position a: adapter WWN and MAC, the
// function-kind flags, the Ethernet driver texts and the standard block.
void completeAdapter(size_t a) {
    // Safe to hold as a reference here because the second pass appends nothing to adapterList.
    _pvtAdapterInfo_s &rec = adapterList[a];
    // The inverse of the id - 1 in addFunction: position 0 is adapter id 1.
    kvxl_adapter_s *node = kvxl_adapter_get_by_id(static_cast<uint32_t>(a + 1));
    // Each flag lets only the first function of its kind fill the record. The outer loop stops
    // once all three are set; inside a port the remaining functions simply match no branch.
    bool wwnDone = false, macDone = false, ethDone = false;
    for (_pvtPortInfo_s &port : rec.portList) {
        if (wwnDone && macDone && ethDone)
            break;
        for (_pvtIocInfo_s &ioc : port.iocList) {
            if ((ioc.iocType == IOC_TYPE_FC || ioc.iocType == IOC_TYPE_FCOE) && !wwnDone) {
                memcpy(rec.adapterWwn, ioc.nodeWwn, sizeof rec.adapterWwn);
                // Adds the node WWN as a further key beside the port WWNs from the first pass.
                // Only this map gets it, so a node WWN leads to an adapter but not to a port or
                // function.
                adapterPosInAdapterListWwnMap[rec.adapterWwn] = static_cast<int>(a);
                wwnDone = true;
                rec.hasFc = 1;
            }
            // Ethernet also sets macDone, so fcoeBeforeEth is set only if an FCoE function comes
            // first. The order FC, FCoE, Ethernet sets it; Ethernet, FCoE does not.
            if (ioc.iocType == IOC_TYPE_FCOE && !macDone) {
                if (rec.adapterMac[0] == '\0')
                    memcpy(rec.adapterMac, ioc.fcoeMac, sizeof rec.adapterMac);
                macDone = true;
                rec.hasFc = 1;
                rec.fcoeBeforeEth = 1;
            }
            if (ioc.iocType == IOC_TYPE_ETH && !ethDone) {
                kvx_ioc_attr_s attr;
                memset(&attr, 0, sizeof attr);
                kvx_status st = kvxl_ioc_get_attr(ioc.handle, &attr);
                if (st == KVX_STATUS_OK) {
                    copyField(rec.ethDriverVersion, attr.driver_ver);
                    copyField(rec.ethDriverName, attr.driver_name);
                } else {
                    AGT_ERROR("Error: kvxl_ioc_get_attr failed with code %d - %s. iocType=%d", (int)st,
                              kvxl_status_text(st), (int)ioc.iocType);
                }
                // Set even after a failed query, so a second Ethernet function is not asked and
                // the driver texts stay as they were. The adapter is still marked as having
                // Ethernet.
                ethDone = true;
                if (rec.adapterMac[0] == '\0')
                    memcpy(rec.adapterMac, ioc.ethMac, sizeof rec.adapterMac);
                macDone = true;
                rec.hasEth = 1;
            }
        }
    }
    // Called after the loop, so the record it receives already has its WWN, MAC and flags.
    conv_ioc_to_std_attribs(node, &rec);
}

} // namespace

int agent_kvxl_init() {
    AGT_TRACE("Entering agent_kvxl_libinit()..");
    // A repeated start-up rebuilds the cache from nothing, maps included.
    clear_adapter_cache();

    // A failure here is only a warning; the scan below still runs and decides whether start-up
    // ends.
    if (kvxl_libinit(1) != KVX_STATUS_OK) {
        printf("Warning: kvxl_libinit() failed.\n");
        AGT_WARN("Warning: kvxl_libinit() failed.");
    }
    kvxl_adapter_scan();
    const uint32_t n = kvxl_adapter_get_num();
    // Finding no adapter is not an error in itself: with any other last error, start-up goes on
    // with an empty cache and returns 0.
    if (n == 0 && kvxl_get_last_error() == KVX_STATUS_VERSION_FAIL) {
        Message m("ERROR: kvxl_get_last_error returns %d - %s\n", KVX_STATUS_VERSION_FAIL,
                  kvxl_status_text(KVX_STATUS_VERSION_FAIL));
        AGT_ERROR("%s", m.text);
        m.print();
        return KVX_STATUS_VERSION_FAIL;
    }

    // Stops at the first adapter that fails; skipping one instead would shift the later records
    // and break the rule that position a belongs to id a + 1.
    for (uint32_t id = 1; id <= n; ++id) {
        int st = scanAdapter(id);
        if (st != 0)
            return st;
    }
    for (size_t a = 0; a < adapterList.size(); ++a)
        completeAdapter(a);

    // From here on a failure is logged and printed but does not change the result: the function
    // returns 0 once the cache is built.
    int ret = hba_registerForEvents();
    if (ret != 0) {
        Message m("hba_registerForEvents() failed...ret = %d", ret);
        AGT_ERROR("%s", m.text);
        m.print();
    }
    ret = vport_db_init();
    if (ret != 0) {
        Message m("vport_db_init is failed. ret = %d\n", ret);
        AGT_ERROR("%s", m.text);
        m.print();
    }
    vportResyncStart();
    // Comes last, when the cache, the callbacks and the virtual ports have been set up.
    ret = static_cast<int>(kvxl_aen_init());
    if (ret != 0) {
        Message m("Unable to initialize the Asynchronous Event Notification. ret = %d\n", ret);
        AGT_ERROR("%s", m.text);
        m.print();
    }
    AGT_TRACE("Leaving agent_kvxl_libinit()..");
    return 0;
}

// ---- init_hba_lib and free_hba_lib ---------------------------------------

namespace {
// Logging configuration shared with the agent, re-read when it changes.
const char kLogConfig[] = "conf/log4j.properties";
// In milliseconds: the file is checked for changes once a minute.
constexpr long kLogWatchMs = 60000;
// How long a stop waits for a heartbeat save, and then for the save to
// notice that its script was ended (both scaled).
constexpr uint32_t kHeartbeatStopWaitMs = 30000;
constexpr uint32_t kHeartbeatEndWaitMs = 5000;

// The agent's stop paths can reach free_hba_lib more than once, and a
// second init_hba_lib must not rebuild under running event threads: the
// library is started at most once until it is stopped, and stopped at most
// once.
std::mutex lifeLock;
// Read and written only under lifeLock, and set only after agent_kvxl_init has returned 0.
bool running = false;
} // namespace

extern "C" AGT_EXPORT int init_hba_lib() {
    // Held for the whole start, so a concurrent start or stop waits until this one is finished.
    // The mutex is not recursive: nothing called from here may call init_hba_lib or free_hba_lib
    // on the same thread.
    std::lock_guard<std::mutex> life(lifeLock);
    if (running)
        return 0;
    // Gives logging a basic console set-up before the properties file is applied. That file has a
    // relative path, so it is looked up from the working directory of the process.
    log4cxx::BasicConfigurator::configure();
    log4cxx::PropertyConfigurator::configureAndWatch(kLogConfig, kLogWatchMs);
    // Before any event can start a heartbeat save.
    clearStaleSupportSaveArchives();
    clear_adapter_cache();
    const int status = agent_kvxl_init();
    if (status != 0) {
        AGT_ERROR("agent_kvxl_init() failed..");
        printf("ERROR:agent_kvxl_init() failed..");
        // The message has no line end and could still sit in the stdio buffer, so it is flushed
        // before the process is ended.
        fflush(stdout);
        plat_exit_process(static_cast<uint32_t>(status));
    }
    running = true;
    getSystemDetails();
    print_cache();
    print_maplist();
    printf("\nAgent INIT is success\n");
    fflush(stdout);
    AGT_TRACE("Agent INIT is success.");
    return 0;
}

extern "C" AGT_EXPORT int free_hba_lib() {
    std::lock_guard<std::mutex> life(lifeLock);
    if (!running)
        return 0;
    running = false;
    AGT_INFO("Before kvxl_aen_exit");
    // The stop undoes the start in reverse: event notification, then the virtual port resync, then
    // the callbacks.
    kvxl_aen_exit();
    AGT_INFO("After kvxl_aen_exit");
    vportResyncStop();
    hba_deRegisterEvents();
    // A heartbeat-failure archive being written is finished before the
    // process that wrote it goes away, unless its script hangs (a df on a
    // dead network mount): then the save is ended and the stop goes on.
    if (!waitForHeartbeatSupportSave(kHeartbeatStopWaitMs)) {
        AGT_WARN("The heartbeat failure support save did not finish in time; it is ended.");
        endHeartbeatSupportSave();
        // The result is ignored on purpose of going on: together the two waits bound the delay,
        // 30000 + 5000 ms before scaling, and the stop continues either way.
        waitForHeartbeatSupportSave(kHeartbeatEndWaitMs);
    }
    // Last, as the counterpart of kvxl_libinit, which opens the start-up before anything else uses
    // the library.
    kvxl_libexit();
    return 0;
}

// ---- start-up trace ------------------------------------------------------

namespace {
// Every trace line is formatted whatever the level; only the write depends
// on TRACE being enabled.
#define TRACE_LINE(...)                                                                                             \
    do {                                                                                                            \
        Message traceLine_(__VA_ARGS__);                                                                            \
        AGT_TRACE("%s", traceLine_.text);                                                                           \
    } while (0)
} // namespace

void print_cache() {
    // Goes to standard output whether or not TRACE is enabled, unlike the lines written by
    // TRACE_LINE.
    printf("\n");
    TRACE_LINE("Number Of Adapters = %u", static_cast<unsigned>(adapterList.size()));
    if (adapterList.empty()) {
        TRACE_LINE("No Adapters.\n");
        return;
    }
    for (size_t i = 0; i < adapterList.size(); ++i) {
        const _pvtAdapterInfo_s &ad = adapterList[i];
        std::string type = std::string(ad.isMezzanine ? "Mezzanine " : "") + ad.adapterKind;
        TRACE_LINE("Adapter Index = %d Name = %s Adapter WWN = %s Adapter Mac = %s Serial# = %s  Adapter Type = %s\n",
                   (int)ad.adapterId, ad.adapterName, ad.adapterWwn, ad.adapterMac, ad.stdAttributes.serialNumber,
                   type.c_str());
        // portCount is the number of nodes reported, while the loop below walks the ports kept, so
        // fewer ports may follow than this line announces.
        TRACE_LINE("Number of Ports in Adapter[%u]= %u", static_cast<unsigned>(i), ad.portCount);
        TRACE_LINE("*******************************");
        for (size_t p = 0; p < ad.portList.size(); ++p) {
            const _pvtPortInfo_s &port = ad.portList[p];
            TRACE_LINE("Port# = %u IOCCount on port[%u] = %u", (unsigned)p, (unsigned)p,
                       static_cast<unsigned>(port.iocList.size()));
            for (size_t j = 0; j < port.iocList.size(); ++j) {
                const _pvtIocInfo_s &ioc = port.iocList[j];
                // The last branch needs no test of its own, because addFunction admits only FC,
                // FCoE and Ethernet functions to the list.
                const char *typeText = ioc.iocType == IOC_TYPE_FC     ? "FC"
                                       : ioc.iocType == IOC_TYPE_FCOE ? "FCoE"
                                                                      : "Ethernet";
                TRACE_LINE("Port# %u Details:\n\t IOC id = %u IOC Type = %s  Port WWN = %s FCoE MAC=%s Ethernet MAC = "
                           "%s \n",
                           (unsigned)p, (unsigned)j, typeText, ioc.portWwn, ioc.fcoeMac, ioc.ethMac);
                if (ioc.handle != nullptr)
                    TRACE_LINE("pKvxl pointer at ioc[%u] is valid ", (unsigned)j);
            }
        }
        TRACE_LINE("*******************************");
    }
    TRACE_LINE("\nEnd Of Cache Info\n");
    printf("\n");
}

void print_maplist() {
    // The rows hold pointers, so no map is copied and the current content is printed. A new
    // position map needs a row here to appear in the trace.
    const struct {
        const char *name;
        const posMap_t *map;
    } maps[] = {
        {"iocPosInIocListWwnMap", &iocPosInIocListWwnMap},
        {"iocPosInPortListWwnMap", &iocPosInPortListWwnMap},
        {"iocPosInAdapterListWwnMap", &iocPosInAdapterListWwnMap},
        {"portPosInPortListWwnMap", &portPosInPortListWwnMap},
        {"adapterPosInAdapterListWwnMap", &adapterPosInAdapterListWwnMap},
        {"portPosInAdapterListWwnMap", &portPosInAdapterListWwnMap},
        {"iocPosInIocListMacMap", &iocPosInIocListMacMap},
        {"iocPosInPortListMacMap", &iocPosInPortListMacMap},
        {"iocPosInAdapterListMacMap", &iocPosInAdapterListMacMap},
        {"portPosInPortListMacMap", &portPosInPortListMacMap},
        {"adapterPosInAdapterListMacMap", &adapterPosInAdapterListMacMap},
        {"portPosInAdapterListMacMap", &portPosInAdapterListMacMap},
    };
    for (const auto &m : maps) {
        TRACE_LINE("%s Details", m.name);
        TRACE_LINE("\t%s size = %d", m.name, static_cast<int>(m.map->size()));
        for (const auto &entry : *m.map)
            TRACE_LINE("\t\t%s[%s] = %d", m.name, entry.first.c_str(), entry.second);
    }
}

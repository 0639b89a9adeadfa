// Event registration at start-up (after the replay of the events the drivers
// queued before the library started) and its removal at shut-down (logger
// AgtLibEvent).
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AgtLibCache.h"
#include "AgtLibCommon.h"
#include "AgtLibEvent.h"
#include "AgtLibLog.h"
#include "common/Mutex.h"
#include "kvxl.h"
#include "kvxl_rport.h"

// Signs the library's callbacks up with the adapter access layer and keeps the handles in tables,
// so that a registration can be found and ended later. Start-up runs hba_registerForEvents: event
// buffer, catalog range, replay of queued events, then registrations from adapter down to base
// port and logical port. Many failures on the way down are printed or traced and skipped, so that
// the remaining ports still get theirs. Keyed handles go in through aenHandleMapPut, which keeps
// one per category and key; hba_deRegisterEvents empties the tables and frees the buffer last.
AGT_MODULE_LOGGER("AgtLibEvent");

namespace {

// Registration handles per category: by key text, and the general ones.
// Guarded by a lock of their own (the ring's lock would do as well; neither is
// ever held while the other is taken), held for each access alone and never
// across a call into the adapter access layer.
RecursiveMutex tableMutex;
// The handles are void pointers because the team category holds a kvxl_vlan_team_aen_rec_s and the
// others a kvxl_aen_handle. The key is the serial for an adapter, the WWN or MAC text for a port,
// and "0" for the single team and VLAN registration.
std::map<std::string, void *> aenHandleMaps[AEN_CATEGORY_SLOTS];
// Registrations that belong to no single key: the one for added adapters and the general logical
// port one of each base port. They are only ended at shut-down.
std::vector<void *> aenHandleLists[AEN_CATEGORY_SLOTS];
bool bRegisterForEvents = false;
// The base port each logical port's three registrations (logical port,
// remote port, nexus) were made on, while all three stand.
std::map<std::string, kvxl_s *> lportRegisteredOn;

using Unregister = kvx_status (*)(kvxl_aen_handle *);

// The categories shut-down walks, in its order, with their unregister calls.
const struct {
    uint32_t category;
    Unregister unregister;
} kUnregisterRows[] = {
    {KVX_AEN_CAT_ADAPTER, kvxl_adapter_aen_unregister}, {KVX_AEN_CAT_PORT, kvxl_port_aen_unregister},
    {KVX_AEN_CAT_LPORT, kvxl_lport_aen_unregister},     {KVX_AEN_CAT_RPORT, kvxl_rport_aen_unregister},
    {KVX_AEN_CAT_ITNIM, kvxl_itnim_aen_unregister},     {KVX_AEN_CAT_AUDIT, kvxl_audit_aen_unregister},
    {KVX_AEN_CAT_IOC, kvxl_ioc_aen_unregister},         {KVX_AEN_CAT_ETHPORT, kvxl_ethport_aen_unregister},
};

// Gives nullptr for a category without a row, such as the team one. Callers then make no
// unregister call, which keeps the team record from being cast to kvxl_aen_handle;
// hba_deRegisterEvents ends that one with its own call.
Unregister unregisterOf(uint32_t category) {
    for (const auto &row : kUnregisterRows)
        if (row.category == category)
            return row.unregister;
    return nullptr;
}

void listAppend(uint32_t category, void *handle) {
    ScopedLock lock(tableMutex);
    aenHandleLists[category].push_back(handle);
}

// The bytes of the integer are formatted in memory order, so the value must be passed just as the
// access layer delivers it, without a byte swap. Swapping it would give another text and so
// another table key.
std::string wwnText(uint64_t wwn) {
    char t[WWN_TEXT_SIZE];
    wwnToString(reinterpret_cast<const uint8_t *>(&wwn), t, sizeof t);
    return t;
}

// The WWN text of an FC or FCoE handle, the MAC text of an Ethernet function.
std::string portTextOf(kvxl_s *h) {
    if (kvxl_handle_get_ioc_type(h) == IOC_TYPE_ETH) {
        uint8_t mac[6] = {};
        kvxl_handle_get_mac(h, mac);
        char t[MAC_TEXT_SIZE];
        macToString(mac, t, sizeof t);
        return t;
    }
    return wwnText(kvxl_handle_get_pwwn(h));
}

using CategoryCallback = void (*)(void *, uint32_t, void *, kvx_timeval_s);

// Picks the handler for a replayed record. These are the handlers the live registrations use too,
// except that a logical port's own registration goes through ownLportEventCallback, which drops
// event 1; a replayed event 1 is delivered.
CategoryCallback replayCallbackOf(uint32_t category) {
    switch (category) {
    case KVX_AEN_CAT_ADAPTER: return hba_AdapterEventCallback;
    case KVX_AEN_CAT_PORT: return hba_PPortEventCallback;
    case KVX_AEN_CAT_LPORT: return hba_LPortEventCallback;
    case KVX_AEN_CAT_RPORT: return hba_RPortEventCallback;
    case KVX_AEN_CAT_ITNIM: return hba_ITNEventCallback;
    case KVX_AEN_CAT_AUDIT: return hba_AuditEventCallback;
    case KVX_AEN_CAT_IOC: return hba_IocEventCallback;
    default: return nullptr; // Ethernet port events are not replayed; 11 and 12 below
    }
}

} // namespace

// A key holds one registration: one it already held is unregistered, since
// nothing could reach it afterwards. That happens when the event that should
// have ended it never came (the driver's event queue overflowed and dropped
// a deletion): kept, it would stay registered for good and deliver every
// later event of its port once more.
void aenHandleMapPut(uint32_t category, const std::string &key, void *handle) {
    void *replaced = nullptr;
    {
        ScopedLock lock(tableMutex);
        void *&slot = aenHandleMaps[category][key];
        // Putting the same handle again must not end it, so only a different one counts as
        // replaced. For a new key, operator[] creates a null slot and there is nothing to
        // unregister.
        if (slot != handle)
            replaced = slot;
        slot = handle;
    }
    if (replaced != nullptr)
        if (Unregister u = unregisterOf(category))
            u(static_cast<kvxl_aen_handle *>(replaced));
}

// Returns false when the key holds nothing, and true once the entry is taken out, whatever the
// unregister call answers. The category indexes the table directly, so it must be below
// AEN_CATEGORY_SLOTS.
bool aenHandleMapUnregister(uint32_t category, const std::string &key) {
    void *handle = nullptr;
    {
        ScopedLock lock(tableMutex);
        auto it = aenHandleMaps[category].find(key);
        if (it == aenHandleMaps[category].end())
            return false;
        // The entry leaves the table before the handle is unregistered. Two threads ending the
        // same key therefore cannot both get the handle: the second finds no entry and returns
        // false.
        handle = it->second;
        aenHandleMaps[category].erase(it);
        lportRegisteredOn.erase(key);
    }
    if (Unregister u = unregisterOf(category))
        u(static_cast<kvxl_aen_handle *>(handle));
    return true;
}

namespace {

// The categories of a logical port's own registrations.
constexpr uint32_t kLportCategories[] = {KVX_AEN_CAT_LPORT, KVX_AEN_CAT_RPORT, KVX_AEN_CAT_ITNIM};

// Reads the base port out of the handle itself. Call it with tableMutex held and on a handle still
// in the table: handles are taken out before they are unregistered, so one found there has not
// been ended yet.
bool madeOn(void *handle, kvxl_s *base) { return static_cast<kvxl_aen_handle *>(handle)->port == base; }

} // namespace

// Goes through the handles rather than lportRegisteredOn, because that map lists only ports that
// got all three registrations. A port with just its remote port registration on this base is
// reported too, and the set keeps a port found in several categories from appearing twice.
std::set<std::string> lportsRegisteredOn(kvxl_s *base) {
    std::set<std::string> ports;
    ScopedLock lock(tableMutex);
    for (uint32_t c : kLportCategories)
        for (const auto &[port, handle] : aenHandleMaps[c])
            if (madeOn(handle, base))
                ports.insert(port);
    return ports;
}

// Ends the port's registrations made on this base and leaves those made on another one. If a port
// has moved from base A to base B and its handles were replaced, a late call for A finds B in each
// handle and changes nothing.
void lportUnregisterOn(kvxl_s *base, const std::string &port) {
    for (uint32_t c : kLportCategories) {
        void *handle = nullptr;
        {
            ScopedLock lock(tableMutex);
            auto it = aenHandleMaps[c].find(port);
            if (it == aenHandleMaps[c].end() || !madeOn(it->second, base))
                continue;
            handle = it->second;
            aenHandleMaps[c].erase(it);
            // Without its entry here, registeredOn answers false, so the next
            // hba_registerLportEvents for the port registers again instead of returning early.
            lportRegisteredOn.erase(port);
        }
        if (Unregister u = unregisterOf(c))
            u(static_cast<kvxl_aen_handle *>(handle));
    }
}

bool registerForEventsFlag() {
    ScopedLock lock(tableMutex);
    return bRegisterForEvents;
}

// Adds keyed and general registrations. With two logical ports registered on one base port, the
// logical port category counts 3: two keyed handles and the general one. A category out of range
// gives 0.
size_t aenHandleCount(uint32_t category) {
    ScopedLock lock(tableMutex);
    return category < AEN_CATEGORY_SLOTS ? aenHandleMaps[category].size() + aenHandleLists[category].size() : 0;
}

// The buffer has to exist before the replay, which already runs the event callbacks, so a failure
// there ends start-up at once. The result is that of the adapter registration, as hba_getOldEvents
// returns 0 in every case.
int hba_registerForEvents() {
    AGT_TRACE("Inside register for events");
    AGT_TRACE("Before invoking hba_initEventBuffer()");
    int ret = static_cast<int>(hba_initEventBuffer());
    AGT_TRACE("After invoking hba_initEventBuffer - retVal :%d ", ret);
    if (ret != 0)
        return ret;
    buildAenCatalogRange();
    AGT_TRACE("Before invoking hba_getOldEvents()");
    ret = hba_getOldEvents();
    AGT_TRACE("After invoking hba_getOldEvents - retVal :%d ", ret);
    AGT_TRACE("Before invoking hba_registerForAdapterEvents()");
    ret = hba_registerForAdapterEvents();
    AGT_TRACE("After invoking hba_registerForAdapterEvents - retVal :%d ", ret);
    return ret;
}

// Walks adapters, their IOCs and the ports of each IOC, and hands each queued record to its
// callback. A port whose events cannot be read is skipped. The flag is false for the length of the
// walk and becomes true at its end, even if ports were skipped.
int hba_getOldEvents() {
    AGT_TRACE("Getting number of ioc after getNumIocs()  :%d ", 0);
    {
        ScopedLock lock(tableMutex);
        bRegisterForEvents = false;
    }
    std::vector<kvx_aen_rec_s> recs(1024);
    // Adapter ids start at 1, while the IOC and port indexes below start at 0.
    for (uint32_t a = 1; a <= kvxl_adapter_get_num(); ++a) {
        kvxl_adapter_s *node = kvxl_adapter_get_by_id(a);
        if (node == nullptr)
            continue;
        const int iocs = kvxl_adapter_get_num_ioc(a);
        for (int i = 0; i < iocs; ++i) {
            kvxl_ioc_s *ioc = kvxl_adapter_get_ioc(node, static_cast<uint32_t>(i));
            if (ioc == nullptr)
                continue;
            for (uint32_t k = 0; k < kvxl_ioc_get_num_port(ioc); ++k) {
                AGT_TRACE("Fetching events for IOC  :%d ", (int)k);
                kvxl_s *h = kvxl_port_get_ioc(ioc, k);
                if (h == nullptr)
                    continue;
                // The count goes in as the room in recs and comes back as the number of records,
                // so it must be set afresh for each port. Left over from a port with 3 events, it
                // would offer the next one room for only 3.
                uint32_t count = static_cast<uint32_t>(recs.size());
                kvx_status st = kvxl_aen_get_events(h, recs.data(), &count, 1);
                AGT_TRACE("After kvxl_aen_get_events- retVal : %d, NoOfEvents, count : %d ", (int)st, (int)count);
                if (st != KVX_STATUS_OK) {
                    printf("Unable to get event information. status: %x", (unsigned)st);
                    AGT_TRACE("Returned error from kvxl_aen_get_events.Continue with other IOCs");
                    continue;
                }
                // The second bound keeps the loop inside the 1024 records even if the returned
                // count is larger.
                for (uint32_t n = 0; n < count && n < recs.size(); ++n) {
                    kvx_aen_rec_s &r = recs[n];
                    AGT_TRACE("Event Index: %d, EventCategory: %d ", (int)n, (int)r.category);
                    // The team and VLAN callbacks take no context argument, so their type does not
                    // fit the table of replayCallbackOf and they are called directly. Records of a
                    // category without a callback are passed over.
                    if (r.category == KVX_AEN_CAT_TEAM)
                        adapter_teamEventCallback(r.event, r.data, r.tv);
                    else if (r.category == KVX_AEN_CAT_VLAN)
                        adapter_vlanEventCallback(r.event, r.data, r.tv);
                    else if (CategoryCallback cb = replayCallbackOf(r.category))
                        cb(nullptr, r.event, r.data, r.tv);
                }
            }
        }
    }
    {
        ScopedLock lock(tableMutex);
        bRegisterForEvents = true;
    }
    AGT_TRACE("Returned from getOldEvents.Value bRegisterForEvents is set to 1");
    return 0;
}

// Registers for added adapters first, then for each adapter present and its ports, and last for
// team and VLAN events. Only a failure of the first call ends it early; the final result is the
// status of the team and VLAN registration, so failures of single adapters show up only in the
// output and the trace.
int hba_registerForAdapterEvents() {
    AGT_TRACE("Before kvxl_adapter_aen_register invocation-add adapter");
    kvxl_aen_handle *general = nullptr;
    kvx_status st = kvxl_adapter_aen_register(nullptr, hba_AdapterEventCallback, nullptr, &general, 2);
    AGT_TRACE("After kvxl_adapter_aen_register invocation-add adapter. retVal = %d", (int)st);
    if (st != KVX_STATUS_OK) {
        printf("Unable to register for adapter add events. status:%d \n", (int)st);
        AGT_TRACE("Returned error from kvxl_adapter_aen_register");
        return static_cast<int>(st);
    }
    listAppend(KVX_AEN_CAT_ADAPTER, general);

    const uint32_t n = kvxl_adapter_get_num();
    AGT_TRACE("After kvxl_adapter_get_num invocation. uCount = %d", (int)n);
    // Having no adapter is not an error. The general registration made above stays in place, so an
    // adapter added later is still announced.
    if (n == 0) {
        printf("No KVX adapters found\n");
        AGT_TRACE("Returned - No KVX Adapters found.");
        return 0;
    }
    for (uint32_t a = 1; a <= n; ++a) {
        AGT_TRACE("Event registration For the Adapter = %d", (int)a);
        kvxl_adapter_s *node = kvxl_adapter_get_by_id(a);
        if (node == nullptr) {
            printf("ERROR: Unable to open handle to Adapter id %d\n", (int)a);
            AGT_TRACE("Unable to open handle for Adapter id = %d. Continue with other adapters.", (int)a);
            continue;
        }
        char serial[16] = {};
        kvxl_adapter_get_serial(node, serial);
        // A first byte of 0x80 or more cannot start ASCII text, so the serial is then taken as
        // empty. The cast matters where char is signed: 0xFF would otherwise compare as -1 and
        // pass as text.
        if (static_cast<unsigned char>(serial[0]) >= 0x80)
            serial[0] = '\0';
        AGT_TRACE("Before invoking kvxl_adapter_aen_register-Remove adapter");
        kvxl_aen_handle *r = nullptr;
        st = kvxl_adapter_aen_register(node, hba_AdapterEventCallback, node, &r, 2);
        AGT_TRACE("After kvxl_adapter_aen_register invocation - Remove adapter. retVal = %d ", (int)st);
        if (st != KVX_STATUS_OK) {
            printf("Unable to register for adapter related events. status:%d \n", (int)st);
            AGT_TRACE("Couldnt register for adapter events. Continue");
            // The adapter's ports are left out as well, since their registration comes further
            // down in the same pass.
            continue;
        }
        aenHandleMapPut(KVX_AEN_CAT_ADAPTER, serial, r);
        const int iocs = kvxl_adapter_get_num_ioc(a);
        AGT_TRACE("After kvxl_adapter_get_num_ioc adapterlist = %d, portCount = %d ", (int)a, iocs);
        for (int i = 0; i < iocs; ++i) {
            kvxl_ioc_s *ioc = kvxl_adapter_get_ioc(node, static_cast<uint32_t>(i));
            if (ioc == nullptr)
                continue;
            AGT_TRACE(" Event registration for all by looping iocListof port = %d", i);
            for (uint32_t k = 0; k < kvxl_ioc_get_num_port(ioc); ++k) {
                kvxl_s *h = kvxl_port_get_ioc(ioc, k);
                if (h == nullptr) {
                    AGT_ERROR("Error: kvxl_port_get_ioc failed ioc %d/%d", i, (int)k);
                    continue;
                }
                hba_registerEventsForIoc(h, serial);
            }
        }
    }

    kvxl_vlan_team_aen_rec_s *kvi = nullptr;
    st = kvxl_vlan_team_aen_register(adapter_vlanEventCallback, adapter_teamEventCallback, nullptr, nullptr, &kvi);
    if (st == KVX_STATUS_OK)
        aenHandleMapPut(KVX_AEN_CAT_TEAM, "0", kvi);
    else
        AGT_TRACE("Couldnt register for KVI events.");
    AGT_TRACE("Done with Adapter related event registration.");
    return static_cast<int>(st);
}

// Registers one base port for IOC, port and audit events, and either for Ethernet port events or
// for those of its logical ports. Each registration is independent: a failure is reported and the
// next one is tried, so 0 means only that the arguments were not null.
int hba_registerEventsForIoc(kvxl_s *h, const char *serial) {
    if (h == nullptr || serial == nullptr)
        return -1;
    const bool eth = kvxl_handle_get_ioc_type(h) == IOC_TYPE_ETH;
    const std::string port = portTextOf(h);
    setBasePortSerial(port, serial);

    AGT_TRACE("Before kvxl_ioc_aen_register invocation.");
    // One variable serves all registrations below. It is read only after a call that returned
    // KVX_STATUS_OK; after a failure it may still hold the handle of the registration before.
    kvxl_aen_handle *r = nullptr;
    kvx_status st = kvxl_ioc_aen_register(h, hba_IocEventCallback, h, &r);
    AGT_TRACE("After kvxl_ioc_aen_register invocation - retVal = %d ", (int)st);
    if (st != KVX_STATUS_OK) {
        printf("Unable to register for IOC events. status: %x\n", (unsigned)st);
        AGT_TRACE("Unable to register for IOC events.Continue..");
    } else {
        aenHandleMapPut(KVX_AEN_CAT_IOC, port, r);
        // A base port is entered as its own base port. Logical ports get the text of the port they
        // were registered on, in hba_registerLportEvents.
        setPortBasePort(port, port);
    }

    if (!eth) {
        AGT_TRACE("Before LPortEvents registration.");
        // The result is not looked at, so a failed logical port listing does not keep the port and
        // audit registrations below from being made.
        hba_registerForLPortEvents(h, port.c_str(), 0);
        AGT_TRACE("After LPortEvents registration.");
    } else {
        uint8_t mac[6] = {};
        kvxl_handle_get_mac(h, mac);
        st = kvxl_ethport_aen_register(h, cna_EthPortEventCallback, h, mac, &r);
        if (st != KVX_STATUS_OK) {
            printf("Unable to register for Eth PORT events. status: %x\n\n", (unsigned)st);
            AGT_TRACE("Unable to register for Eth PORT events. status: %x\n", (unsigned)st);
        } else {
            aenHandleMapPut(KVX_AEN_CAT_ETHPORT, port, r);
            setPortBasePort(port, port);
        }
    }

    kvx_port_aen_data_s key;
    // Only one of the two identifiers is filled in, the MAC for an Ethernet function and the WWN
    // otherwise; the rest of the key has to be zero rather than stack contents.
    memset(&key, 0, sizeof key);
    if (eth)
        kvxl_handle_get_mac(h, key.mac);
    else
        key.pwwn = kvxl_handle_get_pwwn(h);
    AGT_TRACE("Before kvxl_port_aen_register for portData = %s", port.c_str());
    st = kvxl_port_aen_register(h, hba_PPortEventCallback, h, &key, &r);
    AGT_TRACE("After kvxl_port_aen_register. retVal = %d", (int)st);
    if (st != KVX_STATUS_OK) {
        printf("Unable to register for PORT events. status: %x\n", (unsigned)st);
        AGT_TRACE("Unable to register for PORT events..Continue");
    } else {
        aenHandleMapPut(KVX_AEN_CAT_PORT, port, r);
        setPortBasePort(port, port);
    }

    // The audit key is the port WWN; an Ethernet function's handle carries
    // none, so its registration matches the audit events of WWN 0 only.
    kvx_audit_aen_data_s audit;
    memset(&audit, 0, sizeof audit);
    audit.pwwn = kvxl_handle_get_pwwn(h);
    AGT_TRACE("Before kvxl_audit_aen_register for auditdata.pwwn = %s", port.c_str());
    st = kvxl_audit_aen_register(h, hba_AuditEventCallback, h, &audit, &r);
    AGT_TRACE("After kvxl_audit_aen_register. retVal = %d", (int)st);
    if (st != KVX_STATUS_OK) {
        printf("Unable to register for AUDIT events. status: %x\n", (unsigned)st);
        AGT_TRACE("Unable to register for AUDIT events.");
    } else {
        aenHandleMapPut(KVX_AEN_CAT_AUDIT, port, r);
    }
    return 0;
}

// Makes the general registration before asking for the list of logical ports. A port created in
// between is then announced, listed or both, and being met twice is harmless because
// hba_registerLportEvents keeps one registration per category.
int hba_registerForLPortEvents(kvxl_s *h, const char *portText, uint32_t vfId) {
    AGT_TRACE("Before the general LPORT event registration-kvxl_lport_aen_register. lportWWN=%s.", portText);
    kvx_lport_aen_data_s key;
    memset(&key, 0, sizeof key);
    kvxl_aen_handle *r = nullptr;
    kvx_status st = kvxl_lport_aen_register(h, hba_LPortEventCallback, h, &key, &r, 2);
    AGT_TRACE("After kvxl_lport_aen_register- general retVal = %d", (int)st);
    // Kept in the list and not under portText: in the map it would share its key with the
    // registration of a logical port of the same WWN, and whichever came second would end the
    // other.
    if (st == KVX_STATUS_OK)
        listAppend(KVX_AEN_CAT_LPORT, r);

    AGT_TRACE("Before the kvxl_fabric_get_lports .");
    std::vector<uint64_t> wwns(256);
    uint32_t count = static_cast<uint32_t>(wwns.size());
    st = kvxl_fabric_get_lports(h, static_cast<uint16_t>(vfId), wwns.data(), &count);
    AGT_TRACE("After kvxl_fabric_get_lports. no of lports =%d, retVal = %d", (int)count, (int)st);
    if (st != KVX_STATUS_OK) {
        AGT_TRACE("returned failure after kvxl_fabric_get_lports");
        return static_cast<int>(st);
    }
    // Stays 0 when the fabric lists no logical port. Otherwise it ends up as the result for the
    // last port, while a failed attribute read returns at once and leaves the remaining ports
    // unregistered.
    int last = 0;
    for (uint32_t n = 0; n < count && n < wwns.size(); ++n) {
        AGT_TRACE("Before kvxl_lport_get_attr for lportNo=%d and lportWWN=%s. ", (int)n, wwnText(wwns[n]).c_str());
        kvx_lport_attr_s attr;
        memset(&attr, 0, sizeof attr);
        st = kvxl_lport_get_attr(h, static_cast<uint16_t>(vfId), wwns[n], &attr);
        AGT_TRACE("After kvxl_lport_get_attr.  retVal = %d", (int)st);
        if (st != KVX_STATUS_OK) {
            AGT_TRACE("returned failure after kvxl_lport_get_attr.");
            return static_cast<int>(st);
        }
        last = hba_registerLportEvents(h, attr.pwwn);
    }
    return last;
}

// Swapping each category's tables into locals empties them in one step under the lock, and the
// unregister calls follow without it. The lock is thus free if a callback needs the tables
// meanwhile, and a second run finds no handle to end twice.
void hba_deRegisterEvents() {
    AGT_TRACE("Inside the hba_deRegisterEvents.");
    for (const auto &row : kUnregisterRows) {
        std::map<std::string, void *> mapped;
        std::vector<void *> listed;
        {
            ScopedLock lock(tableMutex);
            mapped.swap(aenHandleMaps[row.category]);
            listed.swap(aenHandleLists[row.category]);
            lportRegisteredOn.clear();
        }
        for (auto &entry : mapped)
            row.unregister(static_cast<kvxl_aen_handle *>(entry.second));
        for (void *h : listed)
            row.unregister(static_cast<kvxl_aen_handle *>(h));
    }
    std::map<std::string, void *> kvi;
    {
        ScopedLock lock(tableMutex);
        kvi.swap(aenHandleMaps[KVX_AEN_CAT_TEAM]);
    }
    // One registration slot: unregistering it once is enough, and a shut-down
    // that runs again finds the table empty and leaves the slot alone.
    if (!kvi.empty())
        kvxl_vlan_team_aen_unregister(static_cast<kvxl_vlan_team_aen_rec_s *>(kvi.begin()->second));
    // Comes after the unregister calls, the reverse of start-up, because a callback that is still
    // registered may deliver an event.
    hba_freeEventBuffer();
    AGT_TRACE("Done with  hba_deRegisterEvents.");
}

namespace {

// A logical port's own registration hears every event of the port but the
// announcement of a new one (1): the base port's general registration
// (key 0) hears each of those, so that a port registered before its
// announcement comes (by the creation that made it, say) hears it once.
void ownLportEventCallback(void *ctx, uint32_t event, void *data, kvx_timeval_s tv) {
    if (event != KVX_LPORT_AEN_NEW)
        hba_LPortEventCallback(ctx, event, data, tv);
}

// The registrations a logical port gets, with the line printed when one
// fails.
const struct {
    uint32_t category;
    // Gives the three registration calls one signature, as the remote port call takes one argument
    // fewer than the others. The lambdas capture nothing, which lets them convert to plain
    // function pointers.
    kvx_status (*registerOn)(kvxl_s *, const kvx_lport_aen_data_s &, kvxl_aen_handle **);
    // Used as the printf format itself, so it must take exactly one unsigned argument.
    const char *failure;
} kLportRows[] = {
    {KVX_AEN_CAT_LPORT,
     [](kvxl_s *h, const kvx_lport_aen_data_s &k, kvxl_aen_handle **r) {
         return kvxl_lport_aen_register(h, ownLportEventCallback, nullptr, &k, r, 2);
     },
     "Unable to register for LPORT events. status:%x \n"},
    {KVX_AEN_CAT_RPORT,
     [](kvxl_s *h, const kvx_lport_aen_data_s &k, kvxl_aen_handle **r) {
         return kvxl_rport_aen_register(h, hba_RPortEventCallback, nullptr, &k, r);
     },
     "Unable to register for RPORT events. status:%x \n"},
    {KVX_AEN_CAT_ITNIM,
     [](kvxl_s *h, const kvx_lport_aen_data_s &k, kvxl_aen_handle **r) {
         return kvxl_itnim_aen_register(h, hba_ITNEventCallback, nullptr, &k, r, 2);
     },
     "Unable to register for ITNexus events. status:%x \n"},
};

// True when the logical port has its three registrations on this base port.
bool registeredOn(const std::string &port, kvxl_s *h) {
    // The base port must match and each category must hold a handle. A port recorded on another
    // base gives false, and registering it again then moves its handles to the new one.
    ScopedLock lock(tableMutex);
    auto it = lportRegisteredOn.find(port);
    if (it == lportRegisteredOn.end() || it->second != h)
        return false;
    for (const auto &row : kLportRows)
        if (aenHandleMaps[row.category].count(port) == 0)
            return false;
    return true;
}

} // namespace

// Each registration made replaces the one its key held (aenHandleMapPut), so
// a port never ends with two of one category, whoever registered it first:
// start-up, the creation that made it, its event 1, or a resynchronisation.
int hba_registerLportEvents(kvxl_s *h, uint64_t lpwwn) {
    if (h == nullptr)
        return -1;
    const std::string port = wwnText(lpwwn);
    // The lock is not held from this check to the registrations, so two threads may both get past
    // it. Each then registers, and aenHandleMapPut ends the handle that is replaced.
    if (registeredOn(port, h))
        return 0;
    const std::string base = portTextOf(h);
    kvx_lport_aen_data_s key;
    memset(&key, 0, sizeof key);
    key.lpwwn = lpwwn;
    int last = 0;
    // The returned status is that of the last row alone, so success of all three is tracked apart.
    // If the remote port row fails and the nexus row succeeds, the result is 0 but the port is not
    // recorded as complete, and a later call tries all three again.
    bool all = true;
    for (const auto &row : kLportRows) {
        kvxl_aen_handle *r = nullptr;
        const kvx_status st = row.registerOn(h, key, &r);
        last = static_cast<int>(st);
        if (st != KVX_STATUS_OK) {
            printf(row.failure, (unsigned)st);
            all = false;
            continue;
        }
        aenHandleMapPut(row.category, port, r);
        setPortBasePort(port, base);
    }
    if (all) {
        ScopedLock lock(tableMutex);
        lportRegisteredOn[port] = h;
    }
    return last;
}

// The event catalogue and the event ring (logger AgtLibEvent; the stored
// events also go to "EvtLogger" and "SyslogEvtLogger").
#include "AgtLibEvent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>

#include "AgtLibLog.h"
#include "common/Mutex.h"

// Holds a fixed table of adapter events, searched by category and event id, and a ring in memory
// that keeps the latest events for readers. hba_eventBufferUpdate completes an event with its base
// port and adapter serial from two maps, stores it, writes it to two log channels and advances the
// ring; hba_getEvents and hba_getEvents_timeStamp copy records out, oldest first. One mutex guards
// the ring and both maps. buildAenCatalogRange has to run before catalogue searches, and
// hba_initEventBuffer before events can be stored or read.
AGT_MODULE_LOGGER("AgtLibEvent");

namespace {
// Both loggers are fetched once when the library is loaded. Their levels are checked for each
// event in logEvent, so a later configuration change takes effect.
const log4cxx::LoggerPtr evtLogger = log4cxx::Logger::getLogger("EvtLogger");
const log4cxx::LoggerPtr syslogEvtLogger = log4cxx::Logger::getLogger("SyslogEvtLogger");
} // namespace

// ---- catalogue -----------------------------------------------------------

// Entries of one category adjacent; the ranges below rely on it.
const _aenCatalogEntry_s aenCatalog[AEN_CATALOG_ENTRIES + 1] = {
    {1, 1, 4, "KVX_AEN_ADAPTER_ADD", "New adapter found: SN = %s base port WWN = %s."},
    {2, 1, 3, "KVX_AEN_ADAPTER_REMOVE", "Adapter removed: SN = %s."},

    {1, 8, 4, "KVX_AEN_AUDIT_AUTH_ENABLE", "Authentication enabled for base port: WWN = %s."},
    {2, 8, 4, "KVX_AEN_AUDIT_AUTH_DISABLE", "Authentication disabled for base port: WWN = %s."},
    {3, 8, 1, "KVX_AEN_AUDIT_FLASH_ERASE", "Flash partition instance %d of type %d erased, WWN = %s."},
    {4, 8, 1, "KVX_AEN_AUDIT_FLASH_UPDATE", "Flash partition instance %d of type %d updated, WWN = %s."},

    {1, 10, 4, "KVX_AEN_ETHPORT_LINKUP", "Base port ethernet linkup: mac = %s CEE status = %s."},
    {2, 10, 4, "KVX_AEN_ETHPORT_LINKDOWN", "Base port ethernet linkdown: mac = %s."},
    {3, 10, 4, "KVX_AEN_ETHPORT_ENABLE", "Base port ethernet interface enabled: mac = %s."},
    {4, 10, 4, "KVX_AEN_ETHPORT_DISABLE", "Base port ethernet interface disabled: mac = %s."},

    {1, 9, 4, "KVX_AEN_IOC_HBGOOD", "Heart Beat of IOC %d is good."},
    {2, 9, 1, "KVX_AEN_IOC_HBFAIL", "Heart Beat of IOC %d has failed."},
    {3, 9, 4, "KVX_AEN_IOC_ENABLE", "IOC %d is enabled."},
    {4, 9, 4, "KVX_AEN_IOC_DISABLE", "IOC %d is disabled."},
    {5, 9, 3, "KVX_AEN_IOC_FWMISMATCH", "Running firmware version is incompatible with the driver version."},
    {6, 9, 1, "KVX_AEN_IOC_FWCFG_ERROR",
     "Link initialization failed due to firmware configuration read error: WWN = %s."},
    {7, 9, 2, "KVX_AEN_IOC_INVALID_VENDOR", "Unsupported switch vendor. Link initialization failed: WWN = %s."},
    {8, 9, 2, "KVX_AEN_IOC_INVALID_NWWN",
     "Invalid NWWN. Link initialization failed: NWWN = 00:00:00:00:00:00:00:00."},
    {9, 9, 2, "KVX_AEN_IOC_INVALID_PWWN",
     "Invalid PWWN. Link initialization failed: PWWN = 00:00:00:00:00:00:00:00."},

    {1, 5, 4, "KVX_AEN_ITNIM_ONLINE", "Target (WWN = %s) is online for initiator (WWN = %s)."},
    {2, 5, 4, "KVX_AEN_ITNIM_OFFLINE", "Target (WWN = %s) offlined by initiator (WWN = %s)."},
    {3, 5, 2, "KVX_AEN_ITNIM_DISCONNECT", "Target (WWN = %s) connectivity lost for initiator (WWN = %s)."},

    {1, 3, 4, "KVX_AEN_LPORT_NEW", "New logical port created: WWN = %s Role = %s."},
    {2, 3, 4, "KVX_AEN_LPORT_DELETE", "Logical port deleted: WWN = %s Role = %s."},
    {3, 3, 4, "KVX_AEN_LPORT_ONLINE", "Logical port online: WWN = %s Role = %s."},
    {4, 3, 4, "KVX_AEN_LPORT_OFFLINE", "Logical port taken offline: WWN = %s Role = %s."},
    {5, 3, 2, "KVX_AEN_LPORT_DISCONNECT", "Logical port lost fabric connectivity: WWN = %s Role = %s."},
    {6, 3, 4, "KVX_AEN_LPORT_NEW_PROP", "New virtual port created using proprietary interface: WWN = %s Role = %s."},
    {7, 3, 4, "KVX_AEN_LPORT_DELETE_PROP", "Virtual port deleted using proprietary interface: WWN = %s Role = %s."},
    {8, 3, 4, "KVX_AEN_LPORT_NEW_STANDARD", "New virtual port created using standard interface: WWN = %s Role = %s."},
    {9, 3, 4, "KVX_AEN_LPORT_DELETE_STANDARD", "Virtual port deleted using standard interface: WWN = %s Role = %s."},
    {10, 3, 3, "KVX_AEN_LPORT_NPIV_DUP_WWN", "Virtual port login failed. Duplicate WWN = %s reported by fabric."},
    {11, 3, 3, "KVX_AEN_LPORT_NPIV_FABRIC_MAX",
     "Virtual port (WWN = %s) login failed. Max NPIV ports already exist in fabric/fport."},
    {12, 3, 3, "KVX_AEN_LPORT_NPIV_UNKNOWN", "Virtual port (WWN = %s) login failed."},

    {1, 2, 4, "KVX_AEN_PORT_ONLINE", "Base port online: WWN = %s."},
    {2, 2, 3, "KVX_AEN_PORT_OFFLINE", "Base port offline: WWN = %s."},
    {3, 2, 4, "KVX_AEN_PORT_RLIR", "RLIR event not supported."},
    {4, 2, 4, "KVX_AEN_PORT_SFP_INSERT", "New SFP found: WWN/MAC = %s."},
    {5, 2, 3, "KVX_AEN_PORT_SFP_REMOVE", "SFP removed: WWN/MAC = %s."},
    {6, 2, 3, "KVX_AEN_PORT_SFP_POM", "SFP POM level to %s: WWN/MAC = %s."},
    {7, 2, 4, "KVX_AEN_PORT_ENABLE", "Base port enabled: WWN = %s."},
    {8, 2, 4, "KVX_AEN_PORT_DISABLE", "Base port disabled: WWN = %s."},
    {9, 2, 4, "KVX_AEN_PORT_AUTH_ON", "Authentication successful for base port: WWN = %s."},
    {10, 2, 2, "KVX_AEN_PORT_AUTH_OFF", "Authentication unsuccessful for base port: WWN = %s."},
    {11, 2, 2, "KVX_AEN_PORT_DISCONNECT", "Base port (WWN = %s) lost fabric connectivity."},
    {12, 2, 3, "KVX_AEN_PORT_QOS_NEG", "QOS negotiation failed for base port: WWN = %s."},
    {13, 2, 3, "KVX_AEN_PORT_FABRIC_NAME_CHANGE", "Base port WWN = %s Fabric WWN = %s."},
    {14, 2, 3, "KVX_AEN_PORT_SFP_ACCESS_ERROR", "SFP access error: WWN/MAC = %s."},
    {15, 2, 3, "KVX_AEN_PORT_SFP_UNSUPPORT", "Unsupported SFP found: WWN/MAC = %s."},

    {1, 4, 4, "KVX_AEN_RPORT_ONLINE", "Remote port (WWN = %s) online for logical port (WWN = %s)."},
    {2, 4, 4, "KVX_AEN_RPORT_OFFLINE", "Remote port (WWN = %s) offlined by logical port (WWN = %s)."},
    {3, 4, 2, "KVX_AEN_RPORT_DISCONNECT", "Remote port (WWN = %s) connectivity lost for logical port (WWN = %s)."},
    {4, 4, 4, "KVX_AEN_RPORT_QOS_PRIO", "QOS priority changed to %s: RPWWN = %s and LPWWN = %s."},
    {5, 4, 4, "KVX_AEN_RPORT_QOS_FLOWID", "QOS flow ID changed to %d: RPWWN = %s and LPWWN = %s."},

    {1, 11, 4, "KVX_AEN_TEAM_VLAN_ADD", "New VLAN id = %d added/enabled on mac = %s."},
    {2, 11, 4, "KVX_AEN_TEAM_VLAN_REMOVE", "New VLAN id = %d removed/disabled from mac = %s."},
    {3, 11, 4, "KVX_AEN_TEAM_CREATE", "New team mac = %s created/enabled."},
    {4, 11, 4, "KVX_AEN_TEAM_DELETE", "Team mac = %s deleted/disabled."},
    {5, 11, 4, "KVX_AEN_TEAM_PORT_ADD", "A port with mac = %s is added to team mac = %s."},
    {6, 11, 4, "KVX_AEN_TEAM_PORT_REMOVE", "A port with mac = %s is removed from team mac = %s."},
    {7, 11, 3, "KVX_AEN_TEAM_ACTIVE", "Active port has changed in team mac = %s."},

    {1, 12, 4, "KVX_AEN_VLAN_ADD", "New VLAN id = %d added/enabled on port mac = %s."},
    {2, 12, 4, "KVX_AEN_VLAN_REMOVE", "New VLAN id = %d removed/disabled from port mac = %s."},

    {0, 0, 0, nullptr, nullptr},
};

namespace {
// First and last index of a category's entries, both inclusive. The default 0 to 0 cannot express
// "empty": it points at entry 0, which is why findAenCatalogEntry compares the category again.
struct Range {
    uint32_t first = 0, last = 0;
};
// Indexed by category number, because the catalogue is grouped but not sorted by category: its
// groups start 1, 8, 10, 9.
Range aenCatalogRange[AEN_CATEGORY_SLOTS];
} // namespace

// Passes over the catalogue once and notes where each run of equal categories begins and ends.
// Category 8 starts at index 2 and runs to index 5, so its range becomes {2, 5} and the scan goes
// on at 6. If a category were split into two runs, the later run would replace the earlier and
// hide its entries.
void buildAenCatalogRange() {
    uint32_t i = 0;
    // Stops at the closing entry, whose id and category are both 0; a real entry must therefore
    // not have both at 0.
    while (!(aenCatalog[i].eventId == 0 && aenCatalog[i].category == 0)) {
        const uint32_t c = aenCatalog[i].category;
        const uint32_t first = i;
        // Looks one entry ahead. This stays inside the array because the closing entry's category
        // 0 differs from that of every real entry.
        while (aenCatalog[i + 1].category == c)
            ++i;
        // A category beyond the table is left out, and findAenCatalogEntry refuses the same
        // numbers.
        if (c < AEN_CATEGORY_SLOTS)
            aenCatalogRange[c] = {first, i};
        ++i;
    }
}

// Returns the index into aenCatalog, or -1 if there is no such event. For category 8 and event 3
// the range is 2 to 5, and the match is at index 4.
int findAenCatalogEntry(uint32_t category, uint32_t eventId) {
    if (category >= AEN_CATEGORY_SLOTS)
        return -1;
    const Range r = aenCatalogRange[category];
    for (uint32_t i = r.first; i <= r.last && i < AEN_CATALOG_ENTRIES; ++i)
        if (aenCatalog[i].category == category && aenCatalog[i].eventId == eventId)
            return static_cast<int>(i);
    return -1;
}

// ---- ring ------------------------------------------------------------------

namespace {

// Between updates writeIndex stays below maxEvents and names the slot the next event will take. A
// slot with eventTime 0 counts as unused, so stored events need a non-zero time.
struct EventRing {
    uint32_t maxEvents;
    uint32_t writeIndex;
    // Keeps rising when the ring wraps, so a sequence number identifies an event even after its
    // slot has been used again.
    uint32_t nextseqIndex;
    hbaEventInfo_t events[EVENT_RING_SLOTS];
};

// Static objects of the library. The threads that use them (the event
// threads and the heartbeat save) are stopped or waited for by free_hba_lib.
RecursiveMutex eventBufferMutex;
// Null before hba_initEventBuffer and after hba_freeEventBuffer; users test it while holding
// eventBufferMutex, since another thread may replace or free the ring.
EventRing *crvnHbaEventBuffer = nullptr;
// Two steps lead from a port to its adapter: port to base port here, base port to serial number in
// the next map. The keys are compared as exact text.
std::map<std::string, std::string> portToBasePortMap;
std::map<std::string, std::string> basePortToSerialMap;

// Copies at most size - 1 bytes and terminates, zero-filling behind.
template <size_t N> void putText(char (&dst)[N], const char *src) {
    // Clearing the whole field first supplies the terminator and also the result for a null
    // source, an empty text.
    memset(dst, 0, N);
    if (src != nullptr)
        memcpy(dst, src, strnlen(src, N - 1));
}

// Severities 1 and 2 log as errors, 3 as a warning, and anything else, 0 included, as information.
// The levels are static, so the returned reference stays valid.
const log4cxx::LevelPtr &levelOf(uint32_t severity) {
    static const log4cxx::LevelPtr error = log4cxx::Level::getError(), warn = log4cxx::Level::getWarn(),
                                   info = log4cxx::Level::getInfo();
    if (severity == 1 || severity == 2)
        return error;
    if (severity == 3)
        return warn;
    return info;
}

// Writes one event to both channels, the labelled text to evtLogger and the compact one to
// syslogEvtLogger. It runs under the ring's mutex, so the log order follows the sequence numbers,
// but a slow log target also holds up readers of the ring.
void logEvent(const hbaEventInfo_t &e) {
    // ctime_r's text in local time without its line end; it may fail for an
    // out-of-range time, which then logs an empty time.
    char when[100] = "";
    time_t t = static_cast<time_t>(e.eventTime);
    if (ctime_r(&t, when) == nullptr)
        when[0] = '\0';
    // Without a line end strcspn returns the text's length, and the terminator is simply written
    // over itself.
    when[strcspn(when, "\n")] = '\0';

    char full[1024];
    // A line longer than 1023 characters is cut at the end, so the message, which stands last, is
    // shortened first.
    snprintf(full, sizeof full,
             "SeqId: %u; Category: %u; EventId: %u; EventSeverity: %u; eventTime: %s; PortWwn/Mac: %s; "
             "BasePortWwn/Mac: %s; AdapterSNo: %s; eventMsg: %s;",
             e.seqId, e.eventCategory, e.eventID, e.eventSeverity, when, e.portWwn, e.basePortWwn,
             e.adapterSerialNum, e.eventMsg);
    char compact[1024];
    snprintf(compact, sizeof compact, "hba: %s, [%u-%u], %u, %u, %s, %s, %s, %s ", when, e.eventCategory, e.eventID,
             e.seqId, e.eventSeverity, e.adapterSerialNum, e.basePortWwn, e.portWwn, e.eventMsg);
    const log4cxx::LevelPtr &level = levelOf(e.eventSeverity);
    // Exceptions are stopped here because the caller advances the ring only after this returns;
    // one that escaped would leave writeIndex in place, and the next event would overwrite this
    // one. If the first channel throws, the second is skipped for this event.
    try {
        // forcedLog does not check the level itself, so it is checked here.
        if (evtLogger->isEnabledFor(level))
            evtLogger->forcedLog(level, full, LOG4CXX_LOCATION);
        if (syslogEvtLogger->isEnabledFor(level))
            syslogEvtLogger->forcedLog(level, compact, LOG4CXX_LOCATION);
    } catch (const std::exception &ex) {
        char line[128];
        snprintf(line, sizeof line, "Unable to send event to Syslog host. Exception=%s", ex.what());
        AGT_ERROR("%s", line);
    }
}

// An unknown key gives the text "Unknown" and adds nothing to the map.
std::string lookup(const std::map<std::string, std::string> &m, const std::string &key) {
    auto it = m.find(key);
    return it == m.end() ? std::string("Unknown") : it->second;
}

// Ring positions from the oldest record: the oldest is in slot writeIndex
// once the ring has wrapped, else in slot 0.
uint32_t oldestSlot(const EventRing &r) { return r.events[r.writeIndex].eventTime != 0 ? r.writeIndex : 0; }

// Before the first wrap writeIndex equals the number of events; afterwards each slot is filled.
// When the ring has just become full, writeIndex is back at 0 and the used slot there gives
// maxEvents, not 0.
uint32_t storedCount(const EventRing &r) {
    return r.events[r.writeIndex].eventTime != 0 ? r.maxEvents : r.writeIndex;
}

// Position 0 is the oldest record. In the example of 4 slots and 6 events, positions 0 to 3 map to
// slots 2, 3, 0 and 1, that is events 3, 4, 5 and 6. The position must be below storedCount.
const hbaEventInfo_t &atPosition(const EventRing &r, uint32_t pos) {
    return r.events[(oldestSlot(r) + pos) % r.maxEvents];
}

// Copies positions from..newest, at most *count, and sets *count.
void copyFrom(const EventRing &r, uint32_t from, uint32_t *count, hbaEventInfo_t *out, bool bySequence) {
    const uint32_t stored = storedCount(r);
    uint32_t n = 0;
    for (uint32_t pos = from; pos < stored && n < *count; ++pos, ++n) {
        out[n] = atPosition(r, pos);
        const uint32_t slot = (oldestSlot(r) + pos) % r.maxEvents;
        if (bySequence)
            AGT_TRACE("Copied events at location j=%u", slot);
        else
            AGT_TRACE("Copied events at location loc=%u", slot);
    }
    *count = n;
}

} // namespace

// Replaces an earlier entry for the same port. Only later events are affected, because each record
// keeps its own copy of the texts.
void setPortBasePort(const std::string &port, const std::string &basePort) {
    ScopedLock lock(eventBufferMutex);
    portToBasePortMap[port] = basePort;
}

// Belongs to the second step of the lookup. The map is independent of the ring and survives
// hba_freeEventBuffer.
void setBasePortSerial(const std::string &basePort, const std::string &serial) {
    ScopedLock lock(eventBufferMutex);
    basePortToSerialMap[basePort] = serial;
}

uint32_t hba_initEventBuffer() {
    AGT_TRACE("Buffer size calculated for event :%u ", static_cast<unsigned>(sizeof(EventRing)));
    // The zeroed memory matters: eventTime 0 marks the slots as unused, which oldestSlot and
    // storedCount depend on.
    EventRing *ring = static_cast<EventRing *>(calloc(1, sizeof(EventRing)));
    if (ring == nullptr) {
        printf("Not enough memory");
        AGT_TRACE("returned error since Not Enough memory");
        return 1;
    }
    ring->maxEvents = EVENT_RING_SLOTS;
    ring->writeIndex = 0;
    // Numbering starts at 1, as hba_getEvents treats a request for 0 as a request for 1.
    ring->nextseqIndex = 1;
    // The new ring is completed before the lock is taken and then swapped in. A repeated call
    // drops the stored events and restarts the numbering; when memory runs out, the function has
    // returned above and the old ring stays in use.
    ScopedLock lock(eventBufferMutex);
    free(crvnHbaEventBuffer);
    crvnHbaEventBuffer = ring;
    return 0;
}

int hba_freeEventBuffer() {
    {
        ScopedLock lock(eventBufferMutex);
        free(crvnHbaEventBuffer);
        // Clearing the pointer makes a second call harmless, as free accepts null, and lets
        // updates and readers notice that the ring is gone.
        crvnHbaEventBuffer = nullptr;
    }
    AGT_TRACE("done with  hba_freeEventBuffer");
    return 0;
}

// Stores one event in the slot at writeIndex, logs it and then advances the counters, all under
// one lock, so a reader cannot see a half-written record. Without a ring the event is reported as
// an error and dropped, not logged as an event.
void hba_eventBufferUpdate(uint32_t category, uint32_t eventId, uint32_t severity, int64_t time, const char *portText,
                           const char *message, const void *data, int dataLen) {
    AGT_TRACE("Entred hba_eventBufferUpdate");
    {
        ScopedLock lock(eventBufferMutex);
        if (crvnHbaEventBuffer == nullptr) {
            AGT_ERROR("crvnHbaEventBuffer is null");
        } else {
            EventRing &r = *crvnHbaEventBuffer;
            hbaEventInfo_t &e = r.events[r.writeIndex];
            // After a wrap the slot still holds the oldest event; clearing it keeps remains of
            // that out of the fields and out of eventData.
            memset(&e, 0, sizeof e);
            e.seqId = r.nextseqIndex;
            e.eventCategory = category;
            e.eventID = eventId;
            e.eventSeverity = severity;
            e.eventTime = time;
            putText(e.portWwn, portText);
            // The key is the text as stored in the record, so a port text cut to the field's size
            // must match the map in its cut form. If the port is not found, the base port becomes
            // "Unknown", and the serial lookup is then made with that text.
            const std::string base = lookup(portToBasePortMap, e.portWwn);
            putText(e.basePortWwn, base.c_str());
            putText(e.adapterSerialNum, lookup(basePortToSerialMap, e.basePortWwn).c_str());
            putText(e.eventMsg, message);
            if (data != nullptr && dataLen > 0) {
                const size_t n = static_cast<size_t>(dataLen < 40 ? dataLen : 40);
                // Copies up to the first zero byte and at most 40 bytes: a dataLen of 60 is
                // limited to 40, and the 4 bytes 'a', 'b', 0, 'c' store only "ab". The rest of the
                // field stays zero.
                memcpy(e.eventData, data, strnlen(static_cast<const char *>(data), n));
            }
            logEvent(e);
            ++r.nextseqIndex;
            ++r.writeIndex;
            AGT_TRACE("After incrementing - nextseqIndex = %d, writeIndex = %d", (int)r.nextseqIndex,
                      (int)r.writeIndex);
            // Wrapping at once keeps writeIndex a valid slot, which the readers use as an index
            // without a check.
            if (r.writeIndex >= r.maxEvents) {
                r.writeIndex = 0;
                AGT_TRACE("writeIndex reset to 0 after reaching maxEvent");
            }
            AGT_TRACE("Exitng if for crvnHbaEventBuffer");
        }
    }
    AGT_TRACE("Exited hba_eventBufferUpdate");
}

// Copies events starting with the one numbered seqId. Returns 0 with *count set to the number
// copied, or 1 with *count unchanged when an argument or the ring is null, or the number is not in
// the ring.
int hba_getEvents(uint32_t seqId, uint32_t *count, hbaEventInfo_t *out) {
    ScopedLock lock(eventBufferMutex);
    AGT_TRACE("hba_getEvents invoked. seqId = %u, pnumEvents= %u", seqId, count ? *count : 0);
    if (crvnHbaEventBuffer == nullptr || out == nullptr || count == nullptr) {
        AGT_TRACE("Returned error since crvnHbaEventBuffer or buffer is NULL");
        return 1;
    }
    const EventRing &r = *crvnHbaEventBuffer;
    // nextseqIndex has not been given out yet, so it and anything above it cannot be found. In a
    // new ring it is 1, and only 0 passes this test, to fail in the search below.
    if (seqId >= r.nextseqIndex) {
        AGT_TRACE("Returned error since crvnHbaEventBuffer->nextseqIndex = %u, is lessthan seqId = %u",
                  r.nextseqIndex, seqId);
        return 1;
    }
    if (seqId == 0) {
        seqId = 1;
        AGT_TRACE("Setting seqId to 1 from 0 ");
    }
    const uint32_t stored = storedCount(r);
    for (uint32_t pos = 0; pos < stored; ++pos) {
        // A number whose slot has been used again matches no record; the search then ends with 1
        // and does not move on to the next newer event.
        if (atPosition(r, pos).seqId == seqId) {
            AGT_TRACE("Found the starting seq in eventBuffer at index i=%u", (oldestSlot(r) + pos) % r.maxEvents);
            copyFrom(r, pos, count, out, true);
            AGT_TRACE("Copied pnumEvents = %u events before returning", *count);
            return 0;
        }
    }
    AGT_TRACE("Couldnt find the sequence in the event buffer.");
    return 1;
}

// Copies events starting with the first one found whose time is not before the given time; an
// equal time counts as found. The records behind it are copied without looking at their times. The
// search relies on times rising from old to new.
int hba_getEvents_timeStamp(uint32_t time, uint32_t *count, hbaEventInfo_t *out) {
    ScopedLock lock(eventBufferMutex);
    if (crvnHbaEventBuffer == nullptr || out == nullptr || count == nullptr) {
        AGT_TRACE("Returned error since crvnHbaEventBuffer or bufferis NULL");
        return 1;
    }
    const EventRing &r = *crvnHbaEventBuffer;
    const uint32_t stored = storedCount(r);
    // Compares only the low 32 bits of the stored time, matching the width of the parameter.
    auto before = [&](uint32_t pos) { return static_cast<uint32_t>(atPosition(r, pos).eventTime) < time; };
    // Coarse steps of 100 positions, then record by record.
    uint32_t pos = 0;
    // Jumps only if both ends of the step are too early, so the first match is not passed over.
    // With 250 records and the match at position 230, it goes 0, 100, 200 and stops because 300 is
    // out of range; the loop below then tests 200 to 230.
    while (pos + 100 < stored && before(pos) && before(pos + 100))
        pos += 100;
    for (; pos < stored; ++pos) {
        if (!before(pos)) {
            copyFrom(r, pos, count, out, false);
            return 0;
        }
    }
    AGT_TRACE("Returned error since There are no events after the time stamp %d in the event buffer. ", (int)time);
    return 1;
}

// Adapter events in the library: the event catalogue, the event record, the
// ring of the last 2000 records with its two readers, the callbacks the
// adapter access layer calls per category, and the registration of those
// callbacks at start-up with their removal at shut-down (logger AgtLibEvent;
// every stored event is also written to "EvtLogger" and "SyslogEvtLogger").
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "kvxl_aen.h"
#include "platform/time.h"

// One stored event. All texts are zero-terminated and zero-filled behind.
typedef struct hbaEventInfo_t {
    uint32_t seqId;            // 0: 1, 2, 3 ... given by the ring
    uint32_t eventCategory;    // 4
    uint32_t eventID;          // 8
    uint32_t eventSeverity;    // 12: 1 (gravest) to 4
    int64_t eventTime;         // 16: seconds since 1970 when the library handled it
    char nodeWwn[24];          // 24: always empty
    char portWwn[24];          // 48: WWN or MAC text of the port the event concerns
    char basePortWwn[24];      // 72: its base port, or "Unknown"
    char adapterSerialNum[16]; // 96: its adapter's serial number, or "Unknown"
    char eventMsg[256];        // 112: the catalogue's format filled in; may be empty
    char eventData[64];        // 368: the category data as text, up to its first zero byte
} hbaEventInfo_t;

static_assert(sizeof(hbaEventInfo_t) == 432, "event record is 432 bytes");
static_assert(offsetof(hbaEventInfo_t, eventTime) == 16 && offsetof(hbaEventInfo_t, eventMsg) == 112 &&
                  offsetof(hbaEventInfo_t, eventData) == 368,
              "event record layout");

// ---- catalogue -----------------------------------------------------------

struct _aenCatalogEntry_s {
    uint16_t eventId;
    uint16_t category;
    uint32_t severity;
    const char *name;
    const char *format; // %s takes a text, %d an integer
};

constexpr uint32_t AEN_CATEGORY_SLOTS = 13; // category numbers 0 to 12
constexpr uint32_t AEN_CATALOG_ENTRIES = 63;

extern const _aenCatalogEntry_s aenCatalog[AEN_CATALOG_ENTRIES + 1];

// Builds the per-category index ranges; run once by the event start-up.
void buildAenCatalogRange();
// The catalogue index of (category, event id), or -1.
int findAenCatalogEntry(uint32_t category, uint32_t eventId);

// ---- ring ------------------------------------------------------------------

constexpr uint32_t EVENT_RING_SLOTS = 2000;

// 0 when the ring is allocated, 1 without memory.
uint32_t hba_initEventBuffer();
// Releases the ring (also when it is absent); 0.
int hba_freeEventBuffer();
// Stores one event (dropped when the ring is absent). dataLen: how many bytes
// of the category data may be stored (at most 40).
void hba_eventBufferUpdate(uint32_t category, uint32_t eventId, uint32_t severity, int64_t time, const char *portText,
                           const char *message, const void *data, int dataLen);
// Copies the records from seqId (0 read as 1) onward, oldest first, at most
// *count of them; *count is set to the number copied. 0, or 1 for nothing.
int hba_getEvents(uint32_t seqId, uint32_t *count, hbaEventInfo_t *out);
// The same from the first record at or after the time (low 32 bits compared).
int hba_getEvents_timeStamp(uint32_t time, uint32_t *count, hbaEventInfo_t *out);

// Port maps read by the append and written by registration and callbacks.
void setPortBasePort(const std::string &port, const std::string &basePort);
void setBasePortSerial(const std::string &basePort, const std::string &serial);

// ---- callbacks ---------------------------------------------------------------

void hba_AdapterEventCallback(void *ctx, uint32_t event, void *data, kvx_timeval_s tv);
void hba_PPortEventCallback(void *ctx, uint32_t event, void *data, kvx_timeval_s tv);
void hba_LPortEventCallback(void *ctx, uint32_t event, void *data, kvx_timeval_s tv);
void hba_RPortEventCallback(void *ctx, uint32_t event, void *data, kvx_timeval_s tv);
void hba_ITNEventCallback(void *ctx, uint32_t event, void *data, kvx_timeval_s tv);
void hba_AuditEventCallback(void *ctx, uint32_t event, void *data, kvx_timeval_s tv);
void hba_IocEventCallback(void *ctx, uint32_t event, void *data, kvx_timeval_s tv);
void cna_EthPortEventCallback(void *ctx, uint32_t event, void *data, kvx_timeval_s tv);
void adapter_teamEventCallback(uint32_t event, void *data, kvx_timeval_s tv);
void adapter_vlanEventCallback(uint32_t event, void *data, kvx_timeval_s tv);

// Body of the detached thread that collects the heartbeat-failure archive.
void threadFuncForHeartbeatSupportSave();
// Waits until no heartbeat-failure collection is running, at most timeoutMs
// (scaled; PLAT_INFINITE: for ever). False when one still runs.
bool waitForHeartbeatSupportSave(uint32_t timeoutMs = PLAT_INFINITE);

// ---- registration ------------------------------------------------------------

int hba_registerForEvents();
int hba_getOldEvents();
int hba_registerForAdapterEvents();
int hba_registerEventsForIoc(kvxl_s *handle, const char *serial);
int hba_registerForLPortEvents(kvxl_s *handle, const char *portText, uint32_t vfId);
// Registers the logical-port, remote-port and nexus callbacks of the logical
// port lpwwn (wire byte order) on its base port; nothing when it has them on
// that base port already (registered on another, they move). 0, -1 without a
// handle, else the status of the last registration.
int hba_registerLportEvents(kvxl_s *base, uint64_t lpwwn);
void hba_deRegisterEvents();

// Registration tables, for the callbacks that keep them up to date: enters
// the handle under the key of the category, or takes it out and unregisters
// it (false when none was entered).
void aenHandleMapPut(uint32_t category, const std::string &key, void *handle);
bool aenHandleMapUnregister(uint32_t category, const std::string &key);
// The logical ports (WWN texts) with a logical-port, remote-port or nexus
// registration made on this base port, and the end of those of one port;
// its registrations on another base port stay.
std::set<std::string> lportsRegisteredOn(kvxl_s *base);
void lportUnregisterOn(kvxl_s *base, const std::string &port);
// 0 while the start-up replay runs, 1 afterwards.
bool registerForEventsFlag();
// Number of handles in the maps and lists of a category (tests, traces).
size_t aenHandleCount(uint32_t category);

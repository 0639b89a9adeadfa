// Event exports (logger HbaEvent).
#include "HbaEvent.h"

#include <memory>
#include <string>

#include "AgtLibEvent.h"
#include "common/RorOvedeError.h"

// Serves two JSON exports that return stored adapter events, one starting from a sequence index
// and one from a timestamp. Both pass their request to readEvents along with a constant
// EventReader, which supplies the request key, the read function and the log texts. readEvents
// fetches the records into a temporary array, and eventsToJson turns them into the reply.
AGT_MODULE_LOGGER("HbaEvent");

namespace {

using Reader = int (*)(uint32_t, uint32_t *, hbaEventInfo_t *);

// The records to the reply, oldest first; null for none.
Json::Value eventsToJson(const hbaEventInfo_t *events, uint32_t count) {
    // Starts as a null value; the first append turns it into an array, so a count of 0 yields null
    // rather than [].
    Json::Value reply;
    for (uint32_t i = 0; i < count; ++i) {
        const hbaEventInfo_t &e = events[i];
        Json::Value o(Json::objectValue);
        o["seqId"] = e.seqId;
        o["eventCategory"] = e.eventCategory;
        o["eventID"] = e.eventID;
        o["eventSeverity"] = e.eventSeverity;
        // Sent as decimal text, so callers see a JSON string here, not a number.
        o["eventTime"] = std::to_string(e.eventTime);
        o["nodeWwn"] = e.nodeWwn;
        o["portWwn"] = e.portWwn;
        o["basePortWwn"] = e.basePortWwn;
        o["adapterSerialNum"] = e.adapterSerialNum;
        o["eventData"] = e.eventData;
        o["eventMsg"] = e.eventMsg;
        reply.append(o);
    }
    return reply;
}

// The frame of both exports; the texts differ by reader. The 2000-record
// area lives on the heap: 864000 bytes are too many for a request thread's
// stack.
struct EventReader {
    const char *key;
    Reader read;
    // Selects only the trace format; it must agree with read, which does the actual choosing.
    bool byTime;
    const char *returns; // success trace
    const char *failed;  // WARN before ErrorEvent
};

const EventReader kBySequence = {"index", hba_getEvents, false, "getEvents returns array of hbaEventInfo_t",
                                 "hba_getEvents returned error."};
const EventReader kByTime = {"timestamp", hba_getEvents_timeStamp, true,
                             "getEventsByTimestamp returns array of hbaEventInfo_t",
                             "hba_getEvents_timeStamp returned error."};

Json::Value readEvents(const agt::ExportSite &site, const Json::Value &request, const EventReader &r) {
    agt::requireObject(site, request);
    const uint32_t from = agt::readUInt(request, r.key);
    std::unique_ptr<hbaEventInfo_t[]> area(new hbaEventInfo_t[EVENT_RING_SLOTS]());
    // Goes in as the capacity of area and afterwards serves as the number of records to convert.
    uint32_t count = EVENT_RING_SLOTS;
    const int ret = r.read(from, &count, area.get());
    // Traced before ret is checked, so failed reads are logged too. The index is printed signed:
    // 4294967295 appears as -1.
    if (r.byTime)
        agt::log(site, agt::Lvl::Trace, "hba_getEvents_timeStamp invoked. timestamp = %u, num = %d", from, (int)count);
    else
        agt::log(site, agt::Lvl::Trace, "hba_getEvents invoked. index = %d, num = %d", (int)from, (int)count);
    if (ret != 0)
        agt::fail(site, ErrorEvent(), agt::Lvl::Warn, "%s", r.failed);
    agt::log(site, agt::Lvl::Trace, "%s", r.returns);
    return eventsToJson(area.get(), count);
}

} // namespace

AGT_JSON_EXPORT(getEvents) { return readEvents(AGT_EXPORT_SITE(agtModuleLogger, 256), request, kBySequence); }

AGT_JSON_EXPORT(getEventsByTimestamp) {
    return readEvents(AGT_EXPORT_SITE(agtModuleLogger, 256), request, kByTime);
}

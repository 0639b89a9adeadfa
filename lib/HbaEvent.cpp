// Event exports (logger HbaEvent).
#include "HbaEvent.h"

#include <memory>
#include <string>

#include "AgtLibEvent.h"
#include "common/RorOvedeError.h"

AGT_MODULE_LOGGER("HbaEvent");

namespace {

using Reader = int (*)(uint32_t, uint32_t *, hbaEventInfo_t *);

// The records to the reply, oldest first; null for none.
Json::Value eventsToJson(const hbaEventInfo_t *events, uint32_t count) {
    Json::Value reply;
    for (uint32_t i = 0; i < count; ++i) {
        const hbaEventInfo_t &e = events[i];
        Json::Value o(Json::objectValue);
        o["seqId"] = e.seqId;
        o["eventCategory"] = e.eventCategory;
        o["eventID"] = e.eventID;
        o["eventSeverity"] = e.eventSeverity;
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

// The 2000-record area lives on the heap: 864000 bytes are too many for a
// request thread's stack.
Json::Value readEvents(const Json::Value &request, const char *key, Reader reader, bool byTime) {
    const uint32_t from = request[key].asUInt();
    std::unique_ptr<hbaEventInfo_t[]> area(new hbaEventInfo_t[EVENT_RING_SLOTS]());
    uint32_t count = EVENT_RING_SLOTS;
    const int ret = reader(from, &count, area.get());
    if (byTime)
        AGT_TRACE("hba_getEvents_timeStamp invoked. timestamp = %u, num = %d", from, (int)count);
    else
        AGT_TRACE("hba_getEvents invoked. index = %d, num = %d", (int)from, (int)count);
    if (ret != 0) {
        if (byTime)
            AGT_WARN("hba_getEvents_timeStamp returned error.");
        else
            AGT_WARN("hba_getEvents returned error.");
        throw ErrorEvent();
    }
    if (byTime)
        AGT_TRACE("getEventsByTimestamp returns array of hbaEventInfo_t");
    else
        AGT_TRACE("getEvents returns array of hbaEventInfo_t");
    return eventsToJson(area.get(), count);
}

} // namespace

extern "C" AGT_EXPORT Json::Value getEvents(const Json::Value &request) {
    return readEvents(request, "index", hba_getEvents, false);
}

extern "C" AGT_EXPORT Json::Value getEventsByTimestamp(const Json::Value &request) {
    return readEvents(request, "timestamp", hba_getEvents_timeStamp, true);
}

// The event callbacks, one per category: each picks the port text, fills the
// catalogue's message with the event's values and stores the record; the
// IOC, logical-port and adapter callbacks do a little more (logger
// AgtLibEvent).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "AgtLibCache.h"
#include "AgtLibCommon.h"
#include "AgtLibEvent.h"
#include "AgtLibLog.h"
#include "AgtLibSupportSave.h"
#include "AgtLibVport.h"
#include "kvxl.h"
#include "kvxl_drvparam.h"
#include "kvxl_enum.h"
#include "kvxl_mod.h"
#include "platform/time.h"

AGT_MODULE_LOGGER("AgtLibEvent");

namespace {

// One value for a conversion of a catalogue format.
struct Arg {
    // The constructors are implicit so that callers can write a mixed list such as {f.port, role}
    // straight into Filled::args. A text passed as const char * must not be null, which is why the
    // level and role texts are tested before they are put in a list.
    Arg(const std::string &t) : text(t), isText(true) {}
    Arg(const char *t) : text(t), isText(true) {}
    Arg(long n) : number(n), isText(false) {}
    std::string text;
    long number = 0;
    bool isText;
};

// Fills "%s" and "%d" of a catalogue format in order, at most 255
// characters. The formats are the library's own; a conversion without a
// value (or of the wrong kind) is left empty rather than read from nowhere.
std::string fillFormat(const char *format, const std::vector<Arg> &args) {
    // With the format "%s is %d" and the values "A" and 5 the result is "A is 5". A percent sign
    // followed by another character is copied as it stands, and one at the very end is compared
    // with the terminating zero, so the scan never reads past the text.
    std::string out;
    size_t next = 0;
    for (const char *p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
            if (next < args.size()) {
                const Arg &a = args[next];
                // The kind of the value decides how it is written, not the letter after the
                // percent sign: a number under %s comes out as its decimal digits.
                out += a.isText ? a.text : std::to_string(a.number);
            }
            // The value counter advances even when no value is left, so later conversions come out
            // empty too. The extra step of p lands on the conversion letter, and the loop's own
            // step then passes it.
            ++next;
            ++p;
        } else {
            out += *p;
        }
    }
    // 255 characters plus the terminating zero exactly fill the 256 bytes of eventMsg.
    if (out.size() > 255)
        out.resize(255);
    return out;
}

// The bytes are taken in memory order without swapping, so the text shows the WWN in the order in
// which the event data carried it.
std::string wwnText(const uint64_t &wwn) {
    char t[WWN_TEXT_SIZE];
    wwnToString(reinterpret_cast<const uint8_t *>(&wwn), t, sizeof t);
    return t;
}

std::string macText(const uint8_t *mac) {
    char t[MAC_TEXT_SIZE];
    macToString(mac, t, sizeof t);
    return t;
}

std::string handleMacText(kvxl_s *h) {
    // Zeroed first, so that the text is built from defined bytes even if the call leaves the array
    // unwritten.
    uint8_t mac[6] = {};
    kvxl_handle_get_mac(h, mac);
    return macText(mac);
}

// What a category's callback makes of one event: the port text and the
// values of the message (none: the message stays empty).
struct Filled {
    std::string port;
    std::vector<Arg> args;
    // False stores an empty text although the catalogue has a format. True with no args still
    // writes the fixed words of the format, with its conversions left empty.
    bool message = true;
};

// The common steps: look up, fill, store.
void storeEvent(uint32_t category, uint32_t event, const void *data, int dataLen, int64_t now, const Filled &f) {
    // An event missing from the catalogue is still stored, with an empty message, so its number
    // and raw data are not lost.
    const int idx = findAenCatalogEntry(category, event);
    std::string msg;
    uint32_t severity = 0; // not in the catalogue: no severity (logged at INFO)
    if (idx >= 0) {
        severity = aenCatalog[idx].severity;
        if (f.message)
            msg = fillFormat(aenCatalog[idx].format, f.args);
    }
    hba_eventBufferUpdate(category, event, severity, now, f.port.c_str(), msg.c_str(), data, dataLen);
}

int64_t now() { return static_cast<int64_t>(time(nullptr)); }

// Categories 2 and 8: the handle's MAC for an Ethernet function, else the
// WWN of the data.
std::string portTextOf(void *ctx, uint64_t dataWwn) {
    kvxl_s *h = static_cast<kvxl_s *>(ctx);
    if (h != nullptr && kvxl_handle_get_ioc_type(h) == IOC_TYPE_ETH)
        return handleMacText(h);
    return wwnText(dataWwn);
}

// Copying instead of casting the pointer means data needs no particular alignment, and the
// callback works on its own snapshot. T must be trivially copyable, and data must point at
// sizeof(T) readable bytes.
template <class T> T dataAs(const void *data) {
    T v;
    memcpy(&v, data, sizeof v);
    return v;
}

const char *pomLevelText(uint16_t level) {
    static const char *const texts[] = {"Green", "Amber", "Red"};
    // Levels count from 1: 1 gives "Green" and 3 gives "Red", while 0 or 4 gives nullptr, on which
    // the caller stores the event without a message.
    return level >= 1 && level <= 3 ? texts[level - 1] : nullptr;
}

// The value is compared as a whole, so 3 matches neither 1 nor 2 and gives nullptr; the
// logical-port callback then leaves the message empty.
const char *roleText(int16_t role) {
    switch (role) {
    case 1: return "Initiator";
    case 2: return "Target";
    case 4: return "IPOverFC";
    default: return nullptr;
    }
}

// ---- heartbeat save --------------------------------------------------------

// One heartbeat save at a time: a flapping IOC would otherwise pile up
// threads that each wait for the lock only to find a fresh archive.
std::atomic<bool> heartbeatPending{false};
// Held whenever heartbeatPending is cleared and while a waiter tests it. Without it the clearing
// and its notification could fall between a waiter's test and its sleep, and the waiter would miss
// the wake-up. Setting the flag needs no lock, because the atomic exchange picks a single winner.
std::mutex heartbeatLock;
std::condition_variable heartbeatDone;

void startHeartbeatSave() {
    bool expected = false;
    if (!heartbeatPending.compare_exchange_strong(expected, true)) {
        AGT_INFO("A heartbeat failure support save is already running; no other one is started.");
        return;
    }
    try {
        // Detached, so the event callback returns without waiting for the archive. Nobody can join
        // this thread; its end is seen through heartbeatPending, which waitForHeartbeatSupportSave
        // watches.
        std::thread(threadFuncForHeartbeatSupportSave).detach();
    } catch (const std::system_error &) {
        // When the thread could not be started, nothing else would clear the flag: later heartbeat
        // failures would be turned away as already running, and an unlimited wait would never end.
        std::lock_guard<std::mutex> g(heartbeatLock);
        heartbeatPending = false;
        heartbeatDone.notify_all();
    }
}

} // namespace

void threadFuncForHeartbeatSupportSave() {
    AGT_INFO("In side threadFuncForHeartbeatSupportSave.");
    if (create_ss_after_heartbeat_failure() == -5)
        AGT_WARN("Error: Couldn't generate support save for heart beat failure.");
    else
        AGT_INFO("Generated support save is available under /log for further analysis.");
    AGT_INFO("Exiting threadFuncForHeartbeatSupportSave.");
    // The flag falls only after the archive call has returned and the last log line is written, so
    // a waiter that sees it down knows that work is over. Notifying under the lock keeps the
    // waiter from returning while this thread is still using the condition variable.
    std::lock_guard<std::mutex> g(heartbeatLock);
    heartbeatPending = false;
    heartbeatDone.notify_all();
}

bool waitForHeartbeatSupportSave(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> g(heartbeatLock);
    // As the predicate of both waits it returns at once when no save is running and ignores
    // spurious wake-ups.
    const auto done = [] { return !heartbeatPending.load(); };
    // Handled apart so that the special value is never scaled and used as a real duration.
    if (timeoutMs == PLAT_INFINITE) {
        heartbeatDone.wait(g, done);
        return true;
    }
    // Returns the predicate's final value, so a save that finishes right at the timeout still
    // counts as done.
    return heartbeatDone.wait_for(g, std::chrono::milliseconds(plat_scaled_ms(timeoutMs)), done);
}

// ---- the callbacks -------------------------------------------------------------

void hba_PPortEventCallback(void *ctx, uint32_t event, void *data, kvx_timeval_s) {
    AGT_TRACE("Inside hba_PPortEventCallback ");
    // Taken on entry, so the record's time does not include the lookups that follow. The time
    // handed in by the caller is not used.
    const int64_t t = now();
    const kvx_port_aen_data_s d = dataAs<kvx_port_aen_data_s>(data);
    Filled f;
    f.port = portTextOf(ctx, d.pwwn);
    if (event == KVX_PORT_AEN_SFP_POM) {
        const char *level = pomLevelText(d.level);
        // A level outside 1 to 3 suppresses only the message; the event and its raw data are still
        // stored.
        f.message = level != nullptr;
        if (level != nullptr)
            f.args = {level, f.port};
    } else if (event == KVX_PORT_AEN_FABRIC_NAME_CHANGE) {
        f.args = {f.port, wwnText(d.fwwn)};
    } else if (event != KVX_PORT_AEN_RLIR) {
        f.args = {f.port};
    }
    storeEvent(KVX_AEN_CAT_PORT, event, data, 32, t, f);
    AGT_TRACE("Done with  hba_PPortEventCallback ");
}

void hba_RPortEventCallback(void *, uint32_t event, void *data, kvx_timeval_s) {
    AGT_TRACE("Inside hba_RPortEventCallback ");
    const int64_t t = now();
    const kvx_rport_aen_data_s d = dataAs<kvx_rport_aen_data_s>(data);
    Filled f;
    // The record is filed under the local port; the remote port appears only in the message and
    // the raw data.
    f.port = wwnText(d.lpwwn);
    const std::string rp = wwnText(d.rpwwn);
    if (event == 4) {
        static const char *const prio[] = {"Unknown", "High", "Medium", "Low"};
        // A copy, because an out-of-range value is replaced: 7 is logged as an error and shown as
        // "Unknown", while the stored raw data keeps the 7.
        uint8_t p = d.priority;
        if (p > 3) {
            AGT_ERROR("Unexpected value for priority : LPWWN=%s, RPWWN=%s, Priority=%d.", f.port.c_str(), rp.c_str(),
                      (int)p);
            p = 0;
        }
        f.args = {prio[p], rp, f.port};
    } else if (event == 5) {
        f.args = {static_cast<long>(d.flow_id), rp, f.port};
    } else {
        f.args = {rp, f.port};
    }
    storeEvent(KVX_AEN_CAT_RPORT, event, data, 40, t, f);
    AGT_TRACE("Done with  hba_RPortEventCallback ");
}

void hba_ITNEventCallback(void *, uint32_t event, void *data, kvx_timeval_s) {
    AGT_TRACE("Inside hba_ITNEventCallback ");
    const int64_t t = now();
    const kvx_itnim_aen_data_s d = dataAs<kvx_itnim_aen_data_s>(data);
    Filled f;
    f.port = wwnText(d.ipwwn);
    // The values must stand in the order of the catalogue format's conversions, so tpwwn comes
    // first although the record is filed under ipwwn.
    f.args = {wwnText(d.tpwwn), f.port};
    storeEvent(KVX_AEN_CAT_ITNIM, event, data, 32, t, f);
    AGT_TRACE("Done with hba_ITNEventCallback ");
}

void hba_AuditEventCallback(void *ctx, uint32_t event, void *data, kvx_timeval_s) {
    AGT_TRACE("Inside hba_AuditEventCallback ");
    const int64_t t = now();
    const kvx_audit_aen_data_s d = dataAs<kvx_audit_aen_data_s>(data);
    Filled f;
    f.port = portTextOf(ctx, d.pwwn);
    if (event == 3 || event == 4)
        f.args = {static_cast<long>(d.partition_inst), static_cast<long>(d.partition_type), f.port};
    else
        f.args = {f.port};
    storeEvent(KVX_AEN_CAT_AUDIT, event, data, 16, t, f);
    AGT_TRACE("Done with hba_AuditEventCallback ");
}

void hba_IocEventCallback(void *, uint32_t event, void *data, kvx_timeval_s) {
    AGT_TRACE("Inside hba_IocEventCallback ");
    const int64_t t = now();
    const kvx_ioc_aen_data_s d = dataAs<kvx_ioc_aen_data_s>(data);
    Filled f;
    // For an event id outside the catalogue the port text stays empty and the handle lookup is
    // skipped, as there is no format to fill.
    if (findAenCatalogEntry(KVX_AEN_CAT_IOC, event) >= 0) {
        const bool eth = d.ioc_type == IOC_TYPE_ETH;
        // The function type decides which identity in the data is used, and the handle lookup
        // below must follow the same choice.
        f.port = eth ? macText(d.mac) : wwnText(d.pwwn);
        kvxl_s *h = eth ? kvxl_port_get_by_mac(d.mac) : kvxl_port_get_by_wwn(d.pwwn);
        // Without a handle there is no IOC to name: -1.
        long iocNumber = -1;
        if (h != nullptr) {
            // The call delivers three names at once, but the index lookup needs just the PCI path.
            char devPath[256] = {}, pciPath[32] = {}, hwPath[32] = {};
            kvxl_handle_get_dev_names(h, devPath, pciPath, hwPath);
            iocNumber = kvxl_ioc_get_index_by_name(pciPath);
        }
        // Events 1 to 4 name the IOC by its index, 6 and 7 name the port; another catalogued
        // event, such as 5 if present, gets no values.
        if (event >= 1 && event <= 4)
            f.args = {iocNumber};
        else if (event == 6 || event == 7)
            f.args = {f.port};
    }
    // Stands outside the catalogue test, so the save does not depend on the event having an entry.
    // It only starts a thread, so storing the event below is not held up.
    if (event == KVX_IOC_AEN_HBFAIL) {
        AGT_INFO("Event generated due to IOC heart beat failure");
        startHeartbeatSave();
    }
    storeEvent(KVX_AEN_CAT_IOC, event, data, 16, t, f);
    AGT_TRACE("Done with hba_IocEventCallback ");
}

void cna_EthPortEventCallback(void *, uint32_t event, void *data, kvx_timeval_s) {
    AGT_TRACE("Inside cna_EthPortEventCallback ");
    const int64_t t = now();
    const kvx_ethport_aen_data_s d = dataAs<kvx_ethport_aen_data_s>(data);
    Filled f;
    f.port = macText(d.mac);
    if (event == 1)
        f.args = {f.port, kvxl_ethport_link_text(d.link_status)};
    else
        f.args = {f.port};
    storeEvent(KVX_AEN_CAT_ETHPORT, event, data, 32, t, f);
    AGT_TRACE("Done with cna_EthPortEventCallback");
}

void adapter_teamEventCallback(uint32_t event, void *data, kvx_timeval_s) {
    AGT_TRACE("Inside adapter_teamEventCallback");
    const int64_t t = now();
    // Without data there is neither a port nor a message value, so nothing is stored.
    if (data == nullptr) {
        AGT_TRACE("Done with adapter_teamEventCallback");
        return;
    }
    const kvx_team_aen_data_s d = dataAs<kvx_team_aen_data_s>(data);
    Filled f;
    f.port = macText(d.team_mac);
    // Events 1 and 2 carry a VLAN number, 5 and 6 a member port's MAC; in both cases the team's
    // own MAC comes second.
    if (event == 1 || event == 2)
        f.args = {static_cast<long>(d.vlan_id), f.port};
    else if (event == 5 || event == 6)
        f.args = {macText(d.port_mac), f.port};
    else
        f.args = {f.port};
    storeEvent(KVX_AEN_CAT_TEAM, event, data, 16, t, f);
    AGT_TRACE("Done with adapter_teamEventCallback");
}

void adapter_vlanEventCallback(uint32_t event, void *data, kvx_timeval_s) {
    AGT_TRACE("Inside adapter_vlanEventCallback");
    const int64_t t = now();
    if (data == nullptr) {
        AGT_ERROR("Got VLAN AEN with NULL data.");
        AGT_TRACE("Done with adapter_vlanEventCallback");
        return;
    }
    const kvx_vlan_aen_data_s d = dataAs<kvx_vlan_aen_data_s>(data);
    Filled f;
    f.port = macText(d.mac);
    f.args = {static_cast<long>(d.vlan_id), f.port};
    storeEvent(KVX_AEN_CAT_VLAN, event, data, 8, t, f);
    AGT_TRACE("Done with adapter_vlanEventCallback");
}

namespace {

void registerNewLport(const kvx_lport_aen_data_s &d, const std::string &base) {
    AGT_TRACE("Register for lport events on receiving KVX_LPORT_AEN_NEW events");
    // The registration is made on the base port's handle, so that is looked up here, not the new
    // logical port. If it is not found, the port stays unregistered, but its event has already
    // been stored.
    kvxl_s *h = get_kvxl_handler_by_pwwn(base.c_str());
    if (h == nullptr) {
        AGT_TRACE("kvxl_handle is NULL. Didnt register for events");
        return;
    }
    hba_registerLportEvents(h, d.lpwwn);
}

} // namespace

void hba_LPortEventCallback(void *, uint32_t event, void *data, kvx_timeval_s) {
    AGT_TRACE("LPortEventCallback invoked");
    const int64_t t = now();
    if (data == nullptr) {
        AGT_ERROR("data is NULL");
        return;
    }
    const kvx_lport_aen_data_s d = dataAs<kvx_lport_aen_data_s>(data);
    Filled f;
    f.port = wwnText(d.lpwwn);
    const std::string base = wwnText(d.ppwwn);
    AGT_TRACE("lport wwn is %s ppwwn=%s", f.port.c_str(), base.c_str());
    const char *role = roleText(d.roles);
    f.message = role != nullptr;
    if (role != nullptr)
        f.args = {f.port, role};
    // Must precede storeEvent: the append reads this map to fill basePortWwn, and the first event
    // of a new port would otherwise find no base port there.
    setPortBasePort(f.port, base);
    storeEvent(KVX_AEN_CAT_LPORT, event, data, 24, t, f);

    // The record file and, for the standard interface's events, the driver's
    // list follow the event under the WWN's lock (see nxmHandleVportAen).
    nxmHandleVportAen(base.c_str(), &d, static_cast<kvx_lport_aen_event>(event));
    // While the start-up replay runs the flag is 0, so a replayed event is stored and passed to
    // the vport handling but changes no registrations.
    if (event == KVX_LPORT_AEN_NEW && registerForEventsFlag())
        registerNewLport(d, base);
    if ((event == KVX_LPORT_AEN_DELETE_PROP || event == KVX_LPORT_AEN_DELETE_STANDARD) && registerForEventsFlag()) {
        // A port can be registered in all three categories under the same WWN text, so each is
        // tried; a false result just means that none was entered there.
        for (uint32_t c : {KVX_AEN_CAT_LPORT, KVX_AEN_CAT_RPORT, KVX_AEN_CAT_ITNIM})
            aenHandleMapUnregister(c, f.port);
    }
    AGT_TRACE("Done with hba_LPortEventCallback ");
}

void hba_AdapterEventCallback(void *, uint32_t event, void *data, kvx_timeval_s) {
    AGT_TRACE("Inside hba_AdapterEventCallback ");
    const int64_t t = now();
    if (data == nullptr)
        return;
    const kvx_adapter_aen_data_s d = dataAs<kvx_adapter_aen_data_s>(data);
    // The serial number text need not be terminated within its 16 bytes.
    const std::string serial(d.serial, strnlen(d.serial, sizeof d.serial));
    Filled f;
    f.port = wwnText(d.pwwn);
    if (event == KVX_ADAPTER_AEN_ADD)
        f.args = {serial, f.port};
    else
        f.args = {serial};
    // Stored before the registration work, so the event is on record even if the adapter is not
    // found or registering fails.
    storeEvent(KVX_AEN_CAT_ADAPTER, event, data, 24, t, f);

    if (registerForEventsFlag()) {
        if (event == KVX_ADAPTER_AEN_REMOVE) {
            // The serial number is the key here and in the ADD branch, so a removal finds the
            // handle entered when the adapter was added.
            aenHandleMapUnregister(KVX_AEN_CAT_ADAPTER, serial);
        } else if (event == KVX_ADAPTER_AEN_ADD) {
            AGT_TRACE("Register for adapter events on receiving KVX_ADAPTER_AEN_ADD events");
            kvxl_adapter_s *node = kvxl_adapter_find(serial.c_str());
            if (node != nullptr) {
                kvxl_aen_handle *r = nullptr;
                kvx_status st = kvxl_adapter_aen_register(node, hba_AdapterEventCallback, nullptr, &r, 2);
                if (st == KVX_STATUS_OK) {
                    // Keeping the handle under the serial number is what lets a later REMOVE event
                    // unregister it; after a failed registration there is nothing to enter.
                    aenHandleMapPut(KVX_AEN_CAT_ADAPTER, serial, r);
                } else {
                    printf("Unable to register for adapter events. status:%d \n", (int)st);
                    AGT_TRACE("Error from kvxl_adapter_aen_register - on  KVX_ADAPTER_AEN_ADD event");
                }
            }
        }
    }
    AGT_TRACE("Done with hba_AdapterEventCallback ");
}

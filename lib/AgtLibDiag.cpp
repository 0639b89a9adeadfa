// The synchronous diagnostic tests: memory, power-on self test, queue, PCI
// loopback, FC and Ethernet loopback, beacon, LED, and the FC echo, ping and
// trace route through the fabric. Each follows one frame: a begin line,
// cleared records, the handle by the test's lookup rule, one command, the
// result text, and a catch-all that turns any exception into status 1.
#include "AgtLibDiag.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "AgtLibAdapter.h"
#include "AgtLibCache.h"
#include "AgtLibCommon.h"
#include "AgtLibDiagText.h"
#include "AgtLibLog.h"
#include "kvxl.h"

namespace {

// Never destroyed: a test's worker thread may still log while the process
// runs its static destructors.
const log4cxx::LoggerPtr &diagLogger() {
    static const log4cxx::LoggerPtr *logger = new log4cxx::LoggerPtr(log4cxx::Logger::getLogger("AgtLibDiag"));
    return *logger;
}
#define agtModuleLogger diagLogger()

// diag is optional: with null the text is dropped. snprintf cuts a long text to the field and
// still terminates it, and passing it through %s keeps percent signs in it from being read as
// format directives.
void setText(hbaFcDiagInfo_t *diag, const char *text) {
    if (diag)
        snprintf(diag->statusText, sizeof diag->statusText, "%s", text);
}

void setStatusText(hbaFcDiagInfo_t *diag, kvx_status st) { setText(diag, kvxl_status_text(st)); }

const char *patternName(uint32_t code) {
    switch (code) {
    case 1: return "walk01";
    case 2: return "marchy";
    case 8: return "movi";
    case 16: return "tlapnpsf1t";
    default: return "Unknown";
    }
}

// 17 characters: an FCoE function's MAC, else an Ethernet function's; any
// other text an adapter WWN.
kvxl_s *adapterOrMac(const std::string &id) {
    if (id.size() == 17) {
        kvxl_s *h = get_fc_kvxl_handler_by_mac(id.c_str());
        return h ? h : get_eth_kvxl_handler_by_mac(id.c_str());
    }
    return get_kvxl_handler_by_awwn(id.c_str());
}

// The validated-port rule of the queue and FC loopback tests: false when the
// text's form is refused (the line is logged).
bool validatedPort(const std::string &id, kvxl_s **h) {
    *h = nullptr;
    // A true result only says that the text is well formed. The handle may still be null when the
    // cache has no such port, so each caller tests it as a second step.
    if (id.size() == 17) {
        if (validateMAC(id) != 0) {
            AGT_DEBUG("mac %s is not in proper format ", id.c_str());
            return false;
        }
        *h = get_fc_kvxl_handler_by_mac(id.c_str());
        // Unlike adapterOrMac this has no fallback to an Ethernet function: a MAC whose port has
        // no FC or FCoE function ends here with true and a null handle.
        return true;
    }
    if (validateWWN(id) != 0) {
        AGT_ERROR("wwn %s is not in proper format ", id.c_str());
        return false;
    }
    *h = get_kvxl_handler_by_pwwn(id.c_str());
    return true;
}

// The loopback reply, FC and Ethernet alike, into the test's record.
void fillLoopback(const kvx_diag_loopback_result_s &reply, hbaLoopbackTestInfo_t *info, bool withStatus) {
    // Without withStatus the record keeps the status the caller has put there. eth_loopbackTest
    // relies on this after a failed command, when port_result must not replace the command's own
    // status.
    if (withStatus)
        info->status = reply.port_result;
    info->goodFrameRcv = reply.good_frames_rcv;
    info->badFrameOff = reply.bad_frame_off;
    info->badFrameNo = reply.bad_frame_no;
}

// Keeps the WWN in memory order: the first pair of the text lands at the lowest address, whatever
// the host's byte order. The parse is the lenient one, so groups it cannot read become zero bytes
// and the caller is not told.
uint64_t wwnValue(const std::string &text) {
    uint8_t bytes[8] = {};
    stringToWwn(text.c_str(), bytes);
    uint64_t v;
    memcpy(&v, bytes, sizeof v);
    return v;
}

} // namespace

// Reads hexadecimal text, with or without a leading 0x: A5A5A5A5 gives 2779096485. An empty text
// or a value over 32 bits, such as 1FFFFFFFF, gives 0. Reading stops at the first character that
// cannot belong to the number, so 12zz gives 0x12. As 0 is also a legal pattern, callers cannot
// tell a refused text from a zero one.
uint32_t diagPatternValue(const std::string &text) {
    std::istringstream in(text);
    unsigned long long v = 0;
    in >> std::hex >> v;
    if (in.fail() || v > 0xFFFFFFFFull)
        return 0;
    return static_cast<uint32_t>(v);
}

// Runs the test with the adapter out of service: an enabled adapter is disabled, tested and
// enabled again, while one that was already disabled is left so. The outcome is judged only after
// the enable step. HBA_DIAG_NOT_DISABLED stands for a failed disable as well as for status 60 from
// the command.
int hba_memoryTest(const std::string &id, hbaMemoryTestInfo_t *info, hbaFcDiagInfo_t *diag) {
    AGT_DEBUG("hba_memoryTest BEGIN");
    try {
        kvx_diag_memtest_s reply{};
        *info = hbaMemoryTestInfo_t{};
        kvx_status st;
        kvxl_s *h = adapterOrMac(id);
        int enableStatus = 0;
        if (!h) {
            AGT_ERROR("kvxHandle is NULL - hba_memoryTest");
            st = 1;
        } else {
            // The disabled check wants the adapter number, so the id is looked up again by the
            // same length rule as the handle. Returning on 0 comes before any state change, so
            // nothing has to be undone.
            const uint32_t adapter = id.size() == 17 ? get_adapter_id_by_mac(id.c_str()) : get_adapter_id(id.c_str());
            if (adapter == 0)
                return 1;
            // Remembers whether this call changes the state. Without it, an adapter that was
            // disabled beforehand would be put into service at the end.
            const bool toggle = kvxl_adapter_is_disabled(adapter) == 0;
            if (toggle) {
                AGT_TRACE("invoke hba_setAdapterState. Disabling the Adapter.");
                std::string failure;
                if (hba_setAdapterState(id.c_str(), false, failure) != 0) {
                    setText(diag, "Unable to Disable the Adapter");
                    AGT_ERROR("Unable to Disable the Adapter");
                    return HBA_DIAG_NOT_DISABLED;
                }
            }
            st = kvxl_diag_memtest(h, 0, &reply);
            // Done whatever the test returned, so a failed test does not by itself leave the
            // adapter down. A failed enable is only noted here: it becomes the result after a
            // passed test, while a failed test reports its own status.
            if (toggle) {
                AGT_TRACE("invoke hba_setAdapterState - Enabling the Adapter.");
                std::string failure;
                enableStatus = hba_setAdapterState(id.c_str(), true, failure);
                if (enableStatus != 0)
                    AGT_ERROR("Adapter enable failed - kvxStatus = %d", enableStatus);
            }
        }
        AGT_TRACE("after kvxl_diag_memtest - kvxStatus = %d", st);
        if (st == KVX_STATUS_OK) {
            // A test that passed on an adapter left out of service is no pass.
            if (enableStatus != 0) {
                setText(diag, "Adapter enable failed");
                return enableStatus;
            }
            setText(diag, "diag memtest successful");
            return 0;
        }
        if (st == 60) {
            setStatusText(diag, st);
            AGT_TRACE("%s", kvxl_status_text(st));
            return HBA_DIAG_NOT_DISABLED;
        }
        // Reached by every other failure, also by a missing handle, where st is 1 and the zeroed
        // reply gives zero values and the type Unknown.
        info->result = reply.result[0];
        info->address = reply.result[1];
        info->expectedValue = reply.result[2];
        info->actualValue = reply.result[3];
        info->errorStatus = reply.result[4];
        info->errorAddress = reply.result[6];
        // Only the low byte of the word names the pattern: 0x0102 is masked to 2 and gives marchy.
        snprintf(info->type, sizeof info->type, "%s", patternName(reply.result[7] & 0xFF));
        setStatusText(diag, st);
        AGT_TRACE("%s", kvxl_status_text(st));
        AGT_DEBUG("Returns kvxStatus. hba_memoryTest END");
        return static_cast<int>(st);
    } catch (...) {
        AGT_ERROR("Inside catch .returns 1. .hba_memoryTest END");
        return 1;
    }
}

// There is no text record for this test: a missing adapter gives 1 and a failed command its
// status, with info left cleared in both cases.
int hba_postTest(const std::string &id, hbaPostTestInfo_t *info) {
    AGT_DEBUG("hba_postTest BEGIN");
    try {
        *info = hbaPostTestInfo_t{};
        uint8_t reply[3] = {};
        kvxl_s *h = get_kvxl_handler_by_awwn(id.c_str());
        if (!h)
            return 1;
        kvx_status st = kvxl_diag_post(h);
        if (st != KVX_STATUS_OK)
            return static_cast<int>(st);
        info->internalSram = reply[0] == 1;
        info->externalSram = reply[1] == 1;
        info->serdes = reply[2] == 1;
        AGT_DEBUG("returns 0. hba_postTest END");
        return 0;
    } catch (...) {
        AGT_ERROR("inside Catch. Returns 1. hba_postTest END");
        return 1;
    }
}

// Among the failures, only a failed command leaves a text in diag. A malformed id and a port
// without a handle return 1 earlier, and their cause is found in the log alone.
int hba_queueTest(const std::string &id, hbaFcDiagInfo_t *diag) {
    AGT_DEBUG("hba_queueTest BEGIN");
    try {
        AGT_DEBUG("get_kvxl_handler_by_pwwn invoked for wwn = %s", id.c_str());
        kvxl_s *h;
        if (!validatedPort(id, &h))
            return 1;
        if (!h) {
            AGT_ERROR("kvxHandle is NULL - kvxl_diag_queuetest");
            return 1;
        }
        kvx_diag_qtest_s reply{};
        kvx_status st = kvxl_diag_queuetest(h, 4, &reply);
        AGT_TRACE("after kvxl_diag_queuetest - kvxStatus = %d", st);
        if (st != KVX_STATUS_OK) {
            setStatusText(diag, st);
            AGT_TRACE("%s", kvxl_status_text(st));
            return static_cast<int>(st);
        }
        setText(diag, "Diag Queuetest for all queues are successful");
        AGT_TRACE("Diag Queuetest for all queues are successful");
        AGT_DEBUG("Returns 0. hba_queueTest END");
        return 0;
    } catch (...) {
        AGT_ERROR("inside catch. Returns 1. hba_queueTest END");
        return 1;
    }
}

// Takes two kinds of id without checking their form: a 17-character MAC, found as an FCoE or else
// an Ethernet function, and otherwise a port WWN, not the adapter WWN that adapterOrMac would
// expect.
int hba_pciLoopbackTest(const std::string &id, uint32_t pattern, uint32_t count, hbaPciLoopbackTestInfo_t *info,
                        hbaFcDiagInfo_t *diag) {
    AGT_DEBUG("hba_pciLoopbackTest BEGIN");
    try {
        *info = hbaPciLoopbackTestInfo_t{};
        kvx_diag_fwping_s reply{};
        kvxl_s *h = id.size() == 17 ? adapterOrMac(id) : get_kvxl_handler_by_pwwn(id.c_str());
        kvx_status st;
        if (!h) {
            AGT_ERROR("kvxHandle is NULL - hba_pciLoopbackTest");
            // Status 1 sends the missing handle down the common failure path, so diag gets a text
            // here, unlike in hba_queueTest.
            st = 1;
        } else {
            st = kvxl_diag_fwping(h, count, pattern, &reply);
        }
        AGT_TRACE("after kvxl_diag_fwping - kvxStatus = %d", st);
        if (st != KVX_STATUS_OK) {
            setStatusText(diag, st);
            AGT_TRACE("%s", kvxl_status_text(st));
            return static_cast<int>(st);
        }
        setText(diag, "diag pciloopback is successful");
        AGT_TRACE("diag pciloopback is successful");
        info->result = reply.result[1];
        AGT_DEBUG("Returns 0. hba_pciLoopbackTest END");
        return 0;
    } catch (...) {
        AGT_ERROR("Inside catch .returns 1. .hba_pciLoopbackTest END");
        return 1;
    }
}

// Two results have to be read: the return value says whether the command ran, info->status whether
// the port passed. A return of 0 with a non-zero info->status is a failed loopback, and the text
// in diag then starts with Error.
int hba_loopbackTest(const std::string &id, uint32_t mode, uint32_t speed, uint32_t count,
                     const std::string &pattern, hbaLoopbackTestInfo_t *info, hbaFcDiagInfo_t *diag) {
    AGT_DEBUG("hba_loopbackTest BEGIN");
    try {
        kvx_diag_loopback_result_s reply{};
        *info = hbaLoopbackTestInfo_t{};
        AGT_DEBUG("get_kvxl_handler_by_pwwn invoked for wwn = %s", id.c_str());
        kvxl_s *h;
        if (!validatedPort(id, &h))
            return 1;
        const uint32_t value = diagPatternValue(pattern);
        kvx_status st;
        if (h) {
            st = kvxl_diag_loopbackTest(h, mode, speed, count, value, &reply);
        } else {
            AGT_ERROR("kvxHandle is NULL - hba_loopbackTest");
            st = 1;
        }
        AGT_TRACE("after kvxl_diag_loopbackTest - kvxStatus = %d", st);
        if (st != KVX_STATUS_OK) {
            // info stays cleared here, status included, so a 0 in info->status means a pass only
            // when the function returned 0.
            setStatusText(diag, st);
            AGT_TRACE("%s", kvxl_status_text(st));
            return static_cast<int>(st);
        }
        fillLoopback(reply, info, true);
        // The command ran; a port that failed it must not read as a success.
        if (info->status != 0) {
            char text[128];
            snprintf(text, sizeof text, "Error: %s", kvxl_status_text(info->status));
            setText(diag, text);
        } else {
            setText(diag, "diag loopback is successful");
        }
        AGT_TRACE("%s", diag ? diag->statusText : "");
        AGT_DEBUG("Returns 0. hba_loopbackTest END");
        return 0;
    } catch (...) {
        AGT_ERROR("inside catch. Returns 1. hba_loopbackTest END");
        return 1;
    }
}

// Differs from the FC test in two ways: the id is not validated but only looked up as the MAC of
// an Ethernet function, and info is filled even when the command fails.
int eth_loopbackTest(const std::string &id, uint32_t mode, uint32_t /*speed*/, uint32_t count,
                     const std::string &pattern, hbaLoopbackTestInfo_t *info, hbaFcDiagInfo_t *diag) {
    AGT_DEBUG("eth_loopbackTest BEGIN");
    try {
        kvx_diag_eth_loopback_s reply{};
        *info = hbaLoopbackTestInfo_t{};
        AGT_DEBUG("get_eth_kvxl_handler_by_mac invoked for mac = %s", id.c_str());
        kvxl_s *h = get_eth_kvxl_handler_by_mac(id.c_str());
        const uint32_t value = diagPatternValue(pattern);
        kvx_status st;
        if (h) {
            st = kvxl_diag_eth_loopback(h, mode, count, value, &reply);
        } else {
            AGT_ERROR("kvxHandle is NULL - eth_loopbackTest");
            st = 1;
        }
        AGT_TRACE("after kvxl_diag_eth_loopback - kvxStatus = %d", st);
        if (st != KVX_STATUS_OK) {
            setStatusText(diag, st);
            AGT_TRACE("%s", kvxl_status_text(st));
            // The record takes the command's status in place of the port's. The counters come from
            // whatever the reply holds, which is zeros when no handle was found.
            info->status = st;
            fillLoopback(reply, info, false);
            return static_cast<int>(st);
        }
        char text[128];
        // The command succeeded, but the port's own result decides the text; the function returns
        // 0 either way.
        if (reply.port_result != 0)
            snprintf(text, sizeof text, "Error: %s", kvxl_status_text(reply.port_result));
        else
            snprintf(text, sizeof text, "Loopback test status for port is %s", kvxl_status_text(0));
        fillLoopback(reply, info, true);
        setText(diag, text);
        AGT_TRACE("%s", text);
        AGT_DEBUG("Returns 0. eth_loopbackTest END");
        return 0;
    } catch (...) {
        AGT_ERROR("inside catch. Returns 1. eth_loopbackTest END");
        return 1;
    }
}

// There is no record for a text here, so a missing adapter shows only as the return value 1 and a
// log line. duration is passed on unchanged.
int hba_beaconTest(const std::string &adapterWwn, bool on, uint32_t duration) {
    AGT_DEBUG("hba_beaconTest BEGIN");
    try {
        kvxl_s *h = get_kvxl_handler_by_awwn(adapterWwn.c_str());
        kvx_status st;
        if (h) {
            st = kvxl_diag_beacon(h, on ? 1 : 0, duration);
        } else {
            AGT_ERROR("kvxHandle is NULL - hba_beaconTest");
            st = 1;
        }
        if (st != KVX_STATUS_OK)
            return static_cast<int>(st);
        AGT_DEBUG("Returns 0. hba_beaconTest END");
        return 0;
    } catch (...) {
        AGT_ERROR("Inside catch .returns 1. hba_beaconTest END");
        return 1;
    }
}

// Translates command into the operation of the driver block. The block starts zeroed, so fields
// that a command does not use go out as 0, and an unknown command is refused before the port is
// looked up.
int hba_ledTest(const std::string &portWwn, uint8_t ledBitmap, uint8_t command, uint8_t color, uint16_t frequency) {
    AGT_DEBUG("hba_ledTest BEGIN");
    try {
        kvx_diag_ledtest_s led{};
        switch (command) {
        case 0:
            break;
        case 1:
            led.operation = 1;
            led.colorOn = color != 0;
            break;
        // Commands 2 and 3 are treated alike: command 2 with color 5 and frequency 10 sends
        // operation 3, colorOn set and frequency 10.
        case 2:
        case 3:
            led.operation = 3;
            led.colorOn = color != 0;
            led.frequency = frequency;
            break;
        default:
            return 1;
        }
        led.ledBitmap = ledBitmap;
        AGT_DEBUG("get_kvxl_handler_by_pwwn invoked for wwn = %s", portWwn.c_str());
        kvxl_s *h = get_kvxl_handler_by_pwwn(portWwn.c_str());
        kvx_status st;
        if (h) {
            st = kvxl_diag_ledtest(h, &led);
        } else {
            AGT_ERROR("kvxHandle is NULL - hba_ledTest");
            st = 1;
        }
        if (st != KVX_STATUS_OK)
            return static_cast<int>(st);
        AGT_DEBUG("Returns 0. hba_ledTest END");
        return 0;
    } catch (...) {
        AGT_ERROR("Inside catch .returns 1. hba_ledTest END");
        return 1;
    }
}

// local and remote are WWN texts that wwnValue converts without validating them. Once the status
// is known it is returned unchanged, and the branches at the end differ only in what they log.
// diag must be given, as it is cleared directly and not through setText.
int hba_fcEchoTest(const std::string &port, const std::string &local, const std::string &remote,
                   hbaFcDiagInfo_t *diag) {
    AGT_DEBUG("hba_fcEchoTest BEGIN");
    try {
        AGT_DEBUG("get_kvxl_handler_by_pwwn invoked for wwn = %s", port.c_str());
        kvxl_s *h = get_kvxl_handler_by_pwwn(port.c_str());
        memset(diag->statusText, 0, sizeof diag->statusText);
        // Zeroed because fcEchoText gets this buffer even when no command ran; it then sees zeros
        // and not leftover stack contents.
        uint8_t rsp[128] = {};
        kvx_status st;
        if (h) {
            uint32_t len = sizeof rsp;
            st = kvxl_fcdiag_fcecho(h, 0, wwnValue(local), wwnValue(remote), rsp, &len);
        } else {
            AGT_ERROR("kvxHandle is NULL - hba_fcEchoTest");
            st = 1;
        }
        AGT_TRACE("after kvxl_fcdiag_fcecho - kvxStatus = %d", st);
        std::string text = fcEchoText(st, rsp);
        setText(diag, text.c_str());
        if (st == KVX_STATUS_OK) {
            AGT_TRACE("KVX_STATUS_OK. FC ECHO completed successfully");
            AGT_DEBUG("hba_fcEchoTest END");
        } else if (st == KVX_STATUS_ETIMER || st == KVX_STATUS_FCPT_LS_RJT) {
            AGT_TRACE(st == KVX_STATUS_ETIMER ? "KVX_STATUS_ETIMER." : "KVX_STATUS_FCPT_LS_RJT.");
            AGT_TRACE("%s", text.c_str());
        } else {
            AGT_TRACE("%s", text.c_str());
            AGT_DEBUG("Return kvxStatus. hba_fcEchoTest END");
        }
        return static_cast<int>(st);
    } catch (...) {
        AGT_ERROR("Inside Catch.  Return 1. hba_fcEchoTest END");
        return 1;
    }
}

int hba_fcPingTest(const std::string &port, const std::string &local, const std::string &remote, uint16_t vfId,
                   hbaFcDiagInfo_t *diag) {
    AGT_DEBUG("hba_fcPingTest BEGIN");
    try {
        AGT_DEBUG("get_kvxl_handler_by_pwwn invoked for wwn = %s", port.c_str());
        kvxl_s *h = get_kvxl_handler_by_pwwn(port.c_str());
        memset(diag->statusText, 0, sizeof diag->statusText);
        uint8_t rsp[256] = {};
        uint32_t len = sizeof rsp;
        kvx_status st;
        if (h) {
            st = kvxl_fcdiag_fcping(h, vfId, wwnValue(local), wwnValue(remote), rsp, &len);
        } else {
            AGT_ERROR("kvxHandle is NULL - hba_fcPingTest");
            st = 1;
            // Without a command there is no reply, so the length drops to 0. Left at 256, it would
            // offer the untouched buffer to fcPingText as a full reply.
            len = 0;
        }
        AGT_TRACE("after kvxl_fcdiag_fcping - kvxStatus = %d", st);
        std::string text = fcPingText(st, rsp, len);
        setText(diag, text.c_str());
        if (st == KVX_STATUS_OK) {
            AGT_TRACE("KVX_STATUS_OK. FC Ping completed successfully");
            AGT_DEBUG("hba_fcPingTest END");
            return 0;
        }
        if (st == KVX_STATUS_FABRIC_RJT)
            AGT_TRACE("KVX_STATUS_FABRIC_RJT.");
        else if (st == KVX_STATUS_EPROTOCOL)
            AGT_TRACE("KVX_STATUS_EPROTOCOL.");
        if (!text.empty())
            AGT_TRACE("%s", text.c_str());
        AGT_DEBUG("Return kvxStatus. hba_fcPingTest END");
        return static_cast<int>(st);
    } catch (...) {
        AGT_ERROR("Inside Catch.  Return 1. hba_fcPingTest END");
        return 1;
    }
}

// Takes the same course as the ping test, with a reply buffer of 1024 bytes in place of 256. Here
// too diag must be given, and a missing port sets the reply length to 0 before the text is built.
int hba_fcTraceRouteTest(const std::string &port, const std::string &local, const std::string &remote,
                         uint16_t vfId, hbaFcDiagInfo_t *diag) {
    AGT_DEBUG("hba_fcTraceRouteTest BEGIN");
    try {
        AGT_DEBUG("get_kvxl_handler_by_pwwn invoked for wwn = %s", port.c_str());
        kvxl_s *h = get_kvxl_handler_by_pwwn(port.c_str());
        memset(diag->statusText, 0, sizeof diag->statusText);
        uint8_t rsp[1024] = {};
        uint32_t len = sizeof rsp;
        kvx_status st;
        if (h) {
            st = kvxl_fcdiag_fctraceroute(h, vfId, wwnValue(local), wwnValue(remote), rsp, &len);
        } else {
            AGT_ERROR("kvxHandle is NULL - hba_fcTraceRouteTest");
            st = 1;
            len = 0;
        }
        AGT_TRACE("after kvxl_fcdiag_fctraceroute - kvxStatus = %d", st);
        std::string text = fcTraceRouteText(st, rsp, len);
        setText(diag, text.c_str());
        if (st == KVX_STATUS_FABRIC_RJT)
            AGT_TRACE("KVX_STATUS_FABRIC_RJT");
        else if (st == KVX_STATUS_EPROTOCOL)
            AGT_TRACE("KVX_STATUS_EPROTOCOL");
        AGT_TRACE("%s", text.c_str());
        // The length test comes first, so bytes 40 to 43 count only when the reply reaches that
        // far: 44 bytes are enough, 43 are not. The condition picks the log line and nothing else;
        // the return value is st in both cases.
        if (st == KVX_STATUS_OK && len >= 44 && rsp[40] == 0 && rsp[41] == 0 && rsp[42] == 0 && rsp[43] == 0)
            AGT_DEBUG("Return KVX_STATUS_OK. hba_fcTraceRouteTest END");
        else
            AGT_DEBUG("Return kvxStatus. hba_fcTraceRouteTest END");
        return static_cast<int>(st);
    } catch (...) {
        AGT_ERROR("Inside Catch.  Return 1. hba_fcTraceRouteTest END");
        return 1;
    }
}

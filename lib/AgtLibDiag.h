// The library's synchronous diagnostic tests and the optics readers.
//
// Each test runs one step on one adapter, port or Ethernet function on the
// calling thread (the worker thread of a posted test) and returns an int
// status: 0 passed, a kvx_status of the command, 1 when the adapter or port
// is not found or the body failed, -7 for a memory test whose adapter could
// not be taken out of service. The result text goes into hbaFcDiagInfo_t;
// tests that set no text leave the caller's text as it was.
#pragma once

#include <cstdint>
#include <string>

struct hbaFcDiagInfo_t {
    char statusText[1024];
};

struct hbaMemoryTestInfo_t {
    uint32_t result;
    uint32_t address;
    uint32_t expectedValue;
    uint32_t actualValue;
    uint32_t errorStatus;
    uint32_t errorAddress;
    char type[16];
};

struct hbaPostTestInfo_t {
    uint8_t internalSram;
    uint8_t externalSram;
    uint8_t serdes;
};

struct hbaPciLoopbackTestInfo_t {
    uint32_t result;
    uint32_t rsvd[3];
};

struct hbaLoopbackTestInfo_t {
    uint32_t status;
    uint32_t goodFrameRcv;
    uint32_t badFrameOff;
    uint32_t badFrameNo;
};

// The memory test's result when the adapter could not be disabled for it.
constexpr int HBA_DIAG_NOT_DISABLED = -7;

int hba_memoryTest(const std::string &id, hbaMemoryTestInfo_t *info, hbaFcDiagInfo_t *diag);
int hba_postTest(const std::string &id, hbaPostTestInfo_t *info);
int hba_queueTest(const std::string &id, hbaFcDiagInfo_t *diag);
int hba_pciLoopbackTest(const std::string &id, uint32_t pattern, uint32_t count, hbaPciLoopbackTestInfo_t *info,
                        hbaFcDiagInfo_t *diag);
int hba_loopbackTest(const std::string &id, uint32_t mode, uint32_t speed, uint32_t count,
                     const std::string &pattern, hbaLoopbackTestInfo_t *info, hbaFcDiagInfo_t *diag);
int eth_loopbackTest(const std::string &id, uint32_t mode, uint32_t speed, uint32_t count,
                     const std::string &pattern, hbaLoopbackTestInfo_t *info, hbaFcDiagInfo_t *diag);
int hba_beaconTest(const std::string &adapterWwn, bool on, uint32_t duration);
int hba_ledTest(const std::string &portWwn, uint8_t ledBitmap, uint8_t command, uint8_t color, uint16_t frequency);
int hba_fcEchoTest(const std::string &port, const std::string &local, const std::string &remote,
                   hbaFcDiagInfo_t *diag);
int hba_fcPingTest(const std::string &port, const std::string &local, const std::string &remote, uint16_t vfId,
                   hbaFcDiagInfo_t *diag);
int hba_fcTraceRouteTest(const std::string &port, const std::string &local, const std::string &remote,
                         uint16_t vfId, hbaFcDiagInfo_t *diag);

// The data pattern text of the loopback tests: hexadecimal as a stream reads
// it. A text without a leading hexadecimal digit, or one beyond 32 bits,
// gives 0.
uint32_t diagPatternValue(const std::string &text);

// ---- optics ----

struct hbaOpticsCurrentPOMInfo_t {
    char temperature[64];
    char supplyVoltage[64];
    char biasCurrent[64];
    char txPower[64];
    char rxPower[64];
    char alarmWarning[64];
};

struct hbaOpticsSFPInfo_t {
    char identifier[8];
    char connector[16];
    char transceiver[128];
    char vendorName[18];
    char serialNo[18];
    char partNo[18];
    char vendorOUI[10];
    char revision[6];
    char dateCode[10];
    char speed[28];
    char encoding[64];
    char options[128];
    char baudRate[10];
    char length50u[10];
    char length625u[10];
    char length9uKm[10];
    char length9u100m[10];
    char lengthCu[10];
    char wavelength[10];
    char media[256];
    char brMax[128];
    char brMin[128];
};

// The module does not support the query (the adapter answered 10).
constexpr int HBA_OPTICS_UNSUPPORTED = -6;

int hba_getOpticsPOM(const char *port, hbaOpticsCurrentPOMInfo_t *info);
int hba_getOpticsSFP(const char *port, hbaOpticsSFPInfo_t *info);

// The decoders on a 216-byte module image, for the readers above and the
// tests' byte fixtures. decodeOpticsPOM: 0, or 1 when the module has no
// digital diagnostics. decodeOpticsSFP takes the media text already chosen.
int decodeOpticsPOM(const uint8_t *image, hbaOpticsCurrentPOMInfo_t *info);
void decodeOpticsSFP(const uint8_t *image, const char *media, hbaOpticsSFPInfo_t *info);

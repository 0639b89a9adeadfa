// Virtual ports: the port operations on the logical ports of a physical port
// and the record file "conf/nxm_vport.dat" of the virtual ports created on
// this host. Failures are statuses and lines on standard output (a failed
// list write of an event goes to the event log).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "kvxl_aen.h"

struct kvxl_s;

typedef struct vPortInfo_t {
    uint32_t fcId;
    uint32_t state;
    bool enabled;
    char vwwn[24];
    char pwwn[24];
    char nwwn[24];
    char switchNWwn[24];
    char switchIpAddress[16];
    uint16_t vfId;
    bool isBasePort;
    char symName[128];
    char rolesStr[64];
    char stateStr[64];
    uint32_t role;
    uint32_t source;          // record file: 1 proprietary interface, 3 standard
    uint32_t migrated_status; // record file: 0 deleted, 1 and 2 present, 3 moved away
    char preBootCreated[8];
    char fpmaMacAddress[18];
} vPortInfo_t;

constexpr const char *VPORT_FILE = "conf/nxm_vport.dat";

// ---- port operations: 0, -1 invalid argument, -4 port not found, -9 refused
// as existing or migrated, else the kvx status of the failing command ----
int hba_getVportAttributes(kvxl_s *handle, uint16_t vfId, uint64_t lportWwn, vPortInfo_t *out);
int hba_getVport(const char *pwwn, const char *vwwn, vPortInfo_t *out);
int hba_getAllVportsOfVf(const char *pwwn, uint16_t vfId, std::vector<vPortInfo_t> &out);
int hba_getAllVports(const char *pwwn, std::vector<vPortInfo_t> &out);
int hba_getVportStats(const char *pwwn, const char *vwwn, uint16_t vfId, Json::Value &out);
int hba_resetVPortStatistics(const char *pwwn, uint16_t vfId, const char *vwwn);
int hba_createVport(const char *pwwn, uint16_t vfId, const char *nwwn, const char *vwwn, std::string name, bool check,
                    std::vector<std::string> &errors);
int hba_deleteVport(const char *pwwn, uint16_t vfId, const char *vwwn, std::vector<std::string> &errors);

// ---- record file ----
using VportCallback = int (*)(vPortInfo_t *);
int walkVportFile(const vPortInfo_t *key, VportCallback callback);
int nxmUpdateVportInFile(const vPortInfo_t *record, bool whole);
bool nxmAddVportToFile(const char *pwwn, const char *vwwn, int source);
bool isVportMigrated(const char *vwwn);
int vportMigratedCallback(vPortInfo_t *record);
int recreateVportCallback(vPortInfo_t *record);
// Never waits: the event of a WWN that a change holds is applied by that
// change when it lets go of the WWN, after the events handed over before it.
void nxmHandleVportAen(const char *pwwn, const kvx_lport_aen_data_s *data, kvx_lport_aen_event event);
int vport_db_init();
// The worker that brings the record file, the drivers' lists and the event
// registrations in line with what a driver holds, on every fabric of the
// base port, after it dropped events of that base port (which its event
// thread, or the start-up replay, reports). A pass that could not read or
// write something is made again after a pause (1000 ms, scaled) until one
// completes. Started after the start-up replay and before the event threads;
// stopped, and joined, after them and before the port handles close. Each is
// done once however often it is called.
void vportResyncStart();
void vportResyncStop();

// Called between the steps of a virtual-port change and of the start-up
// reconciliation, so that a test can end the process at each of them.
using VportStepHook = void (*)();
void setVportStepHook(VportStepHook hook);
// Called when a change of a virtual port's WWN is about to wait for another
// change or an event of the same WWN, so that a test can tell it is waiting.
// An event never waits: see nxmHandleVportAen.
void setVportWaitHook(VportStepHook hook);

/*
 * Driver parameters in the registry: settings the drivers read at their next
 * start, written after the driver accepted a change, under the FC and FCoE
 * drivers' "Parameters\Device" keys.
 */
#ifndef KVXL_DRVPARAM_H
#define KVXL_DRVPARAM_H

#include "kvxl_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVXL_FC_PARAM_KEY "SYSTEM\\CurrentControlSet\\Services\\kvxd\\Parameters\\Device"
#define KVXL_FCOE_PARAM_KEY "SYSTEM\\CurrentControlSet\\Services\\kvxdfcoe\\Parameters\\Device"
#define KVXL_DRIVER_PARAMETER "DriverParameter"
#define KVXL_VPORT_LOCK_NAME "CRVN_VPORT_LOCK"
#define KVXL_VPORT_LOCK_WAIT_MS 20000u

/* Parameter ids. */
enum {
    KVXL_PARAM_NAME = 0,
    KVXL_PARAM_SPEED = 1,
    KVXL_PARAM_TOPOLOGY = 2,
    KVXL_PARAM_HARDALPA = 3,
    KVXL_PARAM_MAXFRSIZE = 4,
    KVXL_PARAM_ENABLE = 5,
    KVXL_PARAM_LOG_LEVEL = 6,
    KVXL_PARAM_AUTH_POLICY = 7,
    KVXL_PARAM_AUTH_ALGO = 8,
    KVXL_PARAM_AUTH_GROUP = 9,
    KVXL_PARAM_AUTH_SECRETSOURCE = 10,
    KVXL_PARAM_AUTH_SECRET = 11,
    KVXL_PARAM_PBIND_ENABLE = 12,
    KVXL_PARAM_QOS = 13,
    KVXL_PARAM_RATE_LIMIT = 14,
    KVXL_PARAM_TRL_DEFSPD = 15,
    KVXL_PARAM_PATH_TOV = 16,
    KVXL_PARAM_SCSI_QDEPTH = 17,
    KVXL_PARAM_INTR_COALESCE = 18,
    KVXL_PARAM_INTR_LATENCY = 19,
    KVXL_PARAM_INTR_DELAY = 20,
    KVXL_PARAM_ADAPTER_NAME = 21,
    KVXL_PARAM_TRUNK_AD = 22,
    KVXL_PARAM_VPORT = 23
};

/* One row of the persisted parameter table. */
typedef struct kvxl_drv_param_s {
    uint32_t id;
    const char *name;
    uint32_t type;              /* 1 REG_SZ, 3 REG_BINARY, 4 REG_DWORD */
    const char *default_text;   /* REG_SZ rows */
    uint32_t default_dword;     /* REG_DWORD rows */
    uint32_t default_size;      /* REG_BINARY rows: zero bytes */
} kvxl_drv_param_s;

#define KVXL_DRV_PARAM_ROWS 24
extern const kvxl_drv_param_s kvxl_drv_params[KVXL_DRV_PARAM_ROWS];

/* The persisted virtual port list: u16 count, then entries of 184 bytes. */
#define KVXL_VPORT_CFG_LEN 176u
#define KVXL_VPORT_ENTRY_LEN 184u
#define KVXL_VPORT_EMPTY_LEN 186u

kvx_status kvxl_drvparam_value_name(kvxl_s *h, uint32_t id, char *out /* 255 */);
kvx_status kvxl_persist_param(kvxl_s *h, uint32_t id, const void *value);

kvx_status kvxl_persist_name(kvxl_s *h, const char *name);
kvx_status kvxl_persist_speed(kvxl_s *h, uint32_t speed);
kvx_status kvxl_persist_topology(kvxl_s *h, uint32_t topology);
kvx_status kvxl_persist_hardalpa(kvxl_s *h, uint8_t alpa, uint32_t on);
kvx_status kvxl_persist_maxfrsize(kvxl_s *h, uint16_t maxfrsize);
kvx_status kvxl_persist_enable(kvxl_s *h, uint32_t enable);
kvx_status kvxl_persist_log_level(kvxl_s *h, uint32_t level);
kvx_status kvxl_persist_auth_policy(kvxl_s *h, uint32_t policy);
kvx_status kvxl_persist_auth_algo(kvxl_s *h, uint32_t algo);
kvx_status kvxl_persist_auth_secret(kvxl_s *h, const char *secret);
kvx_status kvxl_persist_qos(kvxl_s *h, uint32_t on);
kvx_status kvxl_persist_rate_limit(kvxl_s *h, uint32_t on);
kvx_status kvxl_persist_trl_defspd(kvxl_s *h, uint32_t speed);
kvx_status kvxl_persist_path_tov(kvxl_s *h, uint16_t tov);
kvx_status kvxl_persist_scsi_qdepth(kvxl_s *h, uint16_t qdepth);
kvx_status kvxl_persist_intr(kvxl_s *h, uint32_t coalesce, uint16_t delay, uint16_t latency);

/* Adapter level: 1 on success, 0 on failure. */
int kvxl_persist_adapter_param(uint32_t adapter_num, uint32_t id, const char *value);
int kvxl_persist_adapter_name(uint32_t adapter_num, const char *name);

/* Adds (del 0) or removes (del 1) a virtual port in the base port's list,
 * under the "CRVN_VPORT_LOCK" mutex. 178 when the lock is not obtained. */
kvx_status kvxl_persist_vport(kvxl_s *h, uint16_t vf_id, const void *cfg /* 176 */, uint32_t del);
kvx_status kvxl_persist_vport_locked(kvxl_s *h, const uint8_t *entry /* 184 */, uint32_t del);

/* A driver-wide DWORD under the FC key, or (fcoe != 0) the FCoE key after
 * telling the network driver. */
kvx_status kvxl_set_drv_param(const char *name, uint32_t value, uint32_t fcoe);

/* Start-up: registers every adapter and creates the missing defaults. 1 on
 * success, 0 on failure. */
int kvxl_drvparam_init(void);

#ifdef __cplusplus
}

#include <string>
#include <utility>
#include <vector>

/* What start-up writes under one driver key, gathered over every port by the
 * steps below: the adapters' serials registered in "DriverParameter", then
 * the missing defaults. Written value by value they were hundreds of hive
 * updates, each rewriting and syncing the whole hive; `write` makes them two,
 * the registration first, as the drivers take no default of an adapter they
 * do not list. */
struct kvxl_drvparam_batch_s {
    const char *path = nullptr;
    bool listRead = false;
    std::string list; /* DriverParameter, with the serials added here */
    bool listChanged = false;
    std::vector<std::pair<std::string, const kvxl_drv_param_s *>> values;

    /* The registration's registry error; the defaults' one in *defaultsErr.
     * A default that exists already is kept. */
    uint32_t write(uint32_t *defaultsErr) const;
};

/* The start-up steps, each for one adapter or port of the batch's key.
 * kvxl_drvparam_register_adapter adds the serial to "DriverParameter" (read
 * on first use); 0 when the list cannot be read, and then no default of the
 * key may be written. */
int kvxl_drvparam_register_adapter(kvxl_drvparam_batch_s &batch, const char *serial);
/* serial + "_adapter_name" = " " when missing. */
void kvxl_drvparam_default_name(kvxl_drvparam_batch_s &batch, const char *serial);
/* The port's table defaults (the adapter name and the vport list aside). */
void kvxl_drvparam_default_port(kvxl_drvparam_batch_s &batch, kvxl_s *h);
/* The port's "vport" list, empty (186 zero bytes), when missing. */
void kvxl_drvparam_default_vports(kvxl_drvparam_batch_s &batch, kvxl_s *h);

/* The FC and FCoE ports of the tree, whose drivers keep parameters: IOCs in
 * number order, ports by position. */
std::vector<kvxl_s *> kvxl_param_ports(void);

/* kvxl_persist_vport that also tells whether the list changed, so that a
 * caller undoing its own step removes only an entry it added. */
kvx_status kvxl_persist_vport_changed(kvxl_s *h, uint16_t vf_id, const void *cfg /* 176 */, uint32_t del,
                                      bool *changed);

/* One entry of the persisted virtual port list. */
typedef struct kvxl_vport_entry_s {
    uint16_t vf_id;
    uint8_t cfg[KVXL_VPORT_CFG_LEN]; /* the creation data; the port WWN first */
} kvxl_vport_entry_s;

/* The port's persisted virtual ports, read under the "CRVN_VPORT_LOCK"
 * mutex; a missing value is an empty list. Statuses as kvxl_persist_vport. */
kvx_status kvxl_persisted_vports(kvxl_s *h, std::vector<kvxl_vport_entry_s> &out);
#endif

#endif

/*
 * Physical port, FCoE, trunking and Ethernet boot commands (modules 02, 1D,
 * 1F and 26), with the records they exchange. The port attribute record is
 * read by many layers above (remote ports, diagnostics, port services).
 */
#ifndef KVXL_PORT_H
#define KVXL_PORT_H

#include "kvxl_handle.h"
#include "kvxl_stats.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- command codes ---- */
#define KVX_CMD_PORT_ENABLE KVX_CMD(0x02, 0x01)
#define KVX_CMD_PORT_DISABLE KVX_CMD(0x02, 0x02)
#define KVX_CMD_PORT_GET_ATTR KVX_CMD(0x02, 0x03)
#define KVX_CMD_PORT_GET_STATS KVX_CMD(0x02, 0x04)
#define KVX_CMD_PORT_RESET_STATS KVX_CMD(0x02, 0x05)
#define KVX_CMD_PORT_SET_TOPOLOGY KVX_CMD(0x02, 0x06)
#define KVX_CMD_PORT_SET_SPEED KVX_CMD(0x02, 0x07)
#define KVX_CMD_PORT_SET_HARDALPA KVX_CMD(0x02, 0x08)
#define KVX_CMD_PORT_CLEAR_HARDALPA KVX_CMD(0x02, 0x09)
#define KVX_CMD_PORT_SET_MAXFRSIZE KVX_CMD(0x02, 0x0A)
#define KVX_CMD_FCOE_GET_STATS KVX_CMD(0x1D, 0x01)
#define KVX_CMD_FCOE_RESET_STATS KVX_CMD(0x1D, 0x02)
#define KVX_CMD_FCOE_ENABLE KVX_CMD(0x1D, 0x03)
#define KVX_CMD_FCOE_DISABLE KVX_CMD(0x1D, 0x04)
#define KVX_CMD_TRUNK_ENABLE KVX_CMD(0x1F, 0x01)
#define KVX_CMD_TRUNK_DISABLE KVX_CMD(0x1F, 0x02)
#define KVX_CMD_TRUNK_QUERY KVX_CMD(0x1F, 0x03)
#define KVX_CMD_ETHBOOT_SET_CFG KVX_CMD(0x26, 0x01)
#define KVX_CMD_ETHBOOT_QUERY KVX_CMD(0x26, 0x02)

/* Port states (texts: kvxl_port_state_text). */
enum {
    KVX_PORT_STATE_LINKDOWN = 4,
    KVX_PORT_STATE_LINKUP = 5,
    KVX_PORT_STATE_DISABLING = 7,
    KVX_PORT_STATE_DISABLED = 8
};

/* Port attributes (0x0C7E0203): the 368 reply bytes behind the payload
 * header. WWNs hold the wire bytes in memory order. */
typedef struct kvx_port_attr_s {
    uint64_t nwwn;              /* 0 */
    uint64_t pwwn;              /* 8 */
    uint64_t factory_nwwn;      /* 16 */
    uint64_t factory_pwwn;      /* 24 */
    uint32_t cos;               /* 32: supported classes of service */
    uint32_t rsvd36;
    char sym_name[256];         /* 40 */
    uint32_t supported_speeds;  /* 296 */
    uint32_t pbind_enabled;     /* 300: 1 = persistent binding on */
    uint8_t cfg_topology;       /* 304 */
    uint8_t cfg_speed;          /* 305 */
    uint8_t trunked;            /* 306: 1 = trunk enabled */
    uint8_t qos_enabled;        /* 307 */
    uint8_t hardalpa_enabled;   /* 308 */
    uint8_t hardalpa;           /* 309 */
    uint16_t maxfrsize;         /* 310 */
    uint8_t rx_bbcredit;        /* 312 */
    uint8_t tx_bbcredit;        /* 313 */
    uint8_t ratelimit_enabled;  /* 314 */
    uint8_t trl_defspd;         /* 315 */
    uint8_t rsvd316[6];
    uint16_t scsi_qdepth;       /* 322 */
    uint32_t port_state;        /* 324 */
    uint32_t speed;             /* 328: operating speed */
    uint32_t conn_type;         /* 332 */
    uint32_t beacon;            /* 336 */
    uint32_t link_beacon;       /* 340 */
    uint32_t credit_recovery;   /* 344 */
    uint32_t port_id;           /* 348: the three address bytes, domain first */
    uint32_t port_type;         /* 352: HBA API port type */
    uint32_t loopback;          /* 356 */
    uint8_t rsvd360[8];
} kvx_port_attr_s;

/* Ethernet link attributes (network driver request 0xBEA0210): the third
 * word is the Ethernet port state (7 Disabling, 8 Disabled). */
#define KVX_ETHPORT_ATTR_IOCTL 0xBEA0210u
#define KVX_ETHPORT_ATTR_LEN 24u

/* One trunk member of the trunk attributes. */
typedef struct kvx_trunk_member_s {
    uint64_t remote_wwn;        /* 0 */
    uint32_t link_state;        /* 8: kvxl_trunk_link_state_text */
    uint32_t fctl;              /* 12: flow-control mode */
    uint32_t speed;             /* 16 */
    uint32_t deskew;            /* 20: nanoseconds, valid when the link is up */
} kvx_trunk_member_s;

/* Trunk attributes (0x0C7E1F03), 64 bytes. */
typedef struct kvx_trunk_attr_s {
    uint32_t state;             /* 0: 0 disabled, 1 link up, 2 link down */
    uint32_t speed;             /* 4 */
    uint32_t port_addr;         /* 8: 24-bit address, network byte order */
    uint32_t member_count;      /* 12 */
    kvx_trunk_member_s members[2]; /* 16 */
} kvx_trunk_attr_s;

/* Ethernet (PXE) boot configuration, 8 bytes. */
typedef struct kvx_ethboot_cfg_s {
    uint8_t valid;              /* 0: 1 = valid */
    uint8_t rsvd1;
    uint16_t check;             /* 2: XOR of the words at 0, 4 and 6 */
    uint8_t enabled;            /* 4 */
    uint8_t rsvd5;
    uint16_t vlan;              /* 6 */
} kvx_ethboot_cfg_s;

/* Counter blocks; kvx_port_stats_t and kvx_fcport_stats_t describe them. */
typedef struct kvx_port_stats_s {
    uint64_t counters[42];      /* 336 bytes */
} kvx_port_stats_s;

typedef struct kvx_fcoe_stats_s {
    uint64_t counters[45];      /* 360 bytes */
} kvx_fcoe_stats_s;

#define KVX_PORT_ATTR_LEN 368u
#define KVX_TRUNK_ATTR_LEN 64u
#define KVX_ETHBOOT_CFG_LEN 8u
#define KVX_PORT_STATS_LEN 336u
#define KVX_FCOE_STATS_LEN 360u

/* ---- port (module 02) ---- */
kvx_status kvxl_port_enable(kvxl_s *h);
kvx_status kvxl_port_disable(kvxl_s *h);
kvx_status kvxl_port_get_attr(kvxl_s *h, kvx_port_attr_s *attr);
kvx_status kvxl_port_get_stats(kvxl_s *h, kvx_port_stats_s *stats, const kvx_stats_desc_s **desc);
kvx_status kvxl_port_reset_stats(kvxl_s *h);
kvx_status kvxl_port_set_topology(kvxl_s *h, uint32_t topology);
kvx_status kvxl_port_set_speed(kvxl_s *h, uint32_t speed);
kvx_status kvxl_port_set_hardalpa(kvxl_s *h, uint8_t alpa);
kvx_status kvxl_port_clear_hardalpa(kvxl_s *h);
kvx_status kvxl_port_set_maxfrsize(kvxl_s *h, uint16_t maxfrsize);
/* Bandwidth of the handle's PCI function (unit 100 Mbps); -1 when its
 * configuration entry is not marked. */
kvx_status kvxl_port_get_bandwidth(kvxl_s *h, uint32_t *bandwidth);
/* The third link attribute word of an Ethernet function. */
kvx_status kvxl_port_get_eth_state(kvxl_s *h, uint32_t *state);

/* ---- FCoE (module 1D) ---- */
kvx_status kvxl_fcoe_get_stats(kvxl_s *h, kvx_fcoe_stats_s *stats, const kvx_stats_desc_s **desc);
kvx_status kvxl_fcoe_reset_stats(kvxl_s *h);
kvx_status kvxl_fcoe_enable(kvxl_s *h);
kvx_status kvxl_fcoe_disable(kvxl_s *h);

/* ---- trunking (module 1F) ---- */
kvx_status kvxl_trunk_enable_port(kvxl_s *h);
kvx_status kvxl_trunk_disable_port(kvxl_s *h);
kvx_status kvxl_trunk_query_port(kvxl_s *h, kvx_trunk_attr_s *attr);
/* Adapter level (1-based adapter number). */
kvx_status kvxl_trunk_enable(uint32_t adapter_num);
kvx_status kvxl_trunk_disable(uint32_t adapter_num);
kvx_status kvxl_trunk_query(uint32_t adapter_num, kvx_trunk_attr_s *attr);
/* 0 when a loopback test may run on the port's adapter, else 1, 176 or 184. */
kvx_status kvxl_diag_check_trunk(kvxl_s *h);

/* ---- Ethernet boot (module 26) ---- */
kvx_status kvxl_ethboot_set_cfg(kvxl_s *h, kvx_ethboot_cfg_s *cfg);
kvx_status kvxl_ethboot_query(kvxl_s *h, kvx_ethboot_cfg_s *cfg);
kvx_status kvxl_ethboot_enable(kvxl_s *h);
kvx_status kvxl_ethboot_disable(kvxl_s *h);
kvx_status kvxl_ethboot_set_vlan(kvxl_s *h, uint16_t vlan);
uint16_t kvxl_ethboot_check_word(const kvx_ethboot_cfg_s *cfg);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(kvx_port_attr_s) == 368, "port attributes are 368 bytes");
static_assert(offsetof(kvx_port_attr_s, pwwn) == 8, "port WWN at 8");
static_assert(offsetof(kvx_port_attr_s, sym_name) == 40, "symbolic name at 40");
static_assert(offsetof(kvx_port_attr_s, pbind_enabled) == 300, "binding word at 300");
static_assert(offsetof(kvx_port_attr_s, trunked) == 306, "trunk flag at 306");
static_assert(offsetof(kvx_port_attr_s, qos_enabled) == 307, "QoS flag at 307");
static_assert(offsetof(kvx_port_attr_s, maxfrsize) == 310, "frame size at 310");
static_assert(offsetof(kvx_port_attr_s, ratelimit_enabled) == 314, "rate limit flag at 314");
static_assert(offsetof(kvx_port_attr_s, scsi_qdepth) == 322, "queue depth at 322");
static_assert(offsetof(kvx_port_attr_s, port_state) == 324, "port state at 324");
static_assert(offsetof(kvx_port_attr_s, beacon) == 336, "beacon at 336");
static_assert(offsetof(kvx_port_attr_s, port_id) == 348, "port id at 348");
static_assert(offsetof(kvx_port_attr_s, loopback) == 356, "loopback at 356");
static_assert(sizeof(kvx_trunk_attr_s) == 64, "trunk attributes are 64 bytes");
static_assert(sizeof(kvx_ethboot_cfg_s) == 8, "boot configuration is 8 bytes");
static_assert(offsetof(kvx_ethboot_cfg_s, check) == 2 && offsetof(kvx_ethboot_cfg_s, enabled) == 4 &&
                  offsetof(kvx_ethboot_cfg_s, vlan) == 6,
              "boot configuration layout");
static_assert(sizeof(kvx_port_stats_s) == 336, "port statistics are 336 bytes");
static_assert(sizeof(kvx_fcoe_stats_s) == 360, "FCoE statistics are 360 bytes");
#endif

#endif

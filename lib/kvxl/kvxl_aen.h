/*
 * Adapter event delivery: one event thread per port handle blocks in the
 * port's driver for events and hands each record to the callbacks registered
 * for its category; a watcher runs an event thread for the network
 * intermediate driver while its device exists.
 */
#ifndef KVXL_AEN_H
#define KVXL_AEN_H

#include "kvxl_kvi.h"
#include "kvxl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kvxl_s;
struct kvxl_adapter_s;

#define KVX_CMD_AEN_GET KVX_CMD(0x15, 0x01)
#define KVX_CMD_AEN_CLOSE KVX_CMD(0x15, 0x02)

/* kvx_aen_category */
enum {
    KVX_AEN_CAT_ADAPTER = 1,
    KVX_AEN_CAT_PORT = 2,
    KVX_AEN_CAT_LPORT = 3,
    KVX_AEN_CAT_RPORT = 4,
    KVX_AEN_CAT_ITNIM = 5,
    KVX_AEN_CAT_AUDIT = 8,
    KVX_AEN_CAT_IOC = 9,
    KVX_AEN_CAT_ETHPORT = 10,
    KVX_AEN_CAT_TEAM = 11,
    KVX_AEN_CAT_VLAN = 12
};

/* Event numbers of the port and logical-port categories. */
typedef enum kvx_port_aen_event {
    KVX_PORT_AEN_ONLINE = 1,
    KVX_PORT_AEN_OFFLINE = 2,
    KVX_PORT_AEN_RLIR = 3,
    KVX_PORT_AEN_SFP_INSERT = 4,
    KVX_PORT_AEN_SFP_REMOVE = 5,
    KVX_PORT_AEN_SFP_POM = 6,
    KVX_PORT_AEN_ENABLE = 7,
    KVX_PORT_AEN_DISABLE = 8,
    KVX_PORT_AEN_AUTH_ON = 9,
    KVX_PORT_AEN_AUTH_OFF = 10,
    KVX_PORT_AEN_DISCONNECT = 11,
    KVX_PORT_AEN_QOS_NEG = 12,
    KVX_PORT_AEN_FABRIC_NAME_CHANGE = 13,
    KVX_PORT_AEN_SFP_ACCESS_ERROR = 14,
    KVX_PORT_AEN_SFP_UNSUPPORT = 15
} kvx_port_aen_event;

typedef enum kvx_lport_aen_event {
    KVX_LPORT_AEN_NEW = 1, /* also matches the registrations with logical port WWN 0 */
    KVX_LPORT_AEN_DELETE = 2,
    KVX_LPORT_AEN_ONLINE = 3,
    KVX_LPORT_AEN_OFFLINE = 4,
    KVX_LPORT_AEN_DISCONNECT = 5,
    KVX_LPORT_AEN_NEW_PROP = 6,
    KVX_LPORT_AEN_DELETE_PROP = 7,
    KVX_LPORT_AEN_NEW_STANDARD = 8,
    KVX_LPORT_AEN_DELETE_STANDARD = 9,
    KVX_LPORT_AEN_NPIV_DUP_WWN = 10,
    KVX_LPORT_AEN_NPIV_FABRIC_MAX = 11,
    KVX_LPORT_AEN_NPIV_UNKNOWN = 12
} kvx_lport_aen_event;

enum { KVX_IOC_AEN_HBFAIL = 2 };
enum { KVX_ADAPTER_AEN_ADD = 1, KVX_ADAPTER_AEN_REMOVE = 2 };

/* The 40 bytes of category data of an event record, one layout per category.
 * WWNs are 8 bytes in wire order, MACs 6 bytes, texts zero-terminated (the
 * serial number is not always: read it bounded). */
typedef struct kvx_adapter_aen_data_s {
    char serial[16];       /* 0 */
    uint64_t pwwn;         /* 16: base port */
    uint8_t rsvd24[16];
} kvx_adapter_aen_data_s;

typedef struct kvx_port_aen_data_s {
    uint64_t pwwn;         /* 0 */
    uint64_t fwwn;         /* 8: fabric name */
    uint8_t rsvd16[6];
    uint16_t level;        /* 22: SFP POM level, 1 green, 2 amber, 3 red */
    uint8_t mac[6];        /* 24: Ethernet function (registration key) */
    uint8_t rsvd30[10];
} kvx_port_aen_data_s;

typedef struct kvx_lport_aen_data_s {
    uint16_t vf_id;        /* 0 */
    int16_t roles;         /* 2: 1 initiator, 2 target, 4 IP over FC */
    uint8_t rsvd4[4];
    uint64_t ppwwn;        /* 8: base (physical) port */
    uint64_t lpwwn;        /* 16: logical port */
    uint8_t rsvd24[16];
} kvx_lport_aen_data_s;

typedef struct kvx_rport_aen_data_s {
    uint8_t rsvd0[16];
    uint64_t lpwwn;        /* 16 */
    uint64_t rpwwn;        /* 24 */
    uint8_t priority;      /* 32: QoS priority 0 to 3 */
    uint8_t rsvd33[3];
    uint32_t flow_id;      /* 36 */
} kvx_rport_aen_data_s;

typedef struct kvx_itnim_aen_data_s {
    uint8_t rsvd0[16];
    uint64_t ipwwn;        /* 16: initiator (logical port) */
    uint64_t tpwwn;        /* 24: target (remote port) */
    uint8_t rsvd32[8];
} kvx_itnim_aen_data_s;

typedef struct kvx_audit_aen_data_s {
    uint64_t pwwn;         /* 0 */
    uint32_t partition_inst; /* 8 */
    uint32_t partition_type; /* 12 */
    uint8_t rsvd16[24];
} kvx_audit_aen_data_s;

typedef struct kvx_ioc_aen_data_s {
    uint64_t pwwn;         /* 0 */
    uint16_t ioc_type;     /* 8: 3 Ethernet */
    uint8_t mac[6];        /* 10 */
    uint8_t rsvd16[24];
} kvx_ioc_aen_data_s;

typedef struct kvx_ethport_aen_data_s {
    uint8_t mac[6];        /* 0 */
    uint16_t link_status;  /* 6: kvxl_ethport_link_text */
    uint8_t rsvd8[32];
} kvx_ethport_aen_data_s;

typedef struct kvx_team_aen_data_s {
    uint8_t team_mac[6];   /* 0 */
    uint16_t vlan_id;      /* 6 */
    uint8_t port_mac[6];   /* 8: member port */
    uint8_t rsvd14[26];
} kvx_team_aen_data_s;

typedef struct kvx_vlan_aen_data_s {
    uint8_t mac[6];        /* 0: port */
    uint16_t vlan_id;      /* 6 */
    uint8_t rsvd8[32];
} kvx_vlan_aen_data_s;

#define KVX_AEN_DATA_LEN 40u
#define KVX_AEN_MAX_RECS 64u

/* One event record as the drivers deliver it (64 bytes). */
typedef struct kvx_aen_rec_s {
    uint32_t category;
    uint32_t event;
    uint8_t data[KVX_AEN_DATA_LEN]; /* category data */
    kvx_timeval_s tv;               /* 48 */
    uint8_t rsvd[8];                /* 56 */
} kvx_aen_rec_s;

/* Payload of the event requests (no common payload header). */
typedef struct kvx_aen_req_s {
    uint32_t instance;  /* 0: driver instance (0 for the intermediate driver) */
    uint32_t count;     /* 4: in, room; out, records delivered */
    uint32_t app_id;    /* 8 */
    uint32_t status;    /* 12: written by the driver */
    uint32_t wait;      /* 16: 1 = block until events are pending */
    uint32_t dropped;   /* 20: in, 0; out, the events the port's driver dropped
                           since its last answer to this port (its ring overran);
                           0: none. The word the request leaves unused, so a
                           reader that ignores it is not misled. */
    kvx_aen_rec_s recs[1]; /* 24: count records */
} kvx_aen_req_s;

#define KVX_AEN_REQ_FIXED 88u                                          /* also P, E, R of the close */
#define KVX_AEN_REQ_LEN(room) (KVX_AEN_REQ_FIXED + 64u * (uint32_t)(room)) /* P = E of get-events */

/* Callback of categories 1 to 10; data is valid only during the call. */
typedef void (*kvxl_aen_cbfn)(void *ctx, uint32_t event, void *data, kvx_timeval_s tv);

/* A registration, one list per category, newest first. */
typedef struct kvxl_aen_handle {
    void *ctx;
    kvxl_aen_cbfn cbfn;
    uint32_t category;
    uint32_t flag;         /* the u32 of categories 1, 3 and 5; not used for delivery */
    uint64_t key1;         /* WWN keys in wire byte order */
    uint64_t key2;
    uint8_t mac[6];        /* MAC key of categories 2 (Ethernet) and 10 */
    char serial[12];       /* category 1 */
    void *port;            /* the registered kvxl_s (the adapter node for category 1) */
    uint32_t removed;      /* unregistered while a walk held it */
    uint32_t walks;        /* walks that hold the record to call it */
    struct kvxl_aen_handle *next;
} kvxl_aen_handle;

/* Registration: 0, 2 for a missing handle (the adapter registration takes none
 * for adapters in general), callback, key or out address, 3
 * without memory. The key data is laid out like the category's event data. */
kvx_status kvxl_adapter_aen_register(struct kvxl_adapter_s *adapter, kvxl_aen_cbfn cbfn, void *ctx,
                                     kvxl_aen_handle **out, uint32_t flag);
kvx_status kvxl_port_aen_register(struct kvxl_s *h, kvxl_aen_cbfn cbfn, void *ctx, const void *key,
                                  kvxl_aen_handle **out);
kvx_status kvxl_lport_aen_register(struct kvxl_s *h, kvxl_aen_cbfn cbfn, void *ctx, const void *key,
                                   kvxl_aen_handle **out, uint32_t flag);
kvx_status kvxl_rport_aen_register(struct kvxl_s *h, kvxl_aen_cbfn cbfn, void *ctx, const void *key,
                                   kvxl_aen_handle **out);
kvx_status kvxl_itnim_aen_register(struct kvxl_s *h, kvxl_aen_cbfn cbfn, void *ctx, const void *key,
                                   kvxl_aen_handle **out, uint32_t flag);
/* key: the port WWN (u64, wire byte order) */
kvx_status kvxl_audit_aen_register(struct kvxl_s *h, kvxl_aen_cbfn cbfn, void *ctx, const void *key,
                                   kvxl_aen_handle **out);
kvx_status kvxl_ioc_aen_register(struct kvxl_s *h, kvxl_aen_cbfn cbfn, void *ctx, kvxl_aen_handle **out);
/* key is not read: the handle's own MAC is the key */
kvx_status kvxl_ethport_aen_register(struct kvxl_s *h, kvxl_aen_cbfn cbfn, void *ctx, const void *key,
                                     kvxl_aen_handle **out);

/* Unregistration: 0, or 1 when the record is not registered. No event
 * dispatched after the call reaches the record; a record a walk holds (its
 * callback may be running on another thread) is freed when that walk lets go
 * of it. Callbacks run without any list lock held, so a callback may
 * register and unregister in any list. */
kvx_status kvxl_adapter_aen_unregister(kvxl_aen_handle *reg);
kvx_status kvxl_port_aen_unregister(kvxl_aen_handle *reg);
kvx_status kvxl_lport_aen_unregister(kvxl_aen_handle *reg);
kvx_status kvxl_rport_aen_unregister(kvxl_aen_handle *reg);
kvx_status kvxl_itnim_aen_unregister(kvxl_aen_handle *reg);
kvx_status kvxl_audit_aen_unregister(kvxl_aen_handle *reg);
kvx_status kvxl_ioc_aen_unregister(kvxl_aen_handle *reg);
kvx_status kvxl_ethport_aen_unregister(kvxl_aen_handle *reg);

/* Takes the events queued on a port without waiting: *count in is the room
 * (at most 64 taken), out the number delivered. The transport status, else the
 * driver's; 40 when the port's device is not open, 1 without memory. Events
 * the driver says it dropped are reported as the event threads report them
 * (kvxl_aen_set_overrun_callback). */
kvx_status kvxl_aen_get_events(struct kvxl_s *h, kvx_aen_rec_s *recs, uint32_t *count, uint32_t app_id);

/* Starts the port event threads (1000 ms apart) and the intermediate driver's
 * watcher. 0, or 1 when a thread could not be started. */
kvx_status kvxl_aen_init(void);
/* Ends every port thread's wait (one end-the-wait request per port, 1000 ms
 * apart) and joins them without a time limit; then stops the watcher and the
 * intermediate driver's event thread and joins both. A stop flag, set before
 * the first request, ends the threads that open their handle or come back
 * for another wait after those requests went out. */
void kvxl_aen_exit(void);

/* ---- internal steps ---- */
kvx_status kvxl_aen_start_port_threads(void);
void kvxl_aen_close(uint32_t slot);
void kvxl_aen_dispatch(struct kvxl_s *h, uint32_t count, kvx_aen_rec_s *recs);
kvx_status kvxl_port_aen_dispatch(struct kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv);
kvx_status kvxl_lport_aen_dispatch(struct kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv);
kvx_status kvxl_rport_aen_dispatch(struct kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv);
kvx_status kvxl_itnim_aen_dispatch(struct kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv);
kvx_status kvxl_audit_aen_dispatch(struct kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv);
kvx_status kvxl_ioc_aen_dispatch(struct kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv);
kvx_status kvxl_ethport_aen_dispatch(struct kvxl_s *h, void *data, uint32_t event, kvx_timeval_s tv);

/* Called when a driver's answer to a read of a port's events tells that
 * events of that port were dropped (h: the port's handle, dropped: how many):
 * by the port's event thread, or by kvxl_aen_get_events. It runs on the
 * reading thread, so it must only take note and return at once: the events
 * it lost are not coming back, and whoever keeps a picture of the port reads
 * it anew elsewhere. Null: not called; the counts of FC and FCoE ports read
 * meanwhile (the start-up replay reads the queues before anybody listens)
 * are handed to the next callback set, on the setting thread, until
 * kvxl_aen_exit forgets them. */
typedef void (*kvxl_aen_overrun_fn)(struct kvxl_s *h, uint32_t dropped);
void kvxl_aen_set_overrun_callback(kvxl_aen_overrun_fn fn);

/* Number of port event threads started by kvxl_aen_init (for diagnostics). */
uint32_t kvxl_aen_thread_count(void);

#ifdef __cplusplus
}
#endif

#endif

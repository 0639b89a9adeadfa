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

/* Logical port event 1: a new logical port (matches key-0 registrations). */
#define KVX_LPORT_AEN_NEW 1u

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
    uint32_t rsvd;      /* 20 */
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
    uint32_t removed;      /* unregistered while its list was being walked */
    struct kvxl_aen_handle *next;
} kvxl_aen_handle;

/* Registration: 0, 2 for a missing handle, callback, key or out address, 3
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

/* Unregistration: 0, or 1 when the record is not registered. A record
 * unregistered while its list is being walked (from a callback) is freed when
 * the walk ends. */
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
 * driver's; 40 when the port's device is not open, 1 without memory. */
kvx_status kvxl_aen_get_events(struct kvxl_s *h, kvx_aen_rec_s *recs, uint32_t *count, uint32_t app_id);

/* Starts the port event threads (1000 ms apart) and the intermediate driver's
 * watcher. 0, or 1 when a thread could not be started. */
kvx_status kvxl_aen_init(void);
/* Ends every port thread's wait (one end-the-wait request per port, 1000 ms
 * apart) and joins them; then stops the watcher and the intermediate driver's
 * event thread and joins both. */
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

/* Number of port event threads started by kvxl_aen_init (for diagnostics). */
uint32_t kvxl_aen_thread_count(void);

#ifdef __cplusplus
}
#endif

#endif

/*
 * Port handles and the adapter tree: adapter -> IOC (one per physical port)
 * -> FC/FCoE and Ethernet port handles, built by kvxl_adapter_scan from the
 * ports found in the SCSI device map and behind the network driver.
 */
#ifndef KVXL_HANDLE_H
#define KVXL_HANDLE_H

#include "kvxl_types.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One port: an FC or FCoE function (its SCSI port device) or an Ethernet
 * function of the network driver (all share the driver's one device). */
typedef struct kvxl_s {
    plat_handle dev;
    uint32_t scsi_port;
    char dev_path[256];
    char ioc_pci_path[32];
    char hw_path[32];
    char serial[12];
    char adapter_name[64];
    char port_name[64];
    char conn_name[64];
    char guid[64];
    uint64_t pwwn;
    uint64_t nwwn;
    uint64_t factory_pwwn;
    uint64_t factory_nwwn;
    uint32_t index;       /* discovery list: position over all; tree copy: within its IOC */
    uint32_t pci_fn;
    uint32_t adapter_num; /* 1-based */
    uint32_t ioc_num;     /* 0-based within the adapter */
    uint16_t instance;    /* Ethernet: the function number; FC, FCoE: 0 */
    uint8_t mac[6];
    uint8_t factory_mac[6];
    uint8_t curr_mac[6];
    uint32_t ioc_type;    /* KVX_IOC_TYPE_* */
    uint16_t pvid;
    struct kvxl_s *next;
} kvxl_s;

typedef struct kvxl_ioc_s {
    uint32_t ioc_num;
    uint64_t factory_pwwn;
    uint64_t factory_nwwn;
    uint8_t mac[6];
    uint32_t ioc_type;
    uint32_t num_ports;
    kvxl_s *fc_ports;
    kvxl_s *eth_ports;
    struct kvxl_ioc_s *next;
} kvxl_ioc_s;

typedef struct kvxl_adapter_s {
    char serial[12];
    char name[64];
    char model[128];
    char hw_path[32];
    char kind[32];
    uint32_t adapter_num;
    uint32_t is_cna;
    uint32_t num_iocs;
    kvxl_ioc_s *iocs;
    struct kvxl_adapter_s *next;
} kvxl_adapter_s;

/* IOC attributes (0x0C7E0105): the 1600 reply bytes behind the payload
 * header. Offsets are the drivers'; unnamed ranges are reserved.
 *
 * The driver attributes block at 1232 (driver name and version) goes on with
 * the versions the driver reports for the adapter's firmware and option ROM
 * images, 64 characters each: 1312 the firmware the driver reports (it can
 * differ from the IOC's own text at 504), 1376 BIOS, 1440 EFI, 1504 OpenBoot.
 * The PCI block at 1568 holds vendor id, device id (card type), 1572
 * subsystem id, 1574 subsystem vendor id, 1576 PCI function and 1580 the chip
 * revision text (8 characters); behind it 1588 the PCIe generation, 1589 the
 * current and 1590 the initially negotiated lane count, and 1591 the maximum
 * speed code (the port speed codes: 8, 10, 16). */
typedef struct kvx_ioc_attr_s {
    uint32_t rsvd0;
    uint32_t ioc_state;        /* 4: 6 operational, 10 disabled */
    char manufacturer[8];      /* 8 */
    char serial_num[12];       /* 16 */
    uint32_t card_model;       /* 28 */
    uint8_t rsvd32[16];
    char model_descr[128];     /* 48 */
    uint8_t rsvd176[8];
    char node_sym_name[256];   /* 184 */
    char hw_ver[64];           /* 440 */
    char fw_ver[64];           /* 504 */
    char optrom_ver[128];      /* 568 */
    uint8_t oem[8];            /* 696 */
    uint8_t vpd[512];          /* 704 */
    uint8_t rsvd1216[13];
    uint8_t is_cna;            /* 1229 */
    uint8_t is_mezz;           /* 1230 */
    uint8_t rsvd1231;
    char driver_name[16];      /* 1232 */
    char driver_ver[64];       /* 1248 */
    char drv_fw_ver[64];       /* 1312: firmware version the driver reports */
    char bios_ver[64];         /* 1376 */
    char efi_ver[64];          /* 1440 */
    char ob_ver[64];           /* 1504: OpenBoot */
    uint16_t pci_vendor_id;    /* 1568 */
    uint16_t card_type;        /* 1570: the PCI device id */
    uint16_t pci_ssid;         /* 1572: subsystem id */
    uint16_t pci_ssvid;        /* 1574: subsystem vendor id */
    uint32_t pci_fn;           /* 1576 */
    char chip_rev[8];          /* 1580 */
    uint8_t pcie_gen;          /* 1588 */
    uint8_t pcie_lanes;        /* 1589: current lane count */
    uint8_t pcie_lanes_orig;   /* 1590: initially negotiated lane count */
    uint8_t max_speed;         /* 1591: maximum speed code */
    uint8_t ioc_num;           /* 1592 */
    uint8_t port_mode;         /* 1593: 1 = HBA mode */
    uint8_t adapter_kind;      /* 1594 */
    uint8_t port_mode2;        /* 1595 */
    uint8_t rsvd1596[4];
} kvx_ioc_attr_s;

/* IOC information (0x0C7E0106): the whole 528-byte payload. */
typedef struct kvx_ioc_info_s {
    uint32_t status;
    uint16_t instance;
    uint16_t rsvd6;
    char serial_num[64];       /* 8 */
    char ioc_pci_path[32];     /* 72 */
    char hw_path[32];          /* 104 */
    uint16_t guid[64];         /* 136: UTF-16 */
    char adapter_name[64];     /* 264 */
    char port_name[64];        /* 328 */
    uint8_t rsvd392[64];
    uint64_t pwwn;             /* 456: the wire bytes in memory order */
    uint64_t nwwn;             /* 464 */
    uint64_t factory_pwwn;     /* 472 */
    uint64_t factory_nwwn;     /* 480 */
    uint8_t mac[6];            /* 488 */
    uint8_t factory_mac[6];    /* 494 */
    uint8_t curr_mac[6];       /* 500 */
    uint8_t rsvd506[2];
    uint32_t ioc_type;         /* 508 */
    uint16_t pvid;             /* 512 */
    uint8_t rsvd514[14];
} kvx_ioc_info_s;

#define KVX_IOC_ATTR_PLEN 1608u
#define KVX_IOC_INFO_PLEN 528u
#define KVX_ETH_FN_MAP_PLEN 40u
#define KVX_DRV_CHECK_PLEN 8u

/* ---- life cycle ---- */
kvx_status kvxl_libinit(uint32_t app_id);
void kvxl_libexit(void);
int kvxl_adapter_scan(void);
/* The application id given to kvxl_libinit, sent in the event requests. */
extern uint32_t kvxl_app_id;
/* Forgets the once-per-process interface checks of the storage drivers, so
 * a test can watch a check again in the same process. */
void kvxl_drv_check_reset(void);

/* ---- discovery (internal steps, exported for the layers above) ---- */
int kvxl_discover(void);
int kvxl_scsi_discover(void);
int kvxl_eth_discover(void);
void kvxl_handle_fill(kvxl_s *h, const kvx_ioc_info_s *info);
void kvxl_handle_get_conn_name(kvxl_s *h, const uint16_t *guid);
uint32_t kvxl_handle_count(void);
kvxl_s *kvxl_handle_list(void);

/* ---- IOC queries ---- */
kvx_status kvxl_drv_version_check(kvxl_s *h);
kvx_status kvxl_ioc_get_attr(kvxl_s *h, kvx_ioc_attr_s *attr);
kvx_status kvxl_ioc_get_info(kvxl_s *h, kvx_ioc_info_s *info);
kvx_status kvxl_ioc_get_port_mode(kvxl_s *h, uint32_t flag, uint32_t *mode);

/* ---- tree walkers: NULL (or -1) for a number out of range ---- */
uint32_t kvxl_adapter_get_num(void);
kvxl_adapter_s *kvxl_adapter_get_by_id(uint32_t adapter_num);
int kvxl_adapter_get_num_ioc(uint32_t adapter_num);
kvxl_ioc_s *kvxl_adapter_get_ioc(kvxl_adapter_s *adapter, uint32_t ioc_num);
kvxl_s *kvxl_adapter_get_first_port(kvxl_adapter_s *adapter);
kvxl_adapter_s *kvxl_adapter_find(const char *text);
kvxl_adapter_s *kvxl_adapter_find_by_hwpath(const char *hw_path, kvxl_adapter_s *head, uint32_t count);
char *kvxl_adapter_get_serial(kvxl_adapter_s *adapter, char *out);  /* 12 */
char *kvxl_adapter_get_model(kvxl_adapter_s *adapter, char *out);   /* 128 */
char *kvxl_adapter_get_hwpath(kvxl_adapter_s *adapter, char *out);  /* 32 */
char *kvxl_adapter_get_kind(kvxl_adapter_s *adapter, char *out);    /* 32 */
/* The adapter name, first refreshed from the driver. get_name gives the
 * node's own field, which a rename rewrites in place: for a caller alone with
 * the tree. copy_name copies it into out (room bytes, terminated) and is the
 * form for any thread. NULL when the adapter has no port. */
char *kvxl_adapter_get_name(uint32_t adapter_num);
char *kvxl_adapter_copy_name(uint32_t adapter_num, char *out, size_t room);
uint32_t kvxl_adapter_is_cna(uint32_t adapter_num);
const char *kvxl_adapter_kind_text(uint32_t kind_code);

uint32_t kvxl_ioc_get_num_port(kvxl_ioc_s *ioc);
kvxl_s *kvxl_ioc_get_fc_port(kvxl_ioc_s *ioc, uint32_t pos);
kvxl_s *kvxl_ioc_get_eth_port(kvxl_ioc_s *ioc, uint32_t pos);
kvxl_s *kvxl_port_get_ioc(kvxl_ioc_s *ioc, uint32_t pos);
kvxl_s *kvxl_ioc_get_first_port(kvxl_ioc_s *ioc);
kvxl_s *kvxl_ioc_get_fc_port_list(kvxl_ioc_s *ioc);
kvxl_s *kvxl_ioc_get_eth_port_list(kvxl_ioc_s *ioc);
kvx_status kvxl_ioc_add_port(kvxl_ioc_s *ioc, const kvxl_s *h, const kvx_ioc_attr_s *attr);
kvxl_s *kvxl_port_get_by_wwn(uint64_t wwn);
kvxl_s *kvxl_port_get_by_mac(const uint8_t *mac);
kvxl_s *kvxl_first_eth_handle(void);

/* ---- handle accessors ---- */
void kvxl_handle_get_dev_names(kvxl_s *h, char *dev_path /*256*/, char *pci_path /*32*/, char *hw_path /*32*/);
uint64_t kvxl_handle_get_pwwn(kvxl_s *h);
uint64_t kvxl_handle_get_nwwn(kvxl_s *h);
uint8_t *kvxl_handle_get_mac(kvxl_s *h, uint8_t *out);
uint8_t *kvxl_handle_get_factory_mac(kvxl_s *h, uint8_t *out);
/* Re-reads the IOC information, keeps its current MAC in the handle and
 * copies the handle's current MAC out; safe from any thread. */
uint8_t *kvxl_port_get_curr_mac(kvxl_s *h, uint8_t *out);
uint32_t kvxl_handle_get_ioc_num(kvxl_s *h);
uint32_t kvxl_handle_get_ioc_type(kvxl_s *h);
uint32_t kvxl_handle_get_pcifn(kvxl_s *h);
uint32_t kvxl_handle_get_adapter_num(kvxl_s *h);
uint32_t kvxl_handle_get_scsi_port(kvxl_s *h);
/* The handle's port name: the field itself, which kvxl_port_set_name
 * rewrites in place, or a copy into out (room bytes, terminated) for any
 * thread. */
char *kvxl_handle_get_port_name(kvxl_s *h);
char *kvxl_handle_copy_port_name(kvxl_s *h, char *out, size_t room);
char *kvxl_handle_get_eth_name(kvxl_s *h);
char *kvxl_handle_get_serial(kvxl_s *h);

/* ---- lookups over the discovery list ---- */
kvxl_s *kvxl_ioc_get_by_eth_name(const char *conn_name);
const char *kvxl_ioc_get_eth_name_by_guid(const uint16_t *guid);
int kvxl_ioc_get_index_by_name(const char *pci_path);

/* ---- generic lists: level 0 handles (key index), 1 adapters (key adapter
 * number), 2 IOCs (key IOC number) ---- */
enum { KVXL_LIST_HANDLE = 0, KVXL_LIST_ADAPTER = 1, KVXL_LIST_IOC = 2 };
void kvxl_list_append(int level, void **head, void *elem);
void *kvxl_list_get(void *head, uint32_t number, int level);
void kvxl_list_free(void *head, int level);

#ifdef __cplusplus
}
#endif

#endif

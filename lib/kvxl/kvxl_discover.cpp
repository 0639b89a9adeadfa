// Port discovery: FC and FCoE ports from the SCSI device map, Ethernet
// functions from the network driver, and the IOC queries that fill a handle.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvxl_internal.h"
#include "kvxl_ioctl.h"
#include "platform/device.h"
#include "platform/registry.h"

// kvxl_ioc_get_attr copies the reply into this struct with one memcpy, so a field that moves would
// be filled with a neighbour's bytes and no error. The 8 bytes taken off are the request header
// that precedes the attributes in the payload: 1608 on the wire, 1600 here.
static_assert(sizeof(kvx_ioc_attr_s) == KVX_IOC_ATTR_PLEN - 8, "IOC attributes are 1600 bytes");
// Unlike the attributes, this struct is the whole payload, its own instance and status fields
// included, so nothing is taken off the length.
static_assert(sizeof(kvx_ioc_info_s) == KVX_IOC_INFO_PLEN, "IOC information is 528 bytes");
static_assert(offsetof(kvx_ioc_attr_s, model_descr) == 48, "attr layout");
static_assert(offsetof(kvx_ioc_attr_s, node_sym_name) == 184, "attr layout");
static_assert(offsetof(kvx_ioc_attr_s, oem) == 696, "attr layout");
static_assert(offsetof(kvx_ioc_attr_s, is_cna) == 1229, "attr layout");
static_assert(offsetof(kvx_ioc_attr_s, driver_name) == 1232, "attr layout");
static_assert(offsetof(kvx_ioc_attr_s, pci_vendor_id) == 1568, "attr layout");
static_assert(offsetof(kvx_ioc_attr_s, pci_fn) == 1576, "attr layout");
static_assert(offsetof(kvx_ioc_attr_s, drv_fw_ver) == 1312 && offsetof(kvx_ioc_attr_s, bios_ver) == 1376 &&
                  offsetof(kvx_ioc_attr_s, efi_ver) == 1440 && offsetof(kvx_ioc_attr_s, ob_ver) == 1504,
              "attr layout: driver-reported image versions");
static_assert(offsetof(kvx_ioc_attr_s, pci_ssid) == 1572 && offsetof(kvx_ioc_attr_s, pci_ssvid) == 1574 &&
                  offsetof(kvx_ioc_attr_s, chip_rev) == 1580 && offsetof(kvx_ioc_attr_s, pcie_gen) == 1588 &&
                  offsetof(kvx_ioc_attr_s, pcie_lanes) == 1589 && offsetof(kvx_ioc_attr_s, pcie_lanes_orig) == 1590 &&
                  offsetof(kvx_ioc_attr_s, max_speed) == 1591,
              "attr layout: PCI and PCIe fields");
static_assert(offsetof(kvx_ioc_attr_s, ioc_num) == 1592, "attr layout");
static_assert(offsetof(kvx_ioc_attr_s, port_mode2) == 1595, "attr layout");
static_assert(offsetof(kvx_ioc_info_s, guid) == 136, "info layout");
static_assert(offsetof(kvx_ioc_info_s, pwwn) == 456, "info layout");
static_assert(offsetof(kvx_ioc_info_s, mac) == 488, "info layout");
static_assert(offsetof(kvx_ioc_info_s, ioc_type) == 508, "info layout");
static_assert(offsetof(kvx_ioc_info_s, pvid) == 512, "info layout");

namespace {

const char kScsiMapKey[] = "HARDWARE\\DEVICEMAP\\Scsi";
const char kNetClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
const char kEthDevice[] = "\\\\.\\KVND";

// The handle comes zeroed, so next and the text fields start out empty, but zero does not mean "no
// device", hence the explicit invalid value. The caller owns it and releases it with free until
// appendHandle puts it on the shared list. Returns null when memory runs out.
kvxl_s *newHandle() {
    kvxl_s *h = (kvxl_s *)calloc(1, sizeof(kvxl_s));
    if (h != nullptr)
        h->dev = PLAT_INVALID_HANDLE;
    return h;
}

void appendHandle(kvxl_s *h) {
    kvxl::State &st = kvxl::state();
    kvxl_list_append(KVXL_LIST_HANDLE, (void **)&st.handles, h);
}

// The device map's subkeys are named "Scsi Port N".
bool portNumber(const char *name, int *n) {
    // The prefix "Scsi Port " is 10 characters long. A shorter name has no digits after it, and
    // name + 10 could point past its terminator.
    if (strlen(name) <= 10)
        return false;
    char *end = nullptr;
    long v = strtol(name + 10, &end, 10);
    // end still at the first character means that no digit was read. "Scsi Port 2" gives 2, while
    // "Scsi Port x" and a number above 65535 are refused.
    if (end == name + 10 || v < 0 || v > 0xFFFF)
        return false;
    *n = (int)v;
    return true;
}

// "Driver" of a device map entry: 0 kvxd, 1 kvxdfcoe, -1 another driver.
int storageDriver(plat_hkey key) {
    char driver[17] = {0};
    // The length passed is one less than the buffer, so the last byte stays zero and the name is
    // terminated even if the stored value is not.
    uint32_t len = 16, type = 0;
    if (plat_reg_query_value(key, "Driver", &type, driver, &len) != 0)
        return -1;
    if (strcasecmp(driver, "kvxd") == 0)
        return 0;
    if (strcasecmp(driver, "kvxdfcoe") == 0)
        return 1;
    return -1;
}

} // namespace

extern "C" {

// Fails when the request fails or the driver's reply carries an error status. A version mismatch
// is not a failure: it prints the warning and returns OK, so discovery goes on with that driver.
kvx_status kvxl_drv_version_check(kvxl_s *h) {
    uint8_t payload[KVX_DRV_CHECK_PLEN] = {0};
    kvx_status st = kvxl_ioctl_payload(h, KVX_CMD_IOC_DRV_CHECK, payload, sizeof payload, sizeof payload,
                                       sizeof payload);
    if (st != KVX_STATUS_OK)
        return st;
    kvx_ioctl_hdr_s hdr;
    memcpy(&hdr, payload, sizeof hdr);
    if (hdr.status != KVX_STATUS_OK)
        return hdr.status;
    // The version comes back where the instance went.
    if (hdr.instance != KVX_DRV_INTERFACE_VERSION)
        printf("\nWARNING: KVU and Driver versions don't match!!!\n\n");
    return KVX_STATUS_OK;
}

// The header goes out with the handle's instance and comes back in the same bytes with the
// driver's status, which becomes the result. If the request itself fails, attr is left untouched,
// so a caller that reads it regardless has to clear it first.
kvx_status kvxl_ioc_get_attr(kvxl_s *h, kvx_ioc_attr_s *attr) {
    uint8_t payload[KVX_IOC_ATTR_PLEN] = {0};
    kvx_ioctl_hdr_s hdr = {0, h != nullptr ? h->instance : (uint16_t)0, 0};
    memcpy(payload, &hdr, sizeof hdr);
    kvx_status st = kvxl_ioctl_payload(h, KVX_CMD_IOC_GET_ATTR, payload, sizeof payload, sizeof payload,
                                       sizeof payload);
    if (st != KVX_STATUS_OK)
        return st;
    memcpy(attr, payload + sizeof hdr, sizeof *attr);
    memcpy(&hdr, payload, sizeof hdr);
    return hdr.status;
}

// Works on a local reply, so info stays unwritten if either request fails or the function is one
// that is hidden. The attributes are fetched just for that last test.
kvx_status kvxl_ioc_get_info(kvxl_s *h, kvx_ioc_info_s *info) {
    kvx_ioc_info_s reply;
    memset(&reply, 0, sizeof reply);
    reply.instance = h != nullptr ? h->instance : 0;
    kvx_status st = kvxl_ioctl_payload(h, KVX_CMD_IOC_GET_INFO, &reply, sizeof reply, sizeof reply, sizeof reply);
    if (st != KVX_STATUS_OK)
        return st;
    kvx_ioc_attr_s attr;
    st = kvxl_ioc_get_attr(h, &attr);
    if (st != KVX_STATUS_OK)
        return st;
    // Function 1 of card type 23 is not presented to the user.
    if (attr.card_type == 23 && attr.pci_fn == 1)
        return KVX_STATUS_FAILED;
    memcpy(info, &reply, sizeof reply);
    return reply.status;
}

// A nonzero flag selects port_mode, zero selects port_mode2. When the request fails, the mode
// handed back is 0, and mode may be null if just the status matters.
kvx_status kvxl_ioc_get_port_mode(kvxl_s *h, uint32_t flag, uint32_t *mode) {
    kvx_ioc_attr_s attr;
    memset(&attr, 0, sizeof attr); // nothing is copied when the request fails
    kvx_status st = kvxl_ioc_get_attr(h, &attr);
    if (mode != nullptr)
        *mode = flag ? attr.port_mode : attr.port_mode2;
    return st;
}

// Stores the GUID in the handle and looks up the name Windows shows for that network connection.
// The guid has to end in a zero unit or be at least as long as the handle's field, since the loop
// stops at whichever comes first.
void kvxl_handle_get_conn_name(kvxl_s *h, const uint16_t *guid) {
    // The GUID text is plain ASCII; the low byte of each UTF-16 unit is enough.
    size_t i = 0;
    for (; i < sizeof h->guid - 1 && guid[i] != 0; ++i)
        h->guid[i] = (char)(guid[i] & 0xFF);
    h->guid[i] = '\0';
    // Cleared before the lookup, so each early return below leaves an empty name and not one from
    // an earlier call.
    h->conn_name[0] = '\0';

    char path[512];
    snprintf(path, sizeof path, "%s\\%s\\Connection", kNetClassKey, h->guid);
    plat_hkey key = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path, PLAT_KEY_READ, &key) != 0) {
        kvxl_set_last_error(KVX_STATUS_REGISTRY);
        return;
    }
    char name[64] = {0};
    uint32_t len = sizeof name, type = 0;
    uint32_t err = plat_reg_query_value(key, "Name", &type, name, &len);
    plat_reg_close_key(key);
    if (err != 0 || (type != PLAT_REG_SZ && type != PLAT_REG_EXPAND_SZ)) {
        kvxl_set_last_error(KVX_STATUS_REGISTRY);
        return;
    }
    // The length the registry reports is capped at the buffer size, so the copy stays inside name.
    plat::copyText(h->conn_name, sizeof h->conn_name, name, len < sizeof name ? len : sizeof name);
}

// Turns the driver's information into handle fields; dev, dev_path, instance and index remain the
// caller's job. FC ports get world wide names, FCoE ports get those and two MAC addresses, and any
// other type is treated as Ethernet.
void kvxl_handle_fill(kvxl_s *h, const kvx_ioc_info_s *info) {
    plat::copyField(h->serial, info->serial_num, sizeof info->serial_num);
    plat::copyField(h->ioc_pci_path, info->ioc_pci_path, sizeof info->ioc_pci_path);
    plat::copyField(h->hw_path, info->hw_path, sizeof info->hw_path);
    plat::copyField(h->adapter_name, info->adapter_name, sizeof info->adapter_name);
    plat::copyField(h->port_name, info->port_name, sizeof info->port_name);
    h->ioc_type = info->ioc_type;
    if (h->ioc_type == KVX_IOC_TYPE_FC || h->ioc_type == KVX_IOC_TYPE_FCOE) {
        h->pwwn = info->pwwn;
        h->nwwn = info->nwwn;
        h->factory_pwwn = info->factory_pwwn;
        h->factory_nwwn = info->factory_nwwn;
        if (h->ioc_type == KVX_IOC_TYPE_FCOE) {
            memcpy(h->mac, info->mac, 6);
            memcpy(h->factory_mac, info->factory_mac, 6);
        }
    } else {
        h->pwwn = h->nwwn = h->factory_pwwn = h->factory_nwwn = 0;
        memcpy(h->mac, info->mac, 6);
        memcpy(h->factory_mac, info->factory_mac, 6);
        memcpy(h->curr_mac, info->curr_mac, 6);
        // The GUID is copied out so that its last unit can be forced to zero, which gives
        // kvxl_handle_get_conn_name a sure end even if the driver filled the whole field.
        uint16_t guid[64];
        memcpy(guid, info->guid, sizeof guid);
        guid[63] = 0;
        kvxl_handle_get_conn_name(h, guid);
        h->pvid = info->pvid;
    }
    // Fill a handle before it is appended: on one already in the list this would cut off the
    // handles behind it.
    h->next = nullptr;
}

// Adds a handle for each port of the two storage drivers that opens and answers, and returns how
// many it added. A port that fails is skipped; an unreadable device map, denied access or lack of
// memory ends the scan with -1.
int kvxl_scsi_discover(void) {
    kvxl::State &st = kvxl::state();
    plat_hkey map = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, kScsiMapKey, PLAT_KEY_READ, &map) != 0) {
        kvxl_set_last_error(KVX_STATUS_NO_DRIVER);
        return -1;
    }
    int made = 0;
    for (uint32_t index = 0;; ++index) {
        char name[17] = {0};
        uint32_t nameLen = sizeof name;
        uint32_t err = plat_reg_enum_key(map, index, name, &nameLen);
        if (err == PLAT_ERROR_MORE_DATA)
            continue; // longer than any "Scsi Port N"
        if (err != 0)
            break;
        plat_hkey sub = nullptr;
        if (plat_reg_open_key(map, name, PLAT_KEY_READ, &sub) != 0)
            continue;
        int driver = storageDriver(sub);
        plat_reg_close_key(sub);
        int n = 0;
        if (driver < 0 || !portNumber(name, &n))
            continue;

        // Port 2 is opened as \\.\Scsi2:, the device name Windows gives to a SCSI adapter.
        char path[256];
        snprintf(path, sizeof path, "\\\\.\\Scsi%d:", n);
        plat_handle dev = plat_dev_open(path, PLAT_GENERIC_READ | PLAT_GENERIC_WRITE, PLAT_FILE_SHARE_WRITE);
        if (dev == PLAT_INVALID_HANDLE) {
            // Denied access stops the whole scan and is reported as such, whereas any other open
            // error concerns this port alone.
            if (plat_get_last_error() == PLAT_ERROR_ACCESS_DENIED) {
                kvxl_set_last_error(KVX_STATUS_NO_PERMISSION);
                plat_reg_close_key(map);
                return -1;
            }
            continue;
        }

        kvxl_s *h = newHandle();
        if (h == nullptr) {
            plat_dev_close(dev);
            kvxl_set_last_error(KVX_STATUS_ENOMEM);
            plat_reg_close_key(map);
            return -1;
        }
        h->dev = dev;
        h->scsi_port = (uint32_t)n;
        plat::copyText(h->dev_path, sizeof h->dev_path, path, sizeof path);
        // A provisional type for the requests below; kvxl_handle_fill replaces it with the one the
        // driver reports.
        h->ioc_type = KVX_IOC_TYPE_FC;

        // A reference to the flag of this port's driver, so the version is checked once per driver
        // and not per port. A failed check leaves the flag clear, and the driver's next port tries
        // again.
        bool &checked = driver == 0 ? st.fcChecked : st.fcoeChecked;
        kvx_status status = KVX_STATUS_OK;
        if (!checked) {
            status = kvxl_drv_version_check(h);
            if (status == KVX_STATUS_OK)
                checked = true;
        }
        kvx_ioc_info_s info;
        if (status == KVX_STATUS_OK)
            status = kvxl_ioc_get_info(h, &info);
        if (status != KVX_STATUS_OK) {
            // The port is left out; its device is of no further use.
            kvxl_set_last_error(status);
            plat_dev_close(dev);
            free(h);
            continue;
        }
        // Counts accepted ports, so skipped ones leave no gap: if ports 0 and 3 pass and 1 fails,
        // the indexes are 0 and 1.
        h->index = (uint32_t)made;
        kvxl_handle_fill(h, &info);
        appendHandle(h);
        ++made;
    }
    kvxl_set_last_error(KVX_STATUS_NO_DRIVER);
    plat_reg_close_key(map);
    return made;
}

// All Ethernet functions share one open device and differ by instance, which holds the function
// number. The device is closed here as long as no handle uses it; after the first append it
// belongs to the listed handles.
int kvxl_eth_discover(void) {
    kvxl::State &st = kvxl::state();
    st.ethChecked = false;
    plat_handle dev = plat_dev_open(kEthDevice, PLAT_GENERIC_READ | PLAT_GENERIC_WRITE,
                                    PLAT_FILE_SHARE_READ | PLAT_FILE_SHARE_WRITE);
    if (dev == PLAT_INVALID_HANDLE) {
        kvxl_set_last_error(plat_get_last_error() == PLAT_ERROR_ACCESS_DENIED ? KVX_STATUS_NO_PERMISSION
                                                                              : KVX_STATUS_NO_DRIVER);
        return -1;
    }
    // A temporary handle on the stack that carries the device through the requests made before any
    // function is known. It does not enter the list.
    kvxl_s probe;
    memset(&probe, 0, sizeof probe);
    probe.dev = dev;
    probe.ioc_type = KVX_IOC_TYPE_ETH;
    kvx_status status = kvxl_drv_version_check(&probe);
    if (status != KVX_STATUS_OK) {
        kvxl_set_last_error(status);
        plat_dev_close(dev);
        return -1;
    }
    st.ethChecked = true;

    uint8_t map[KVX_ETH_FN_MAP_PLEN] = {0};
    status = kvxl_ioctl_payload(&probe, KVX_CMD_IOC_ETH_FN_MAP, map, sizeof map, sizeof map, sizeof map);
    if (status != KVX_STATUS_OK) {
        // Reported as a failed discovery: the status is no handle count.
        kvxl_set_last_error(status);
        plat_dev_close(dev);
        return -1;
    }
    int32_t count;
    uint64_t bits;
    memcpy(&count, map, sizeof count); // the count stands where the status would
    memcpy(&bits, map + 8, sizeof bits);
    // No functions: the driver's own count, zero or negative, is passed on, and kvxl_discover adds
    // neither to its total.
    if (count < 1) {
        plat_dev_close(dev);
        return count;
    }

    // Indexes continue after the handles already listed: with two storage ports found, the first
    // Ethernet function gets index 2. This is why the SCSI scan has to run first.
    uint32_t base = 0;
    for (kvxl_s *h = st.handles; h != nullptr; h = h->next)
        ++base;
    int made = 0;
    // Bit n of the map stands for function n. With count 2 and bits 0b101, functions 0 and 2 get
    // handles and the loop ends before function 3.
    for (uint32_t fn = 0; fn < 64 && made < count; ++fn) {
        if (!(bits & (1ull << fn)))
            continue;
        kvxl_s *h = newHandle();
        if (h == nullptr) {
            kvxl_set_last_error(KVX_STATUS_ENOMEM);
            break;
        }
        h->dev = dev;
        h->ioc_type = KVX_IOC_TYPE_ETH;
        // Set before the query, because the request carries the instance to tell the driver which
        // function is meant.
        h->instance = (uint16_t)fn;
        kvx_ioc_info_s info;
        status = kvxl_ioc_get_info(h, &info);
        if (status != KVX_STATUS_OK) {
            kvxl_set_last_error(status);
            free(h);
            // Handles appended in earlier rounds still use this device, so it may be closed only
            // when there are none.
            if (made == 0)
                plat_dev_close(dev);
            return -1;
        }
        plat::copyText(h->dev_path, sizeof h->dev_path, kEthDevice, sizeof kEthDevice);
        h->index = base + (uint32_t)made;
        kvxl_handle_fill(h, &info);
        h->instance = (uint16_t)fn;
        appendHandle(h);
        ++made;
    }
    if (made == 0)
        plat_dev_close(dev);
    return made;
}

// Rebuilds the list from nothing, so handle pointers obtained earlier are invalid afterwards. The
// devices are closed while the handles that hold them still exist, and then the list is freed.
int kvxl_discover(void) {
    kvxl::State &st = kvxl::state();
    kvxl::closeDevices();
    kvxl_list_free(st.handles, KVXL_LIST_HANDLE);
    st.handles = nullptr;
    st.handleCount = 0;
    int total = 0;
    int n = kvxl_scsi_discover();
    // A failure returns -1 and counts as no ports, so a machine with just one of the driver
    // families still gets its handles.
    if (n > 0)
        total += n;
    n = kvxl_eth_discover();
    if (n > 0)
        total += n;
    st.handleCount = (uint32_t)total;
    return total;
}

uint32_t kvxl_handle_count(void) { return kvxl::state().handleCount; }

// The list remains owned by the shared state; callers may walk it but not free it, and it lasts
// until the next kvxl_discover.
kvxl_s *kvxl_handle_list(void) { return kvxl::state().handles; }

// Makes the next discovery check the storage drivers' versions again. The Ethernet flag is also
// cleared by each kvxl_eth_discover.
void kvxl_drv_check_reset(void) {
    kvxl::State &st = kvxl::state();
    st.fcChecked = st.fcoeChecked = st.ethChecked = false;
}

} // extern "C"

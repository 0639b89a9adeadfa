// The adapter tree: grouping of the discovered handles into adapters and
// IOCs, its walkers, accessors and lookups, and the library's life cycle.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kvxl_drvparam.h"
#include "kvxl_internal.h"
#include "kvxl_ioctl.h"
#include "platform/device.h"
#include "platform/mutex.h"

namespace kvxl {

// The whole library works on this one State, built on the first call. It holds two structures: the
// flat discovery list in handles, which owns the open devices, and the adapter tree, which
// kvxl_adapter_scan builds from it as adapters, their IOCs and copies of the handles as ports.
// Walkers and most lookups read the tree, while the lookups at the end of the file read the
// discovery list. A rescan frees the old tree, so pointers into it end there, whereas kvxl_libexit
// only closes devices and leaves both structures allocated.
State &state() {
    static State s;
    return s;
}

// One lock covers the stored names and current MACs that are rewritten after a scan. It is not
// recursive, so a caller that holds it must not call storeField.
std::mutex &fieldLock() {
    static std::mutex m;
    return m;
}

void storeField(char *field, size_t room, const char *text) {
    std::lock_guard<std::mutex> g(fieldLock());
    plat::copyText(field, room, text, room);
}

// Gives the length of the part before the second colon, which is what the functions of one adapter
// share. For "0000:03:00.1" the colons are at 4 and 7, so the result is 7 and the group is
// "0000:03". A path with fewer than two colons counts in full.
size_t hwPathGroupLen(const char *path) {
    const char *first = strchr(path, ':');
    if (first != nullptr) {
        const char *second = strchr(first + 1, ':');
        if (second != nullptr)
            return (size_t)(second - path);
    }
    return strlen(path);
}

namespace {

// The lengths must agree first, since strncmp alone would accept a group that is only the
// beginning of a longer one.
bool sameGroup(const char *a, const char *b) {
    size_t la = hwPathGroupLen(a), lb = hwPathGroupLen(b);
    return la == lb && strncmp(a, b, la) == 0;
}

// Only marks the handles; closing the devices is left to closeDevices.
void invalidate(kvxl_s *list) {
    for (kvxl_s *h = list; h != nullptr; h = h->next)
        h->dev = PLAT_INVALID_HANDLE;
}

// Frees the tree with its port copies but not the discovery list. Pointer and count are reset
// together because kvxl_adapter_get_by_id checks numbers against the count before it walks the
// list.
void freeTree() {
    State &st = state();
    kvxl_list_free(st.adapters, KVXL_LIST_ADAPTER);
    st.adapters = nullptr;
    st.adapterCount = 0;
}

// Frees a chain of nodes linked by next, each after what it holds.
template <class Node, class FreeHeld> void freeChain(Node *node, FreeHeld freeHeld) {
    while (node != nullptr) {
        // The link has to be read before the node is freed.
        Node *next = node->next;
        freeHeld(node);
        free(node);
        node = next;
    }
}

} // namespace

void closeDevices() {
    State &st = state();
    plat_handle ethDev = PLAT_INVALID_HANDLE;
    for (kvxl_s *h = st.handles; h != nullptr; h = h->next) {
        // Handles already marked are skipped, so a second call closes nothing again.
        if (h->dev == PLAT_INVALID_HANDLE)
            continue;
        if (h->ioc_type == KVX_IOC_TYPE_ETH) {
            // All Ethernet handles share the network driver's one device.
            if (ethDev == PLAT_INVALID_HANDLE) {
                ethDev = h->dev;
                plat_dev_close(ethDev);
            }
        } else {
            plat_dev_close(h->dev);
        }
    }
    // The tree copies stay allocated for callers that keep pointers to them;
    // with their device gone, a command on them fails at the transport.
    invalidate(st.handles);
    for (kvxl_adapter_s *a = st.adapters; a != nullptr; a = a->next)
        for (kvxl_ioc_s *ioc = a->iocs; ioc != nullptr; ioc = ioc->next) {
            // The port copies carry the same dev values as the discovery handles, so they are
            // marked only; closing them too would close a device twice.
            invalidate(ioc->fc_ports);
            invalidate(ioc->eth_ports);
        }
}

} // namespace kvxl

extern "C" {

/* ---- generic lists ---- */

void kvxl_list_append(int level, void **head, void *elem) {
    // The level names the node type behind the untyped pointers and must match the list. Walking
    // the address of each link makes an empty list the same case as a filled one. The element's
    // own next is not cleared, so it must be NULL unless a whole chain is to be added.
    if (head == nullptr || elem == nullptr)
        return;
    switch (level) {
    case KVXL_LIST_HANDLE: {
        kvxl_s **p = (kvxl_s **)head;
        while (*p != nullptr)
            p = &(*p)->next;
        *p = (kvxl_s *)elem;
        break;
    }
    case KVXL_LIST_ADAPTER: {
        kvxl_adapter_s **p = (kvxl_adapter_s **)head;
        while (*p != nullptr)
            p = &(*p)->next;
        *p = (kvxl_adapter_s *)elem;
        break;
    }
    case KVXL_LIST_IOC: {
        kvxl_ioc_s **p = (kvxl_ioc_s **)head;
        while (*p != nullptr)
            p = &(*p)->next;
        *p = (kvxl_ioc_s *)elem;
        break;
    }
    default:
        break;
    }
}

// Searches by the number stored in the node, not by position: index for handles, adapter_num for
// adapters and ioc_num for IOCs. The first match wins, and an unknown number or level gives NULL.
void *kvxl_list_get(void *head, uint32_t number, int level) {
    switch (level) {
    case KVXL_LIST_HANDLE:
        for (kvxl_s *h = (kvxl_s *)head; h != nullptr; h = h->next)
            if (h->index == number)
                return h;
        break;
    case KVXL_LIST_ADAPTER:
        for (kvxl_adapter_s *a = (kvxl_adapter_s *)head; a != nullptr; a = a->next)
            if (a->adapter_num == number)
                return a;
        break;
    case KVXL_LIST_IOC:
        for (kvxl_ioc_s *i = (kvxl_ioc_s *)head; i != nullptr; i = i->next)
            if (i->ioc_num == number)
                return i;
        break;
    default:
        break;
    }
    return nullptr;
}

// Frees downwards: an adapter takes its IOCs along, and an IOC both its port lists. The head is
// passed by value, so the caller must reset its own pointer. Devices of freed handles are not
// closed here.
void kvxl_list_free(void *head, int level) {
    switch (level) {
    case KVXL_LIST_HANDLE:
        kvxl::freeChain((kvxl_s *)head, [](kvxl_s *) {});
        break;
    case KVXL_LIST_ADAPTER:
        kvxl::freeChain((kvxl_adapter_s *)head, [](kvxl_adapter_s *a) { kvxl_list_free(a->iocs, KVXL_LIST_IOC); });
        break;
    case KVXL_LIST_IOC:
        kvxl::freeChain((kvxl_ioc_s *)head, [](kvxl_ioc_s *i) {
            kvxl_list_free(i->fc_ports, KVXL_LIST_HANDLE);
            kvxl_list_free(i->eth_ports, KVXL_LIST_HANDLE);
        });
        break;
    default:
        break;
    }
}

/* ---- life cycle ---- */

uint32_t kvxl_app_id = 0;

kvx_status kvxl_libinit(uint32_t app_id) {
    kvxl::State &st = kvxl::state();
    kvxl_app_id = app_id;
    // A repeated init closes the earlier lock first, so its handle is not lost when the field is
    // overwritten.
    if (st.vportMutex != PLAT_INVALID_HANDLE)
        plat_mutex_close(st.vportMutex);
    // The platform keeps the lock file in its private state folder, open to
    // the service group only, rather than granting everyone full access.
    st.vportMutex = plat_mutex_create("CRVN_VPORT_LOCK", 0);
    if (st.vportMutex == PLAT_INVALID_HANDLE)
        return KVX_STATUS_VPORT_LOCK;
    return KVX_STATUS_OK;
}

// Closes the devices and the vport lock but frees no list, so nodes remain readable afterwards.
// Both steps mark what they closed, which lets a second call pass without effect.
void kvxl_libexit(void) {
    kvxl::State &st = kvxl::state();
    kvxl::closeDevices();
    if (st.vportMutex != PLAT_INVALID_HANDLE) {
        plat_mutex_close(st.vportMutex);
        st.vportMutex = PLAT_INVALID_HANDLE;
    }
}

// Codes are compared whole, not as combined flags: 3 gives "Varix", not "HBA" or "CNA". The
// results are string literals and must not be freed.
const char *kvxl_adapter_kind_text(uint32_t kind_code) {
    switch (kind_code) {
    case 0:
        return "--";
    case 1:
    case 8:
    case 32:
        return "HBA";
    case 2:
        return "CNA";
    case 4:
        return "NIC";
    default:
        return "Varix";
    }
}

// Adds a copy, not the handle itself, so the discovery list keeps its own nodes. The copy is a
// snapshot: what the caller wants in the tree, such as adapter_num, must be set on h before the
// call.
kvx_status kvxl_ioc_add_port(kvxl_ioc_s *ioc, const kvxl_s *h, const kvx_ioc_attr_s *attr) {
    (void)attr;
    kvxl_s *copy = (kvxl_s *)malloc(sizeof(kvxl_s));
    if (copy == nullptr) {
        kvxl_set_last_error(KVX_STATUS_ENOMEM);
        return KVX_STATUS_ENOMEM;
    }
    memcpy(copy, h, sizeof *copy);
    // The copied link still points into the discovery list. Left in place, it would chain those
    // handles into the tree, and freeing the tree would free them too.
    copy->next = nullptr;
    // In the tree, index is the order of adding within the IOC, counted over both port lists, and
    // no longer the discovery index. The third port added gets 2, whichever list it joins.
    copy->index = ioc->num_ports;
    // The first port gives the IOC its type, names and MAC; later ports leave them alone.
    if (ioc->num_ports == 0) {
        ioc->ioc_num = h->ioc_num;
        ioc->factory_pwwn = h->factory_pwwn;
        ioc->factory_nwwn = h->factory_nwwn;
        ioc->ioc_type = h->ioc_type;
        if (h->ioc_type == KVX_IOC_TYPE_FCOE || h->ioc_type == KVX_IOC_TYPE_ETH)
            memcpy(ioc->mac, h->factory_mac, 6);
    }
    // FCoE ports go into the FC list, so lookups by MAC have to search that list as well.
    if (h->ioc_type == KVX_IOC_TYPE_ETH)
        kvxl_list_append(KVXL_LIST_HANDLE, (void **)&ioc->eth_ports, copy);
    else
        kvxl_list_append(KVXL_LIST_HANDLE, (void **)&ioc->fc_ports, copy);
    ioc->num_ports++;
    return KVX_STATUS_OK;
}

// Rebuilds the tree from a new discovery and returns the number of adapters, or 0 when nothing was
// found or a step failed. Node pointers from an earlier scan are invalid afterwards.
int kvxl_adapter_scan(void) {
    kvxl::State &st = kvxl::state();
    int total = kvxl_discover();
    kvxl::freeTree();
    if (total <= 0)
        return 0;

    for (uint32_t index = 0; index < st.handleCount; ++index) {
        // Discovery handles are fetched by their index, which has to run from 0 without gaps; a
        // missing one ends the scan.
        kvxl_s *h = (kvxl_s *)kvxl_list_get(st.handles, index, KVXL_LIST_HANDLE);
        if (h == nullptr)
            return 0;
        kvx_ioc_attr_s attr;
        kvx_status status = kvxl_ioc_get_attr(h, &attr);
        if (status != KVX_STATUS_OK) {
            kvxl_set_last_error(status);
            return 0;
        }
        // Set on the discovery handle before kvxl_ioc_add_port copies it, so that list and tree
        // agree.
        h->ioc_num = attr.ioc_num;
        h->pci_fn = attr.pci_fn;
        kvx_ioc_info_s info;
        status = kvxl_ioc_get_info(h, &info);
        if (status != KVX_STATUS_OK) {
            kvxl_set_last_error(status);
            return 0;
        }
        // The grouping below runs strchr and strlen over this path, which need a terminator within
        // the field.
        info.hw_path[sizeof info.hw_path - 1] = '\0';

        kvxl_adapter_s *adapter = nullptr;
        // With "0000:03:00.0" already in the tree, "0000:03:00.1" joins that adapter, while
        // "0000:04:00.0" matches none and starts a new one.
        for (kvxl_adapter_s *a = st.adapters; a != nullptr; a = a->next)
            if (kvxl::sameGroup(a->hw_path, info.hw_path)) {
                adapter = a;
                break;
            }
        if (adapter != nullptr) {
            h->adapter_num = adapter->adapter_num;
            kvxl_ioc_s *ioc = (kvxl_ioc_s *)kvxl_list_get(adapter->iocs, h->ioc_num, KVXL_LIST_IOC);
            // Several handles can report the same IOC number; the first creates the node and the
            // others add their ports to it.
            if (ioc == nullptr) {
                ioc = (kvxl_ioc_s *)calloc(1, sizeof(kvxl_ioc_s));
                if (ioc == nullptr) {
                    kvxl_set_last_error(KVX_STATUS_ENOMEM);
                    return 0;
                }
                ioc->ioc_num = h->ioc_num;
                kvxl_list_append(KVXL_LIST_IOC, (void **)&adapter->iocs, ioc);
            }
            // num_iocs is the highest IOC number plus one, not the number of nodes. With only IOCs
            // 0 and 2 it is 3, and asking for IOC 1 gives NULL, so loops up to num_iocs must check
            // each result.
            if (adapter->num_iocs < h->ioc_num + 1)
                adapter->num_iocs = h->ioc_num + 1;
            if (kvxl_ioc_add_port(ioc, h, &attr) != KVX_STATUS_OK)
                return 0;
            continue;
        }

        adapter = (kvxl_adapter_s *)calloc(1, sizeof(kvxl_adapter_s));
        kvxl_ioc_s *ioc = (kvxl_ioc_s *)calloc(1, sizeof(kvxl_ioc_s));
        // One check covers both allocations, since free accepts NULL for the one that failed.
        if (adapter == nullptr || ioc == nullptr) {
            free(adapter);
            free(ioc);
            kvxl_set_last_error(KVX_STATUS_ENOMEM);
            return 0;
        }
        // Adapter numbers start at 1, which leaves 0 for no adapter. The count is raised only
        // after the adapter is linked, so numbers stay without gaps.
        adapter->adapter_num = st.adapterCount + 1;
        h->adapter_num = adapter->adapter_num;
        plat::copyField(adapter->serial, h->serial, sizeof h->serial);
        plat::copyField(adapter->model, attr.model_descr, sizeof attr.model_descr);
        plat::copyField(adapter->hw_path, h->hw_path, sizeof h->hw_path);
        plat::copyField(adapter->name, info.adapter_name, sizeof info.adapter_name);
        adapter->is_cna = attr.is_cna;
        const char *kind = kvxl_adapter_kind_text(attr.adapter_kind);
        plat::copyText(adapter->kind, sizeof adapter->kind, kind, strlen(kind) + 1);
        adapter->num_iocs = h->ioc_num + 1;
        ioc->ioc_num = h->ioc_num;
        adapter->iocs = ioc;
        // The adapter is not in the tree yet, so it must be freed here; its IOC is already
        // attached and goes with it. Once appended, the tree owns both.
        if (kvxl_ioc_add_port(ioc, h, &attr) != KVX_STATUS_OK) {
            kvxl_list_free(adapter, KVXL_LIST_ADAPTER);
            return 0;
        }
        kvxl_list_append(KVXL_LIST_ADAPTER, (void **)&st.adapters, adapter);
        st.adapterCount++;
    }

    // A failure here is only recorded as the last error; the tree is complete and its count is
    // still returned.
    if (!kvxl_drvparam_init())
        kvxl_set_last_error(KVX_STATUS_REGISTRY);
    return (int)st.adapterCount;
}

/* ---- walkers ---- */

uint32_t kvxl_adapter_get_num(void) { return kvxl::state().adapterCount; }

kvxl_adapter_s *kvxl_adapter_get_by_id(uint32_t adapter_num) {
    if (adapter_num == 0 || adapter_num > kvxl::state().adapterCount)
        return nullptr;
    return (kvxl_adapter_s *)kvxl_list_get(kvxl::state().adapters, adapter_num, KVXL_LIST_ADAPTER);
}

// Returns -1 for an unknown adapter, otherwise the upper bound of its IOC numbers, which can
// exceed the IOCs present.
int kvxl_adapter_get_num_ioc(uint32_t adapter_num) {
    kvxl_adapter_s *a = kvxl_adapter_get_by_id(adapter_num);
    return a == nullptr ? -1 : (int)a->num_iocs;
}

kvxl_ioc_s *kvxl_adapter_get_ioc(kvxl_adapter_s *adapter, uint32_t ioc_num) {
    if (adapter == nullptr || ioc_num >= adapter->num_iocs)
        return nullptr;
    return (kvxl_ioc_s *)kvxl_list_get(adapter->iocs, ioc_num, KVXL_LIST_IOC);
}

// FC and FCoE ports come before Ethernet ports; an Ethernet port is returned only when the FC list
// is empty.
kvxl_s *kvxl_ioc_get_first_port(kvxl_ioc_s *ioc) {
    if (ioc == nullptr)
        return nullptr;
    return ioc->fc_ports != nullptr ? ioc->fc_ports : ioc->eth_ports;
}

kvxl_s *kvxl_adapter_get_first_port(kvxl_adapter_s *adapter) {
    if (adapter == nullptr)
        return nullptr;
    // Goes by IOC number rather than list order, so the lowest numbered IOC is used whatever order
    // discovery found them in.
    for (uint32_t i = 0; i < adapter->num_iocs; ++i) {
        kvxl_ioc_s *ioc = kvxl_adapter_get_ioc(adapter, i);
        if (ioc != nullptr)
            return kvxl_ioc_get_first_port(ioc);
    }
    return nullptr;
}

kvxl_adapter_s *kvxl_adapter_find(const char *text) {
    if (text == nullptr)
        return nullptr;
    // Held over the comparison because storeField may rewrite a name meanwhile. The name compared
    // is the stored one; no adapter is asked for a newer one.
    std::lock_guard<std::mutex> g(kvxl::fieldLock());
    for (kvxl_adapter_s *a = kvxl::state().adapters; a != nullptr; a = a->next)
        if (strcmp(a->serial, text) == 0 || strcmp(a->name, text) == 0 || strcmp(a->hw_path, text) == 0)
            return a;
    return nullptr;
}

// Compares only the group part, so the path of any function of an adapter finds it. At most count
// nodes are looked at, even if the list is longer.
kvxl_adapter_s *kvxl_adapter_find_by_hwpath(const char *hw_path, kvxl_adapter_s *head, uint32_t count) {
    if (hw_path == nullptr)
        return nullptr;
    uint32_t seen = 0;
    for (kvxl_adapter_s *a = head; a != nullptr && seen < count; a = a->next, ++seen)
        if (kvxl::sameGroup(a->hw_path, hw_path))
            return a;
    return nullptr;
}

// The buffer must have room for the whole field, as its size is taken from the field and not from
// the caller. A NULL buffer is skipped and returned as NULL.
static char *copyOut(char *out, const char *field, size_t room) {
    if (out != nullptr)
        plat::copyText(out, room, field, room);
    return out;
}

char *kvxl_adapter_get_serial(kvxl_adapter_s *a, char *out) {
    return a == nullptr ? nullptr : copyOut(out, a->serial, sizeof a->serial);
}
char *kvxl_adapter_get_model(kvxl_adapter_s *a, char *out) {
    return a == nullptr ? nullptr : copyOut(out, a->model, sizeof a->model);
}
char *kvxl_adapter_get_hwpath(kvxl_adapter_s *a, char *out) {
    return a == nullptr ? nullptr : copyOut(out, a->hw_path, sizeof a->hw_path);
}
char *kvxl_adapter_get_kind(kvxl_adapter_s *a, char *out) {
    return a == nullptr ? nullptr : copyOut(out, a->kind, sizeof a->kind);
}

// The adapter's node with its name brought up to date; NULL when it has no
// port to ask.
static kvxl_adapter_s *refreshedName(uint32_t adapter_num) {
    // An unknown number gives NULL here, which kvxl_adapter_get_first_port passes on, so the one
    // check below covers both cases.
    kvxl_adapter_s *a = kvxl_adapter_get_by_id(adapter_num);
    kvxl_s *port = kvxl_adapter_get_first_port(a);
    if (port == nullptr)
        return nullptr;
    // The name can be changed from outside; the node's copy may be stale.
    kvx_ioc_info_s info;
    // When the query fails, the stored name stays and is still returned. storeField releases the
    // lock before this function returns.
    if (kvxl_ioc_get_info(port, &info) == KVX_STATUS_OK)
        kvxl::storeField(a->name, sizeof a->name, info.adapter_name);
    return a;
}

// Returns the node's own buffer, whose text changes with a later refresh and which a rescan frees.
// kvxl_adapter_copy_name gives the caller a copy instead.
char *kvxl_adapter_get_name(uint32_t adapter_num) {
    kvxl_adapter_s *a = refreshedName(adapter_num);
    return a == nullptr ? nullptr : a->name;
}

char *kvxl_adapter_copy_name(uint32_t adapter_num, char *out, size_t room) {
    kvxl_adapter_s *a = refreshedName(adapter_num);
    if (a == nullptr || out == nullptr)
        return nullptr;
    // Taken only after refreshedName, which locks the same mutex through storeField and would
    // otherwise deadlock.
    std::lock_guard<std::mutex> g(kvxl::fieldLock());
    plat::copyText(out, room, a->name, sizeof a->name);
    return out;
}

uint32_t kvxl_adapter_is_cna(uint32_t adapter_num) {
    kvxl_adapter_s *a = kvxl_adapter_get_by_id(adapter_num);
    return a == nullptr ? 0 : a->is_cna;
}

uint32_t kvxl_ioc_get_num_port(kvxl_ioc_s *ioc) { return ioc == nullptr ? 0 : ioc->num_ports; }

// Counts pos down along the list, so 0 is the head and a position past the end gives NULL.
static kvxl_s *nth(kvxl_s *list, uint32_t pos) {
    for (; list != nullptr; list = list->next, --pos)
        if (pos == 0)
            return list;
    return nullptr;
}

kvxl_s *kvxl_ioc_get_fc_port(kvxl_ioc_s *ioc, uint32_t pos) {
    return ioc == nullptr ? nullptr : nth(ioc->fc_ports, pos);
}

kvxl_s *kvxl_ioc_get_eth_port(kvxl_ioc_s *ioc, uint32_t pos) {
    return ioc == nullptr ? nullptr : nth(ioc->eth_ports, pos);
}

// Treats both lists as one sequence with the FC ports first. With two FC and two Ethernet ports,
// position 1 is the second FC port and position 3 becomes Ethernet position 1. This order can
// differ from the index stored in the copies.
kvxl_s *kvxl_port_get_ioc(kvxl_ioc_s *ioc, uint32_t pos) {
    if (ioc == nullptr)
        return nullptr;
    uint32_t fc = 0;
    for (kvxl_s *h = ioc->fc_ports; h != nullptr; h = h->next)
        ++fc;
    return pos < fc ? nth(ioc->fc_ports, pos) : nth(ioc->eth_ports, pos - fc);
}

kvxl_s *kvxl_ioc_get_fc_port_list(kvxl_ioc_s *ioc) { return ioc == nullptr ? nullptr : ioc->fc_ports; }

kvxl_s *kvxl_ioc_get_eth_port_list(kvxl_ioc_s *ioc) { return ioc == nullptr ? nullptr : ioc->eth_ports; }

// Accepts either the port or the node name. Where ports share a node name, the first in tree order
// is returned.
kvxl_s *kvxl_port_get_by_wwn(uint64_t wwn) {
    for (kvxl_adapter_s *a = kvxl::state().adapters; a != nullptr; a = a->next)
        for (kvxl_ioc_s *ioc = a->iocs; ioc != nullptr; ioc = ioc->next)
            for (kvxl_s *h = ioc->fc_ports; h != nullptr; h = h->next)
                if (h->pwwn == wwn || h->nwwn == wwn)
                    return h;
    return nullptr;
}

kvxl_s *kvxl_port_get_by_mac(const uint8_t *mac) {
    if (mac == nullptr)
        return nullptr;
    for (kvxl_adapter_s *a = kvxl::state().adapters; a != nullptr; a = a->next)
        for (kvxl_ioc_s *ioc = a->iocs; ioc != nullptr; ioc = ioc->next) {
            // Plain FC ports share this list with FCoE ports, so the type is checked before the
            // MAC is compared.
            for (kvxl_s *h = ioc->fc_ports; h != nullptr; h = h->next)
                if (h->ioc_type == KVX_IOC_TYPE_FCOE && memcmp(h->mac, mac, 6) == 0)
                    return h;
            for (kvxl_s *h = ioc->eth_ports; h != nullptr; h = h->next)
                if (memcmp(h->mac, mac, 6) == 0)
                    return h;
        }
    return nullptr;
}

// Searches by rising adapter number, then rising IOC number, and returns the tree's copy, not the
// discovery handle.
kvxl_s *kvxl_first_eth_handle(void) {
    kvxl::State &st = kvxl::state();
    for (uint32_t n = 1; n <= st.adapterCount; ++n) {
        kvxl_adapter_s *a = kvxl_adapter_get_by_id(n);
        if (a == nullptr)
            continue;
        for (uint32_t i = 0; i < a->num_iocs; ++i) {
            kvxl_ioc_s *ioc = kvxl_adapter_get_ioc(a, i);
            if (ioc != nullptr && ioc->ioc_type != KVX_IOC_TYPE_FC && ioc->eth_ports != nullptr)
                return ioc->eth_ports;
        }
    }
    return nullptr;
}

/* ---- handle accessors ---- */

void kvxl_handle_get_dev_names(kvxl_s *h, char *dev_path, char *pci_path, char *hw_path) {
    if (h == nullptr)
        return;
    // Each output may be NULL to leave it out, as copyOut skips it.
    copyOut(dev_path, h->dev_path, sizeof h->dev_path);
    copyOut(pci_path, h->ioc_pci_path, sizeof h->ioc_pci_path);
    copyOut(hw_path, h->hw_path, sizeof h->hw_path);
}

uint64_t kvxl_handle_get_pwwn(kvxl_s *h) { return h == nullptr ? 0 : h->pwwn; }
uint64_t kvxl_handle_get_nwwn(kvxl_s *h) { return h == nullptr ? 0 : h->nwwn; }

// A NULL handle leaves the buffer untouched and still returns it, so the result does not show
// whether a MAC was written.
uint8_t *kvxl_handle_get_mac(kvxl_s *h, uint8_t *out) {
    if (h != nullptr && out != nullptr)
        memcpy(out, h->mac, 6);
    return out;
}

uint8_t *kvxl_handle_get_factory_mac(kvxl_s *h, uint8_t *out) {
    if (h != nullptr && out != nullptr)
        memcpy(out, h->factory_mac, 6);
    return out;
}

uint8_t *kvxl_port_get_curr_mac(kvxl_s *h, uint8_t *out) {
    if (h == nullptr)
        return out;
    kvx_ioc_info_s info;
    // The query runs before the lock is taken, so other users of the fields do not wait for the
    // device. If it fails, the MAC stored last is copied out.
    const bool fresh = kvxl_ioc_get_info(h, &info) == KVX_STATUS_OK;
    std::lock_guard<std::mutex> g(kvxl::fieldLock());
    if (fresh)
        memcpy(h->curr_mac, info.curr_mac, 6);
    if (out != nullptr)
        memcpy(out, h->curr_mac, 6);
    return out;
}

// The 0 given for a NULL handle is also a valid IOC number, so callers that need to tell them
// apart must check the handle first.
uint32_t kvxl_handle_get_ioc_num(kvxl_s *h) { return h == nullptr ? 0 : h->ioc_num; }
uint32_t kvxl_handle_get_ioc_type(kvxl_s *h) { return h == nullptr ? 0 : h->ioc_type; }
uint32_t kvxl_handle_get_pcifn(kvxl_s *h) { return h == nullptr ? 0 : h->pci_fn; }
uint32_t kvxl_handle_get_adapter_num(kvxl_s *h) { return h == nullptr ? 0 : h->adapter_num; }
uint32_t kvxl_handle_get_scsi_port(kvxl_s *h) { return h == nullptr ? 0 : h->scsi_port; }
// Returns the handle's own buffer without the lock; kvxl_handle_copy_port_name copies the text
// under it.
char *kvxl_handle_get_port_name(kvxl_s *h) { return h == nullptr ? nullptr : h->port_name; }

char *kvxl_handle_copy_port_name(kvxl_s *h, char *out, size_t room) {
    if (h == nullptr || out == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> g(kvxl::fieldLock());
    plat::copyText(out, room, h->port_name, sizeof h->port_name);
    return out;
}

char *kvxl_handle_get_eth_name(kvxl_s *h) { return h == nullptr ? nullptr : h->conn_name; }
char *kvxl_handle_get_serial(kvxl_s *h) { return h == nullptr ? nullptr : h->serial; }

/* ---- lookups over the discovery list ---- */

kvxl_s *kvxl_ioc_get_by_eth_name(const char *conn_name) {
    if (conn_name == nullptr)
        return nullptr;
    // Walks the discovery list, so the result is the original handle with its discovery index, not
    // a port copy from the tree.
    for (kvxl_s *h = kvxl::state().handles; h != nullptr; h = h->next)
        if (strcmp(h->conn_name, conn_name) == 0)
            return h;
    return nullptr;
}

const char *kvxl_ioc_get_eth_name_by_guid(const uint16_t *guid) {
    if (guid == nullptr)
        return nullptr;
    // The UTF-16 text is narrowed to its low bytes, which keeps ASCII unchanged. A GUID in braces
    // has 38 characters and fits; longer input is cut at 63. The comparison ignores case because
    // hex digits may come in either.
    char text[64];
    size_t i = 0;
    for (; i < sizeof text - 1 && guid[i] != 0; ++i)
        text[i] = (char)(guid[i] & 0xFF);
    text[i] = '\0';
    for (kvxl_s *h = kvxl::state().handles; h != nullptr; h = h->next)
        if (h->ioc_type == KVX_IOC_TYPE_ETH && strcasecmp(h->guid, text) == 0)
            return h->conn_name;
    return nullptr;
}

// Returns the discovery index of the first handle with exactly this path, the number that
// kvxl_list_get takes for the discovery list, or -1 when none matches.
int kvxl_ioc_get_index_by_name(const char *pci_path) {
    if (pci_path == nullptr)
        return -1;
    for (kvxl_s *h = kvxl::state().handles; h != nullptr; h = h->next)
        if (strcmp(h->ioc_pci_path, pci_path) == 0)
            return (int)h->index;
    return -1;
}

} // extern "C"

// Persistent binding: whether binding is on for a port, switching it for
// the whole host, and a port's binding entries.
#include "AgtLibPBind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AgtLibLog.h"
#include "AgtLibPortUtil.h"
#include "kvxl.h"

// Reads and switches the driver's persistent binding through the kvxl library. The two readers
// first find a port handle and then look at pbind_enabled in its attributes, and the entry list is
// fetched just when that field is 1. The switch takes no handle, because it names no port. Results
// are driver status codes cast to int, with 1 standing for a handle that was not found.
AGT_MODULE_LOGGER("AgtLibPBind");

using namespace agtport;

namespace {
constexpr int kPortMissing = 1;
}

int hba_getPersistentBindingStatus(std::string id, bool &enabled) {
    AGT_DEBUG("hba_getPersistentBindingStatus BEGIN");
    kvxl_s *h = nullptr;
    // Length alone picks the lookup: an id of MAC_TEXT_LEN characters is taken as a MAC, and any
    // other length goes to the WWN lookup.
    if (id.size() == MAC_TEXT_LEN) {
        AGT_TRACE("Calling get_fc_kvxl_handler_by_mac");
        h = get_fc_kvxl_handler_by_mac(id.c_str());
    } else {
        char key[WWN_TEXT_SIZE] = {};
        copyField(key, id);
        AGT_TRACE("Calling get_kvxl_handler_by_pwwn");
        h = get_kvxl_handler_by_pwwn(key);
    }
    if (h == nullptr) {
        AGT_ERROR("Error: get kvxl handler returned NULL");
        AGT_DEBUG("hba_getPersistentBindingStatus END");
        return kPortMissing;
    }
    kvx_port_attr_s pa;
    memset(&pa, 0, sizeof pa);
    const kvx_status st = kvxl_port_get_attr(h, &pa);
    // enabled is written on success alone, so after a failure it still holds the caller's value.
    if (st == KVX_STATUS_OK)
        enabled = pa.pbind_enabled == 1;
    AGT_DEBUG("hba_getPersistentBindingStatus END");
    return static_cast<int>(st);
}

int hba_enablePersistentBinding(bool enable, std::vector<std::string> &messages) {
    AGT_DEBUG("hba_enablePersistentBinding BEGIN");
    AGT_TRACE("Calling kvxl_pbind_enable to enable Port Binding");
    const kvx_status st = enable ? kvxl_pbind_enable() : kvxl_pbind_disable();
    if (st != KVX_STATUS_OK) {
        messages.push_back(itemMessage("enablePersistentBinding", st));
        AGT_ERROR("Error: Unable to enable persistent binding");
        printf("Unable to enable persistent binding");
    }
    AGT_DEBUG("hba_enablePersistentBinding END");
    return static_cast<int>(st);
}

int hba_getPersistentBinding(const char *pwwn, const char *lpwwn, uint16_t /*vfId*/,
                             std::vector<_hbaPersistentBindingEntry> &out) {
    AGT_DEBUG("hba_getPersistentBinding BEGIN");
    AGT_TRACE("Calling get_kvxl_handler_by_pwwn");
    kvxl_s *h = pwwn ? get_kvxl_handler_by_pwwn(pwwn) : nullptr;
    if (h == nullptr) {
        AGT_ERROR("Error: get_kvxl_handler_by_pwwn returned NULL");
        AGT_DEBUG("hba_getPersistentBinding END");
        return kPortMissing;
    }
    kvx_port_attr_s pa;
    memset(&pa, 0, sizeof pa);
    if (kvxl_port_get_attr(h, &pa) != KVX_STATUS_OK || pa.pbind_enabled != 1) {
        AGT_TRACE("Persistent Binding is Disabled");
        return AGT_SUCCESS;
    }
    const uint64_t lp = wwnValue(lpwwn);
    AGT_TRACE("Calling kvxl_pbind_list_map to get the binding list");
    kvx_pbind_entry_s *list = nullptr;
    uint32_t count = 0;
    const kvx_status st = kvxl_pbind_list_map(h, lp, &list, &count);
    if (st != KVX_STATUS_OK) {
        // list starts as null and free accepts null, so this holds whether or not the failed call
        // allocated.
        free(list);
        AGT_ERROR("Error: Unable to get persistent binding list");
        printf("Unable to get persistent binding list");
        return static_cast<int>(st);
    }
    AGT_TRACE("Iterating through the persistent binding list");
    // Cleared only after the driver has answered, so each earlier return leaves the caller's
    // entries as they were.
    out.clear();
    for (uint32_t i = 0; list != nullptr && i < count; ++i) {
        _hbaPersistentBindingEntry e;
        wwnField(e.remotePortWwn, list[i].rpwwn);
        wwnField(e.lPortWwn, list[i].lpwwn);
        // Target and bus share one word: a mapping of 643 (5 * 128 + 3) gives target 3 here and
        // bus 5 below.
        e.targetID = list[i].mapping & 0x7F;
        e.bus = (list[i].mapping >> 7) & 0xFF;
        out.push_back(e);
    }
    free(list);
    AGT_DEBUG("hba_getPersistentBinding END");
    return AGT_SUCCESS;
}

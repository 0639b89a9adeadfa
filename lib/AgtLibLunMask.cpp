// LUN masking of a port's FCP initiator: add, delete or clear entries and
// list the ones in use.
#include <cstdio>
#include <cstring>

#include "AgtLibLog.h"
#include "AgtLibPort.h"
#include "AgtLibPortUtil.h"
#include "kvxl.h"

AGT_MODULE_LOGGER("AgtLibPort");

using namespace agtport;

namespace {

// The first-level LUN number of a LUN text, as the mask commands take it:
// N = b0 * 256 + b1 in network byte order. Only single-level LUNs can be
// expressed; a LUN with any of bytes 2..7 set is refused instead of masking
// a different LUN than the one asked for.
bool maskLunValue(const char *text, uint64_t &out) {
    uint8_t b[8] = {};
    if (text == nullptr || stringToLunChecked(text, b) != LUN_PARSE_COMPLETE)
        return false;
    for (int i = 2; i < 8; ++i)
        if (b[i] != 0)
            return false;
    uint8_t wire[8] = {0, 0, 0, 0, 0, 0, b[0], b[1]};
    memcpy(&out, wire, sizeof out);
    return true;
}

} // namespace

int hba_setLunMaskParam(int operation, const char *id, const char *lpwwn, const char *rpwwn, const char *lun) {
    kvxl_s *h = wwnOrFcoeMac(id);
    if (h == nullptr) {
        AGT_TRACE("hba_setLunMaskParam - pKvxl is null. Should not hit this.");
        return PORT_NOT_FOUND;
    }
    kvx_status st = KVX_STATUS_OK;
    if (operation == LUNMASK_OP_CLEAR) {
        st = kvxl_fcpim_lunmask_clear(h);
        if (st != KVX_STATUS_OK)
            AGT_TRACE("Clear Lun Mask Failed with Error: %s", kvxl_status_text(st));
    } else if (operation == LUNMASK_OP_ADD || operation == LUNMASK_OP_DELETE) {
        // Malformed identifiers are refused here: parsed leniently they would
        // become WWN 0 (the base port) or LUN 0 and mask the wrong LUN.
        uint64_t lp = 0, rp = 0, lunValue = 0;
        if (!wwnValueChecked(lpwwn, lp) || !wwnValueChecked(rpwwn, rp) || !maskLunValue(lun, lunValue))
            return INVALID_INPUT_ERROR;
        if (operation == LUNMASK_OP_ADD) {
            st = kvxl_fcpim_lunmask_add(h, 0, &lp, rp, lunValue);
            if (st != KVX_STATUS_OK)
                AGT_TRACE("Add Lun Mask Failed with Error: %s", kvxl_status_text(st));
            else
                AGT_TRACE("Adding lun mask successful\n");
        } else {
            st = kvxl_fcpim_lunmask_delete(h, 0, &lp, rp, lunValue);
            if (st != KVX_STATUS_OK)
                AGT_TRACE("Delete Lun Mask Failed with Error: %s", kvxl_status_text(st));
        }
    } else {
        return INVALID_INPUT_ERROR;
    }
    AGT_TRACE("hba_setLunMaskData End\n");
    return static_cast<int>(st);
}

int hba_getLunMaskData(std::string id, std::vector<_lun_mask_list_s> &out) {
    AGT_TRACE("hba_getLunMaskData BEGIN");
    kvxl_s *h = nullptr;
    if (id.size() == MAC_TEXT_LEN) {
        h = get_fc_kvxl_handler_by_mac(id.c_str());
        if (h == nullptr)
            h = get_eth_kvxl_handler_by_mac(id.c_str());
    } else {
        h = get_kvxl_handler_by_pwwn(id.c_str());
    }
    if (h == nullptr)
        return handleNotFound(agtModuleLogger, __func__);
    kvx_lunmask_s mask;
    memset(&mask, 0, sizeof mask);
    const kvx_status st = kvxl_fcpim_lunmask_query(h, &mask);
    if (st != KVX_STATUS_OK) {
        printf("\nError: kvxl_fcpim_lunmask_query failed with code = %d\n", st);
        return static_cast<int>(st);
    }
    for (const kvx_lunmask_entry_s &e : mask.lun_list) {
        if (e.state != 1)
            continue;
        _lun_mask_list_s item;
        wwnField(item.lportWwn, e.lp_wwn);
        wwnField(item.rportWwn, e.rp_wwn);
        uint64_t lun = 0;
        memcpy(&lun, e.lun, sizeof lun);
        lunToString(lun, item.lunNumber, sizeof item.lunNumber);
        out.push_back(item);
    }
    return AGT_SUCCESS;
}

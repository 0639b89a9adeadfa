// FC-SP authentication of a port: settings and state, the changes, the
// restart, and the authentication counters. The CHAP secret passes through
// to the adapter only; it is never logged, printed or kept here.
#include <cstdio>
#include <cstring>

#include "AgtLibPort.h"
#include "AgtLibPortUtil.h"
#include "kvxl.h"

using namespace agtport;

namespace {

constexpr uint32_t kSecretLenShown = 20; // the real length is not reported

// A null WWN takes the same path as an unknown one, so callers answer -4 for it, not -1. With
// quiet set, the lookup failure prints nothing.
kvxl_s *authPort(const char *pwwn, bool quiet = false) {
    kvxl_s *h = pwwn ? get_kvxl_handler_by_pwwn(pwwn) : nullptr;
    if (h == nullptr && !quiet)
        printf("kvxl handler not found for wwn %s", pwwn ? pwwn : "");
    return h;
}

// One counter row of the authentication block, by offset.
struct AuthRow {
    int id;
    const char *name;
    // Byte offset into the raw statistics block. Each row reads four bytes, so the last one, at
    // 52, needs a block of at least 56 bytes.
    size_t offset;
};
// Successes before failures, then the receive and transmit protocol
// counters, which carry the same ids.
const AuthRow kAuthRows[] = {
    {4402, "successes", 4},
    {4401, "failures", 0},
    {4201, "auth_rx_stats - auth_rjts", 8},
    {4202, "auth_rx_stats - auth_negs", 12},
    {4203, "auth_rx_stats - auth_dones", 16},
    {4204, "auth_rx_stats - dhchap_challenges", 20},
    {4205, "auth_rx_stats - dhchap_replies", 24},
    {4206, "auth_rx_stats - dhchap_successes", 28},
    {4201, "auth_tx_stats - auth_rjts", 32},
    {4202, "auth_tx_stats - auth_negs", 36},
    {4203, "auth_tx_stats - auth_dones", 40},
    {4204, "auth_tx_stats - dhchap_challenges", 44},
    {4205, "auth_tx_stats - dhchap_replies", 48},
    {4206, "auth_tx_stats - dhchap_successes", 52},
};

} // namespace

// The caller's record is reset and filled only after the query succeeds; on any error return it
// keeps its earlier contents.
int hba_getPortAuthentication(const char *pwwn, portAuthentication_t *auth) {
    if (auth == nullptr)
        return INVALID_INPUT_ERROR;
    kvxl_s *h = authPort(pwwn);
    if (h == nullptr)
        return PORT_NOT_FOUND;
    kvx_auth_attr_s attr;
    memset(&attr, 0, sizeof attr);
    const kvx_status st = kvxl_auth_get_attr(h, &attr);
    if (st != KVX_STATUS_OK)
        return static_cast<int>(st);
    *auth = portAuthentication_t{};
    // A fixed value, not taken from the queried attributes.
    auth->source = 1;
    auth->policyOn = attr.state != 0;
    auth->algorithm = attr.algo;
    auth->group = attr.dh_group;
    copyField(auth->authStatus, kvxl_auth_state_text(attr.state));
    auth->chapSecretLen = attr.secret_set ? kSecretLenShown : 0;
    std::string err = kvxl_auth_state_text(attr.state);
    // A reject reason is added only while the state is non-zero and the code lies in 1 to 254.
    // With 0 or 255 the error text is the plain state text; with 3 it becomes
    // "state(reason-explanation)".
    if (attr.state != 0 && attr.rjt_reason >= 1 && attr.rjt_reason <= 254)
        err += std::string("(") + kvxl_auth_rjt_reason_text(attr.rjt_reason) + "-" +
               kvxl_auth_rjt_expl_text(attr.rjt_expl) + ")";
    copyField(auth->authErrStatus, err);
    return AGT_SUCCESS;
}

// Changes already accepted are not rolled back. With changeMask 0x13 and a refused secret, the new
// algorithm stays set and the policy command is never sent. A mask with none of the three flags
// sends nothing and returns 0.
int hba_setPortAuthentication(const char *pwwn, portAuthentication_t *auth) {
    if (auth == nullptr)
        return INVALID_INPUT_ERROR;
    kvxl_s *h = authPort(pwwn, true);
    if (h == nullptr)
        return PORT_NOT_FOUND;
    kvx_status st = KVX_STATUS_OK;
    if (auth->changeMask & AUTH_CHG_ALGORITHM) {
        st = kvxl_auth_set_algo(h, auth->algorithm);
        if (st != KVX_STATUS_OK)
            return static_cast<int>(st);
    }
    if (auth->changeMask & AUTH_CHG_SECRET) {
        char secret[sizeof auth->chapSecret] = {};
        copyField(secret, auth->chapSecret, sizeof auth->chapSecret);
        st = kvxl_auth_set_secret(h, secret);
        memset(secret, 0, sizeof secret);
        if (st != KVX_STATUS_OK)
            return static_cast<int>(st);
    }
    if (auth->changeMask & AUTH_CHG_POLICY) {
        st = kvxl_auth_set_policy(h, auth->policyOn ? 1 : 0);
        if (st != KVX_STATUS_OK)
            return static_cast<int>(st);
    }
    return AGT_SUCCESS;
}

// Restarts authentication by switching the policy off and on again. If switching off fails, the
// second command is not sent. On success the policy ends up on, even if it was off before the
// call.
int hba_resetPortAuthentication(const char *pwwn) {
    kvxl_s *h = authPort(pwwn);
    if (h == nullptr)
        return PORT_NOT_FOUND;
    const kvx_status st = kvxl_auth_set_policy(h, 0);
    if (st != KVX_STATUS_OK)
        return static_cast<int>(st);
    return static_cast<int>(kvxl_auth_set_policy(h, 1));
}

int hba_getPortAuthStatistics(const char *pwwn, Json::Value &out) {
    kvxl_s *h = authPort(pwwn);
    if (h == nullptr)
        return PORT_NOT_FOUND;
    uint8_t block[KVX_AUTH_STATS_LEN] = {};
    const kvx_stats_desc_s *desc = nullptr;
    const kvx_status st = kvxl_auth_get_stats(h, &desc, block);
    if (st != KVX_STATUS_OK)
        return static_cast<int>(st);
    // Done after the query, so a failed read leaves out as it was. Only a null value is turned
    // into an array; rows already there are kept.
    if (out.isNull())
        out = Json::Value(Json::arrayValue);
    for (const AuthRow &r : kAuthRows) {
        uint32_t v = 0;
        // Copies the counter in host byte order without needing the byte buffer to be aligned; the
        // "failures" row, for example, takes bytes 0 to 3.
        memcpy(&v, block + r.offset, sizeof v);
        Json::Value row(Json::objectValue);
        row["id"] = r.id;
        row["name"] = r.name;
        // The counter goes out as text, while the id stays a number.
        row["value"] = uintToString(v);
        out.append(row);
    }
    return AGT_SUCCESS;
}

int hba_resetPortAuthStatistics(const char *pwwn) {
    kvxl_s *h = authPort(pwwn);
    return h ? static_cast<int>(kvxl_auth_reset_stats(h)) : PORT_NOT_FOUND;
}

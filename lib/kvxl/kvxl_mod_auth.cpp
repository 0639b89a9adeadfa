// FC-SP authentication commands (module 13). The secret travels both as
// text and as a table of encoded characters that the driver decodes with the
// exponent and modulus it shares with us through its "Parameters" key.
#include <cstring>

#include "kvxl_drvparam.h"
#include "kvxl_mod.h"
#include "kvxl_request.h"
#include "platform/registry.h"

using namespace kvxl;

namespace {

constexpr Cmd AUTH_GET_ATTR{KVX_CMD_AUTH_GET_ATTR, 32, 0, 32};
constexpr Cmd AUTH_GET_STATS{KVX_CMD_AUTH_GET_STATS, 64, 0, 64};
constexpr Cmd AUTH_SET_POLICY{KVX_CMD_AUTH_SET_POLICY, 16, 0, 16};
constexpr Cmd AUTH_SET_ALGO{KVX_CMD_AUTH_SET_ALGO, 16, 0, 16};
constexpr Cmd AUTH_SET_SECRET{KVX_CMD_AUTH_SET_SECRET, 1288, 0, 1288};
constexpr Cmd AUTH_RESET_STATS{KVX_CMD_AUTH_RESET_STATS, 8, 0, 8};
static_assert(holdsRecord(AUTH_GET_ATTR, 8, sizeof(kvx_auth_attr_s)), "AUTH_GET_ATTR holds its record");

// Secret request: length at 6, table of 256 u32 at 8, text field at 1032.
const uint32_t SECRET_LEN_OFF = 6;
const uint32_t SECRET_TABLE_OFF = 8;
const uint32_t SECRET_TEXT_OFF = 1032;

bool readDword(plat_hkey key, const char *name, uint32_t *out) {
    uint32_t type = 0, v = 0, size = sizeof v;
    if (plat_reg_query_value(key, name, &type, &v, &size) != 0 || type != PLAT_REG_DWORD || size != sizeof v)
        return false;
    *out = v;
    return true;
}

uint32_t modpow(uint64_t base, uint32_t exp, uint32_t mod) {
    uint64_t result = 1 % mod;
    base %= mod;
    while (exp) {
        if (exp & 1)
            result = result * base % mod;
        base = base * base % mod;
        exp >>= 1;
    }
    return static_cast<uint32_t>(result);
}

} // namespace

extern "C" {

// A modulus of 256 or less would map two characters onto one entry, so such
// a setting counts as missing; the driver applies the same rule.
void kvxl_auth_secret_key(kvxl_s *h, uint32_t *exponent, uint32_t *modulus) {
    uint32_t e = KVX_AUTH_KEY_EXPONENT_DEFAULT, m = KVX_AUTH_KEY_MODULUS_DEFAULT;
    plat_hkey key = nullptr;
    const char *path = h->ioc_type == KVX_IOC_TYPE_FC ? KVXL_FC_DRIVER_KEY : KVXL_FCOE_DRIVER_KEY;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path, PLAT_KEY_READ, &key) == 0) {
        uint32_t v = 0;
        if (readDword(key, KVX_AUTH_KEY_EXPONENT_VALUE, &v) && v != 0)
            e = v;
        if (readDword(key, KVX_AUTH_KEY_MODULUS_VALUE, &v) && v > 256)
            m = v;
        plat_reg_close_key(key);
    }
    *exponent = e;
    *modulus = m;
}

kvx_status kvxl_auth_get_attr(kvxl_s *h, kvx_auth_attr_s *attr) {
    Request c(h, AUTH_GET_ATTR);
    if (!c.ok())
        return KVX_STATUS_ENOMEM;
    return c.copyAlways(8, attr, sizeof *attr);
}

kvx_status kvxl_auth_get_stats(kvxl_s *h, const kvx_stats_desc_s **desc, void *stats) {
    Request c(h, AUTH_GET_STATS);
    if (!c.ok())
        return KVX_STATUS_ENOMEM;
    return c.copyAlways(8, stats, KVX_AUTH_STATS_LEN, desc, &kvx_auth_stats_t);
}

kvx_status kvxl_auth_set_policy(kvxl_s *h, uint32_t policy) {
    return withWordPersisted(h, AUTH_SET_POLICY, policy, kvxl_persist_auth_policy);
}

kvx_status kvxl_auth_set_algo(kvxl_s *h, uint32_t algo) {
    return withWordPersisted(h, AUTH_SET_ALGO, algo, kvxl_persist_auth_algo);
}

kvx_status kvxl_auth_set_secret(kvxl_s *h, const char *secret) {
    const size_t len = secret ? strnlen(secret, KVX_AUTH_SECRET_MAX) : 0;
    // The text field and the table hold 255 characters and a terminator; a
    // longer secret would run past the request.
    if (len >= KVX_AUTH_SECRET_MAX)
        return KVX_STATUS_EINVAL;
    Request c(h, AUTH_SET_SECRET, 0, true);
    if (!c.ok())
        return KVX_STATUS_ENOMEM;
    uint32_t e = 0, m = 0;
    kvxl_auth_secret_key(h, &e, &m);
    c.put16(SECRET_LEN_OFF, static_cast<uint16_t>(len));
    for (size_t i = 0; i < len; ++i) {
        const int64_t ch = static_cast<signed char>(secret[i]);
        const uint64_t base = static_cast<uint64_t>((ch % m + m) % m);
        c.put32(SECRET_TABLE_OFF + 4 * static_cast<uint32_t>(i), modpow(base, e, m));
    }
    if (len)
        c.putBytes(SECRET_TEXT_OFF, secret, static_cast<uint32_t>(len));
    kvx_status st = c.run();
    if (st == KVX_STATUS_OK)
        kvxl_persist_auth_secret(h, secret ? secret : "");
    return st;
}

kvx_status kvxl_auth_reset_stats(kvxl_s *h) { return simple(h, AUTH_RESET_STATS); }

} // extern "C"

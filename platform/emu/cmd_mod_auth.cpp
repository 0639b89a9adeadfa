// FC-SP authentication (module 13) of the storage drivers. The secret comes
// as text and as a table of encoded characters; the driver decodes the table
// with the exponent and modulus under its own "Parameters" key (the library
// reads the same values), checks it against the text and keeps the secret.
// Neither form reaches the command log or any reply.
#include <openssl/crypto.h>

#include "cmd_mod.hpp"
#include "platform/registry.h"

namespace plat::emu {
namespace {

using namespace mod;

namespace attr {
constexpr size_t kState = kData, kAlgorithm = kData + 4, kDhGroup = kData + 8, kRejectReason = kData + 12,
                 kRejectExplanation = kData + 16, kSecretSet = kData + 20;
}
namespace secret {
constexpr size_t kLength = 6, kTable = 8, kEntries = 256, kText = 1032, kTextLen = 256;
}
constexpr size_t kStatsLen = 56;

constexpr uint32_t kStateNone = 0, kStateSuccess = 7, kStateFailed = 8;
constexpr uint32_t kRejectNoPassword = 254;
constexpr uint32_t kDefaultExponent = 65537, kDefaultModulus = 4292870399u;

// The encoding pair the driver shares with the library; a missing or
// unusable value (a modulus of 256 or less would map characters together)
// means the built-in one.
void encodingKey(DriverKind driver, uint32_t &e, uint32_t &m) {
    e = kDefaultExponent;
    m = kDefaultModulus;
    const char *path = driver == DriverKind::Fc ? "SYSTEM\\CurrentControlSet\\Services\\kvxd\\Parameters"
                                                : "SYSTEM\\CurrentControlSet\\Services\\kvxdfcoe\\Parameters";
    plat_hkey key = nullptr;
    if (plat_reg_open_key(PLAT_HKEY_LOCAL_MACHINE, path, PLAT_KEY_READ, &key) != 0)
        return;
    auto dword = [&](const char *name, uint32_t &out) {
        uint32_t type = 0, v = 0, size = sizeof v;
        if (plat_reg_query_value(key, name, &type, &v, &size) == 0 && type == PLAT_REG_DWORD && size == sizeof v)
            out = v;
        return out;
    };
    uint32_t v = 0;
    if (dword("auth_secret_exponent", v) != 0)
        e = v;
    v = 0;
    if (dword("auth_secret_modulus", v) > 256)
        m = v;
    plat_reg_close_key(key);
}

uint32_t modpow(uint64_t base, uint32_t exp, uint32_t mod) {
    uint64_t r = 1 % mod;
    base %= mod;
    for (; exp; exp >>= 1) {
        if (exp & 1)
            r = r * base % mod;
        base = base * base % mod;
    }
    return static_cast<uint32_t>(r);
}

// The character whose encoding is this entry; false when none is.
bool decode(uint32_t entry, uint32_t e, uint32_t m, char &out) {
    for (int c = -128; c < 128; ++c) {
        if (c == 0)
            continue;
        const uint64_t base = static_cast<uint64_t>((static_cast<int64_t>(c) % m + m) % m);
        if (modpow(base, e, m) == entry) {
            out = static_cast<char>(c);
            return true;
        }
    }
    return false;
}

void updateState(Authentication &a) {
    a.rejectReason = a.rejectExplanation = 0;
    if (a.policy == 0) {
        a.state = kStateNone;
    } else if (a.secret.empty()) {
        a.state = kStateFailed;
        a.rejectReason = kRejectNoPassword;
    } else {
        a.state = kStateSuccess;
    }
}

uint32_t authAttributes(Request &rq) {
    Payload &p = rq.payload;
    const Authentication &a = rq.function->auth;
    p.fill(kData, p.size() - kData);
    p.setU32(attr::kState, a.state);
    p.setU32(attr::kAlgorithm, a.algorithm);
    p.setU32(attr::kDhGroup, a.dhGroup);
    p.setU32(attr::kRejectReason, a.rejectReason);
    p.setU32(attr::kRejectExplanation, a.rejectExplanation);
    p.setU32(attr::kSecretSet, a.secret.empty() ? 0 : 1);
    rq.summary = "state=" + std::to_string(a.state);
    return kStatusOk;
}

uint32_t authStats(Request &rq) {
    fillCounters(rq.payload, kData, kStatsLen, 4, *rq.function, "auth");
    return kStatusOk;
}

uint32_t authReset(Request &rq) {
    clearStats(*rq.function, "auth");
    return kStatusOk;
}

uint32_t authPolicy(Request &rq) {
    const uint32_t policy = rq.payload.u32(kData);
    rq.summary = "policy=" + std::to_string(policy);
    if (policy > 1)
        return kStatusInvalid;
    rq.function->auth.policy = policy;
    updateState(rq.function->auth);
    return kStatusOk;
}

uint32_t authAlgorithm(Request &rq) {
    const uint32_t algo = rq.payload.u32(kData);
    rq.summary = "algo=" + std::to_string(algo);
    if (algo > 3)
        return kStatusInvalid;
    rq.function->auth.algorithm = algo;
    return kStatusOk;
}

uint32_t authSecret(Request &rq) {
    Payload &p = rq.payload;
    p.markSecret(secret::kTable, secret::kEntries * 4);
    p.markSecret(secret::kText, secret::kTextLen);
    const uint16_t length = p.u16(secret::kLength);
    rq.summary = "length=" + std::to_string(length);
    uint32_t e = 0, m = 0;
    encodingKey(rq.driver, e, m);
    std::string decoded(secret::kEntries, '\0');
    std::string text(secret::kTextLen, '\0');
    p.bytes(secret::kText, &text[0], secret::kTextLen);
    bool good = length < secret::kEntries && text[secret::kTextLen - 1] == '\0';
    for (size_t i = 0; good && i < secret::kEntries; ++i) {
        const uint32_t entry = p.u32(secret::kTable + 4 * i);
        if (i < length)
            good = decode(entry, e, m, decoded[i]) && decoded[i] == text[i];
        else
            good = entry == 0 && text[i] == '\0';
    }
    uint32_t status = kStatusInvalid;
    if (good) {
        Authentication &a = rq.function->auth;
        OPENSSL_cleanse(&a.secret[0], a.secret.size());
        a.secret.assign(decoded.data(), length);
        updateState(a);
        status = kStatusOk;
    }
    // Nothing of the secret goes back with the reply or stays in our buffers.
    OPENSSL_cleanse(&decoded[0], decoded.size());
    OPENSSL_cleanse(&text[0], text.size());
    OPENSSL_cleanse(p.data() + secret::kTable, secret::kEntries * 4);
    OPENSSL_cleanse(p.data() + secret::kText, secret::kTextLen);
    return status;
}

const CommandRegistrar rows{
    {0x0C7E1301, 32, 0, 32, 0, authAttributes, "auth-attributes", nullptr},
    {0x0C7E1302, 64, 0, 64, 0, authStats, "auth-stats", nullptr},
    {0x0C7E1304, 16, 0, 16, 0, authPolicy, "auth-policy", nullptr},
    {0x0C7E1305, 16, 0, 16, 0, authAlgorithm, "auth-algorithm", nullptr},
    {0x0C7E1308, 1288, 0, 1288, kSecretData, authSecret, "auth-secret", nullptr},
    {0x0C7E1309, 8, 0, 8, 0, authReset, "auth-reset-stats", nullptr},
};

} // namespace
} // namespace plat::emu

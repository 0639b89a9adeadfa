// Port authentication exports (logger "HbaPort").
//
// The secret travels from the request to the port service and no further:
// it is never logged or answered (the reader tells only whether one is set),
// and the export's copies are wiped once the service has it.
#include <openssl/crypto.h>

#include <cstring>

#include "AgtLibPort.h"
#include "HbaExports.h"

using agt::IdRule;
using agt::Lvl;

namespace {

// The record holds 64 characters of secret and its terminator.
constexpr size_t kMaxSecret = sizeof(portAuthentication_t::chapSecret) - 1;

// The request's copy of the secret, wiped when the export returns or throws.
struct SecretText {
    std::string text;
    ~SecretText() {
        if (!text.empty())
            OPENSSL_cleanse(&text[0], text.size());
    }
};

struct AuthRecord {
    portAuthentication_t rec;
    ~AuthRecord() { OPENSSL_cleanse(rec.chapSecret, sizeof rec.chapSecret); }
};

} // namespace

AGT_JSON_EXPORT(getPortAuthentication) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 130);
    agt::requireObject(site, request);
    std::string wwn = agt::readText(request, "wwn");
    agt::checkIdentifier(site, IdRule::WwnOnly, wwn);
    AuthRecord auth;
    int st = hba_getPortAuthentication(wwn.c_str(), &auth.rec);
    if (st != 0)
        agt::fail(site, ErrorPortAuthGet(), Lvl::Warn, "hba_getPortAuthentication returned error: %d", st);
    Json::Value reply;
    reply["algorithm"] = static_cast<Json::Int>(auth.rec.algorithm);
    reply["group"] = static_cast<Json::Int>(auth.rec.group);
    reply["policyOn"] = auth.rec.policyOn;
    reply["source"] = static_cast<Json::Int>(auth.rec.source);
    reply["chapSecretLen"] = static_cast<Json::Int>(auth.rec.chapSecretLen);
    reply["authStatus"] = auth.rec.authStatus;
    reply["authErrStatus"] = auth.rec.authErrStatus;
    agt::log(site, Lvl::Trace, "portAuthentication_t is returned");
    return reply;
}

AGT_JSON_EXPORT(setPortAuthentication) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 130);
    agt::requireObject(site, request);
    // The shape of "portAuth" is checked before the identifier.
    const Json::Value &portAuth = agt::member(request, "portAuth");
    if (!agt::isObjectOrNull(portAuth))
        agt::fail(site, ErrorBadJsonObject(), Lvl::Warn,
                  "portAuth object is expected and didnt receive. Returned error.");
    std::string wwn = agt::readText(request, "pPortWwn");
    agt::checkIdentifier(site, IdRule::WwnOnly, wwn);
    AuthRecord auth;
    const auto has = [&](const char *key) { return portAuth.isObject() && portAuth.isMember(key); };
    if (has("algorithm")) {
        auth.rec.algorithm = static_cast<uint32_t>(agt::readInt(portAuth, "algorithm"));
        auth.rec.changeMask |= AUTH_CHG_ALGORITHM;
    }
    if (has("policyOn")) {
        auth.rec.policyOn = agt::readFlag(portAuth, "policyOn");
        auth.rec.changeMask |= AUTH_CHG_POLICY;
    }
    // A negative length holds the secret back even when one is given.
    int secretLen = has("chapSecretLen") ? agt::readInt(portAuth, "chapSecretLen") : 0;
    if (secretLen >= 0 && has("chapSecret")) {
        SecretText secret{agt::readText(portAuth, "chapSecret")};
        // A cut secret would set a different one than the user typed.
        if (secret.text.size() > kMaxSecret)
            agt::fail(site, ErrorBadValue(), Lvl::Warn, "chapSecret of %u characters is longer than %u",
                      static_cast<unsigned>(secret.text.size()), static_cast<unsigned>(kMaxSecret));
        agt::copyField(auth.rec.chapSecret, secret.text);
        auth.rec.chapSecretLen = static_cast<uint32_t>(secretLen);
        auth.rec.changeMask |= AUTH_CHG_SECRET;
    }
    int st = hba_setPortAuthentication(wwn.c_str(), &auth.rec);
    if (st != 0)
        agt::fail(site, ErrorPortAuthSet(), Lvl::Warn, "hba_setPortAuthentication returned error: %d", st);
    agt::log(site, Lvl::Trace, "setportAuthentication succeeded");
    return agt::statusReply();
}

AGT_JSON_EXPORT(resetPortAuthentication) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 130);
    agt::requireObject(site, request);
    std::string wwn = agt::readText(request, "pPortWwn");
    agt::checkIdentifier(site, IdRule::WwnOnly, wwn);
    int st = hba_resetPortAuthentication(wwn.c_str());
    if (st != 0)
        agt::fail(site, ErrorPortAuthReset(), Lvl::Warn, "hba_resetPortAuthentication returned error: %d", st);
    agt::log(site, Lvl::Trace, "resetportAuthentication succeeded");
    return agt::statusReply();
}

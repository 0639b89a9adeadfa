// Persistent binding, LUN masking, boot-over-SAN and port log exports
// (logger "HbaPort").
#include <cstring>

#include "AgtLibCommon.h"
#include "AgtLibPBind.h"
#include "AgtLibPort.h"
#include "HbaExports.h"

using agt::IdKind;
using agt::IdRule;
using agt::Lvl;

namespace {

// A malformed WWN is logged at ERROR by these readers, a malformed MAC at WARN.
agt::IdFailLog wwnAtError() {
    // Only the WWN level is changed; the message formats and the MAC level keep the defaults of
    // IdFailLog.
    agt::IdFailLog how;
    how.wwnLevel = Lvl::Error;
    return how;
}

// One LUN mask change as the request gives it.
struct MaskEntry {
    // Kept as text, because hba_setLunMaskParam takes all three as strings.
    std::string lport, rport, lun;
};

// Reads one list of mask entries and checks every entry; the first
// malformed one refuses the whole request before anything reaches the
// adapter, so a refused request never leaves the masks half changed.
std::vector<MaskEntry> maskEntries(const agt::ExportSite &site, const Json::Value &list, const char *badWwnFormat) {
    // A null list, which is also what a missing member counts as, passes here and gives no
    // entries, so a request may carry only additions or only removals.
    if (!agt::isArrayOrNull(list))
        agt::fail(site, ErrorBadJsonArray(), Lvl::Warn, "expected the LUN mask entries as Array.");
    std::vector<MaskEntry> entries;
    for (const Json::Value &item : list) {
        MaskEntry e{agt::readText(item, "lportWwn"), agt::readText(item, "rportWwn"), agt::readText(item, "lunNumber")};
        // Both WWNs are checked together and both are logged, so the format handed in must hold
        // two %s, port first and remote port second.
        if (validateWWN(e.lport) != 0 || validateWWN(e.rport) != 0)
            agt::fail(site, ErrorBadWwn(), Lvl::Warn, badWwnFormat, e.lport.c_str(), e.rport.c_str());
        // The parsed bytes are dropped: the parse only proves that the whole text is a LUN, and
        // the entry keeps the text.
        uint8_t lun[8];
        if (stringToLunChecked(e.lun.c_str(), lun) != LUN_PARSE_COMPLETE)
            agt::fail(site, ErrorBadValue(), Lvl::Warn, "lunNumber %s is not in proper format", e.lun.c_str());
        entries.push_back(e);
    }
    return entries;
}

// Builds one element of "remotePortLunArray", for configured and pre-boot LUNs alike.
// preBootConfigured is present only when the record has a text for it. The setter of setPortByWwn
// skips elements where it reads "true", so such LUNs are not written back when a console returns
// the list it was given.
Json::Value bootLun(const _bosLun_s &lun) {
    Json::Value e;
    e["remotePortWwn"] = lun.remotePortWwn;
    e["lunNumber"] = lun.lunNumber;
    if (lun.preBootConfigured[0] != '\0')
        e["preBootConfigured"] = lun.preBootConfigured;
    return e;
}

} // namespace

// The service takes the identifier as it stands, WWN or MAC, so the kind found by the check is not
// needed here.
AGT_JSON_EXPORT(getPersistentBindingStatus) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 256);
    agt::requireObject(site, request);
    std::string id = agt::readText(request, "indexStr");
    agt::checkIdentifier(site, IdRule::Either, id, wwnAtError());
    bool enabled = false;
    int st = hba_getPersistentBindingStatus(id, enabled);
    if (st != 0) {
        agt::log(site, Lvl::Warn, "getPersistentBindingStatus returned error: %d", st);
        // The service answers 1 for an identifier no port has.
        if (st == 1)
            throw ErrorPort();
        throw ErrorPBind();
    }
    Json::Value reply;
    reply["pBindEnabled"] = enabled;
    agt::log(site, Lvl::Trace, "getPersistentBindingStatus succeeded");
    return reply;
}

// Takes no port identifier, because the switch is host-wide. setPortByWwn makes the same service
// call when its property list changes enablePersistentBinding.
AGT_JSON_EXPORT(setPersistentBindingStatus) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 256);
    agt::requireObject(site, request);
    bool enable = agt::readFlag(request, "enable");
    std::vector<std::string> messages;
    int st = hba_enablePersistentBinding(enable, messages);
    if (st != 0)
        agt::fail(site, ErrorSetPBindStatus(), Lvl::Warn, "setPersistentBindingStatus returned error: %d", st);
    agt::log(site, Lvl::Trace, "setPersistentBindingStatus succeeded");
    return agt::statusReply();
}

AGT_JSON_EXPORT(getLunMaskData) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 130);
    agt::requireObject(site, request);
    std::string id = agt::readText(request, "indexStr");
    agt::checkIdentifier(site, IdRule::Either, id);
    std::vector<_lun_mask_list_s> masks;
    int st = hba_getLunMaskData(id, masks);
    if (st != 0) {
        // A failed read is not "no masks": the console is told.
        agt::log(site, Lvl::Error, "hba_getLunMaskData returned error: %d", st);
        // As in getPersistentBindingStatus, status 1 is answered as an unknown port and any other
        // failure as a failed read.
        if (st == 1)
            throw ErrorPort();
        throw ErrorFetchLUN();
    }
    // A default Json::Value is null and becomes an array with the first append, so a port without
    // masks answers null and not an empty array.
    Json::Value reply;
    for (const _lun_mask_list_s &m : masks) {
        Json::Value e;
        e["lportWwn"] = m.lportWwn;
        e["rportWwn"] = m.rportWwn;
        e["lunNumber"] = m.lunNumber;
        reply.append(e);
    }
    agt::log(site, Lvl::Trace, "getLunMaskData() is returned.");
    return reply;
}

// Changes the LUN masks of one port in two phases: the request is read and checked in full, then
// the changes are sent one at a time. A bad request throws, while a failure of the service is
// carried as a status in the reply.
AGT_JSON_EXPORT(setLunMaskData) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 156);
    const Json::Value &added = agt::member(request, "addedLunMaskData");
    const Json::Value &removed = agt::member(request, "removedLunMaskData");
    agt::log(site, Lvl::Trace,
             "\nIn %s at %d: Size = %u isObject = %d add_array size = %u remove_array size = %u\n", "setLunMaskData",
             __LINE__, request.size(), agt::isObjectOrNull(request) ? 1 : 0, added.size(), removed.size());
    agt::requireObject(site, request);
    std::string id = agt::readText(request, "indexStr");
    agt::checkIdentifier(site, IdRule::Either, id);
    const bool clear = agt::readFlag(request, "clearLunMaskData");
    // Both lists are built before the first service call, so a malformed addition also stops the
    // clear and the removals.
    const std::vector<MaskEntry> removals =
        maskEntries(site, removed, "lportwwn=%s or rportwwn=%s is not in proper format in remove list");
    const std::vector<MaskEntry> additions =
        maskEntries(site, added, "lportwwn-%s or rportwwn=%s is not in proper format in add list");

    // Every change is tried; the reply carries the first failure, so a later
    // success does not hide it.
    int status = 0;
    // Keeps the first status that is not 0. Results of 0, 5, 0 and 7 leave 5, and all four calls
    // are still made.
    auto apply = [&](int st) {
        if (status == 0)
            status = st;
    };
    // The order matters: clear, then delete, then add. Additions survive a clear in the same
    // request, and a mask named in both lists is deleted first and then added. Adding first would
    // lose them.
    if (clear)
        apply(hba_setLunMaskParam(LUNMASK_OP_CLEAR, id.c_str(), "", "", ""));
    for (const MaskEntry &e : removals)
        apply(hba_setLunMaskParam(LUNMASK_OP_DELETE, id.c_str(), e.lport.c_str(), e.rport.c_str(), e.lun.c_str()));
    for (const MaskEntry &e : additions)
        apply(hba_setLunMaskParam(LUNMASK_OP_ADD, id.c_str(), e.lport.c_str(), e.rport.c_str(), e.lun.c_str()));
    agt::log(site, Lvl::Trace, "setLunMAskData End\n");
    return agt::statusReply(status);
}

// Answers the boot-over-SAN settings in the shape that setPortByWwn reads from "bootOverSanData":
// enable, option, speed, topology and remotePortLunArray.
AGT_JSON_EXPORT(getBootOverSanByPort) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 130);
    agt::requireObject(site, request);
    std::string id = agt::readText(request, "indexStr");
    _bosCfg_s cfg;
    // The configuration record has a field for each kind of identifier, and the one filled here
    // tells the service which port is meant.
    if (agt::checkIdentifier(site, IdRule::Either, id, wwnAtError()) == IdKind::Mac)
        agt::copyField(cfg.mac, id);
    else
        agt::copyField(cfg.pwwn, id);
    int st = hba_getBootOverSanAttributes(&cfg);
    if (st != 0) {
        agt::log(site, Lvl::Error, "hba_getBootOverSanAttributes returned error: %d", st);
        if (st == PORT_NOT_FOUND)
            throw ErrorPort();
        throw ErrorBootOverSan();
    }
    Json::Value reply;
    reply["enable"] = cfg.enable;
    reply["option"] = static_cast<Json::Int>(cfg.option);
    reply["speed"] = static_cast<Json::Int>(cfg.speed);
    reply["topology"] = static_cast<Json::Int>(cfg.topology);
    Json::Value luns;
    for (const _bosLun_s &lun : cfg.bootLuns)
        luns.append(bootLun(lun));
    // Pre-boot LUNs follow the configured ones in the same array. Without valid pre-boot data the
    // two preBootBIOS keys are left out, so a reader must not take a missing key for a disabled
    // BIOS.
    if (cfg.preBootValid) {
        for (const _bosLun_s &lun : cfg.preBootLuns)
            luns.append(bootLun(lun));
        reply["preBootBIOSEnable"] = cfg.preBootBIOSEnable;
        reply["preBootBIOSSpeed"] = static_cast<Json::Int>(cfg.preBootBIOSSpeed);
    }
    // Null when there is no LUN at all; the setter accepts that as an empty list.
    reply["remotePortLunArray"] = luns;
    return reply;
}

// Clears the log of each listed port and reports failures together at the end. An empty or missing
// list makes no service call and succeeds.
AGT_JSON_EXPORT(clearLogsForPort) {
    agt::ExportSite site = AGT_EXPORT_SITE(agt::hbaPortLogger(), 256);
    agt::requireObject(site, request);
    const Json::Value &ports = agt::member(request, "propArray");
    if (!agt::isArrayOrNull(ports))
        agt::fail(site, ErrorBadJsonArray(), Lvl::Warn, "expected the port list as Array.");
    // Two collections for two uses: the service adds its messages here for the exception, while
    // ListFailures gathers the status and identifier of each failed port for the log.
    std::vector<std::string> failures;
    agt::ListFailures failed("adapter_clearPortLog", ports.size());
    for (const Json::Value &item : ports) {
        std::string id = agt::textOf(item);
        agt::checkIdentifier(site, IdRule::Either, id, {"Invalid WWN - %s", "Invalid MAC - %s"});
        // A failure is noted and the loop goes on, so one port that fails does not keep the later
        // ones from being cleared.
        int st = adapter_clearPortLog(id.c_str(), failures);
        if (st != 0)
            failed.add(st, id);
    }
    failed.log(site);
    // The count of failed calls decides and not the message list, so a failure that left no
    // message still throws.
    if (failed.count() != 0)
        throw errorWithList<ErrorClearPortLog>(failures);
    agt::log(site, Lvl::Trace, "adapter_clearPortLog Succeeded.");
    return agt::statusReply();
}

// The three methods built from the library's adapter summaries: the summary
// itself, every adapter's record and every port of one adapter.
//
// The library fills a record of ours; its counts are not trusted further
// than the record reaches (16 adapters of 4 ports each).
#include <cstring>
#include <stdexcept>
#include <string>
#include <strings.h>

#include "AdapterLibraryApi.hpp"
#include "DiscoveryMethods.hpp"
#include "JsonText.hpp"
#include "MethodFrame.hpp"
#include "common/AdapterSummary.h"
#include "common/RorOvedeError.h"

namespace {

// A text field of the record, up to its terminator or its end.
template <size_t N>
std::string field(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

// The summary, zero-filled before the call; the status is the library's.
int readSummary(_hbaGlobalInfo_s &info) {
    memset(&info, 0, sizeof info);
    return AdapterLibraryApi::hba_getGlobalInfo(&info);
}

uint32_t adapterCount(const _hbaGlobalInfo_s &info) {
    if (info.adapterCount <= static_cast<uint32_t>(GLOBAL_INFO_MAX_ADAPTERS))
        return info.adapterCount;
    LOG4CXX_WARN(MethodFrame::logger(), "The library reports " << info.adapterCount << " adapters; only "
                                                               << GLOBAL_INFO_MAX_ADAPTERS << " are read");
    return GLOBAL_INFO_MAX_ADAPTERS;
}

uint32_t portCount(const _adapterSummary_s &adapter) {
    if (adapter.portCount <= static_cast<uint32_t>(GLOBAL_INFO_MAX_PORTS))
        return adapter.portCount;
    LOG4CXX_WARN(MethodFrame::logger(), "The library reports " << adapter.portCount << " ports of adapter "
                                                               << field(adapter.adapterWwn) << "; only "
                                                               << GLOBAL_INFO_MAX_PORTS << " are read");
    return GLOBAL_INFO_MAX_PORTS;
}

// An empty text names no adapter: an adapter without a MAC has an empty MAC
// text, which an empty identifier must not match.
bool sameId(const std::string &id, const std::string &text) {
    return !text.empty() && strcasecmp(id.c_str(), text.c_str()) == 0;
}

} // namespace

namespace DiscoveryMethods {

// The parameters are not read; a failed summary reads as a host without
// adapters.
void getGlobalInfo(const Json::Value &, Json::Value &result) {
    _hbaGlobalInfo_s info;
    readSummary(info);
    result["osName"] = field(info.hostInfo.osName);
    result["osType"] = field(info.hostInfo.osType);
    result["hostName"] = field(info.hostInfo.hostName);
    uint32_t adapters = adapterCount(info);
    result["numOfAdapters"] = adapters;
    for (uint32_t i = 0; i < adapters; ++i) {
        const _adapterSummary_s &adapter = info.adapters[i];
        // Adapters with equal WWN texts share one member; the later wins
        // where they overlap.
        Json::Value &entry = result[field(adapter.adapterWwn)];
        entry["index"] = adapter.adapterId;
        uint32_t ports = portCount(adapter);
        entry["numOfPorts"] = ports;
        for (uint32_t j = 0; j < ports; ++j)
            entry["port" + std::to_string(j)] = field(adapter.portWwn[j]);
    }
}

void getAllHbasByHost(const Json::Value &, Json::Value &result) {
    _hbaGlobalInfo_s info;
    readSummary(info);
    // A count that reads as negative is no adapters at all.
    uint32_t adapters = static_cast<int32_t>(info.adapterCount) <= 0 ? 0 : adapterCount(info);
    for (uint32_t i = 0; i < adapters; ++i) {
        const _adapterSummary_s &adapter = info.adapters[i];
        // Adapters addressed by MAC, and pure Ethernet adapters, are asked
        // for by MAC; all others by WWN.
        bool byMac = adapter.isConverged || (!adapter.hasFc && !adapter.hasFcoe && adapter.hasEth);
        Json::Value request;
        if (byMac) {
            request["mac"] = field(adapter.adapterMac);
            result.append(AdapterLibraryApi::getHbaByMac(request));
        } else {
            request["wwn"] = field(adapter.adapterWwn);
            result.append(AdapterLibraryApi::getHbaByWwn(request));
        }
    }
}

void getAllPortsByHba(const Json::Value &params, Json::Value &result) {
    MethodFrame::checkCount(params, 1, "DiscoveryMethods::getAllPortsByHba");
    std::string id = jsonToText(MethodFrame::param(params, 0));
    _hbaGlobalInfo_s info;
    int status = readSummary(info);
    if (status != 0) {
        char text[128];
        snprintf(text, sizeof text, "Could not find Global Info. Ret=%d", status);
        throw std::runtime_error(text);
    }
    uint32_t adapters = adapterCount(info);
    const _adapterSummary_s *found = nullptr;
    for (uint32_t i = 0; i < adapters && !found; ++i)
        if (sameId(id, field(info.adapters[i].adapterMac)) || sameId(id, field(info.adapters[i].adapterWwn)))
            found = &info.adapters[i];
    if (!found)
        return;  // no such adapter: null, not an error
    uint32_t ports = portCount(*found);
    uint32_t failed = 0;
    for (uint32_t j = 0; j < ports; ++j) {
        // A port is named by its FC function, else its Ethernet MAC, else
        // its FCoE MAC; a port with none goes out as a null request.
        Json::Value request;
        if (found->portHasFc[j])
            request["wwn"] = field(found->portWwn[j]);
        else if (found->portHasEth[j])
            request["mac"] = field(found->portEthMac[j]);
        else if (found->portHasFcoe[j])
            request["mac"] = field(found->portFcoeMac[j]);
        try {
            result.append(AdapterLibraryApi::getPortByWwn(request));
        } catch (const RorOvedeError &) {
            ++failed;
        }
    }
    if (failed == ports)
        throw std::runtime_error("Unable to find any Port attributes");
}

} // namespace DiscoveryMethods

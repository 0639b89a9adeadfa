#include "ExportFuzzEntry.hpp"

#include <json/reader.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AgtLibCache.h"
#include "AgtLibInit.h"
#include "CnaExports.h"
#include "HbaExports.h"
#include "kvxl.h"
#include "kvxl_aen.h"
#include "kvxl_handle.h"
#include "platform/emu.hpp"

namespace exportfuzz {

void start() {
    plat::emu::reset();
    plat::emu::start();
    kvxl_drv_check_reset();
    agent_kvxl_init();
}

void stop() {
    kvxl_aen_exit();
    kvxl_libexit();
    clear_adapter_cache();
    plat::emu::reset();
}

void callOne(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const size_t eol = bytes.find('\n');
    const std::string name = bytes.substr(0, eol);
    const std::string body = eol == std::string::npos ? std::string() : bytes.substr(eol + 1);

    // Both export tables as one list of (name, function).
    size_t hbaCount = 0, cnaCount = 0;
    const agt::JsonExportEntry *hba = agt::jsonExports(&hbaCount);
    const agt::CnaExportEntry *cna = agt::cnaJsonExports(&cnaCount);
    std::vector<std::pair<const char *, Json::Value (*)(const Json::Value &)>> exports;
    for (size_t i = 0; i < hbaCount; ++i)
        exports.emplace_back(hba[i].name, hba[i].call);
    for (size_t i = 0; i < cnaCount; ++i)
        exports.emplace_back(cna[i].name, cna[i].call);
    Json::Value (*chosen)(const Json::Value &) = nullptr;
    size_t pick = 0;
    for (size_t i = 0; i < exports.size() && chosen == nullptr; ++i)
        if (name == exports[i].first)
            chosen = exports[i].second;
    for (unsigned char c : name)
        pick = pick * 31 + c;
    if (chosen == nullptr)
        chosen = exports[pick % exports.size()].second;

    Json::Value request;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(body.data(), body.data() + body.size(), &request, &errors))
        request = Json::Value(body);
    try {
        Json::Value reply = chosen(request);
        (void)reply;
    } catch (const RorOvedeError &) {
    } catch (const Json::Exception &) {
    }
}

} // namespace exportfuzz

// A stand-in for libdkvxl with all 102 exports of the agent's binding list.
// Every call is appended as one JSON line to $KVX_RECORDER_LOG:
//   {"export": name, "request": value (JSON exports), "args": {...} (C exports)}
// and answered from $KVX_RECORDER_SCRIPT, a JSON object keyed by export name
// (read at every call, so a test can change it while the agent runs):
//   {"reply": value}                 the JSON reply (default: {"export", "request"})
//   {"throw": {"code", "message"}}   an RorOvedeError with that code and text
//   {"throw": {"class", "message"}}  that class of the family (its own code; its
//                                    text unless "message" replaces it)
//   {"cases": [{"match": {...}, action...}, ...]}
//                                    the first case whose "match" members all
//                                    equal the request's applies, else the rest
//   {"info": {...}, "status": n}     hba_getGlobalInfo: the record it fills
//                                    (see fillSummary) and its result
//   {"fail": text}                   a std::runtime_error
//   {"throwInt": true}               an exception outside both families
//   {"status": n, "message": text}   result and message of the C exports
//   {"unknown": [ids]}               hba_flashUpgrade: adapters that are not found
//   {"delayMs": n}                   create_support_save_file: takes that long,
//                                    then records {"export": "...", "finished": true}
// Built three times: complete, and without the first or the last export
// (the build renames that one function out of the way).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unistd.h>

#include <json/json.h>
#include <minizip/zip.h>

#include "AdapterLibraryApi.hpp"
#include "common/AdapterSummary.h"
#include "common/RorOvedeError.h"

namespace {

std::mutex g_logMutex;
std::atomic<int> g_requestId{0};
std::atomic<int> g_supportSaves{0};

Json::Value script(const char *name) {
    const char *path = getenv("KVX_RECORDER_SCRIPT");
    if (!path)
        return Json::Value();
    std::ifstream in(path);
    Json::Value all;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!in || !Json::parseFromStream(builder, in, &all, &errors) || !all.isObject())
        return Json::Value();
    return all.get(name, Json::Value());
}

void record(const char *name, const Json::Value *request, const Json::Value &args) {
    const char *path = getenv("KVX_RECORDER_LOG");
    if (!path)
        return;
    Json::Value line(Json::objectValue);
    line["export"] = name;
    if (request)
        line["request"] = *request;
    if (!args.isNull())
        line["args"] = args;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::string text = Json::writeString(writer, line) + "\n";
    std::lock_guard<std::mutex> lock(g_logMutex);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
}

[[noreturn]] void throwError(const Json::Value &error) {
    // By class, so that callers that catch particular classes can be tested.
    const std::string cls = error.get("class", "").asString();
#define KVX_ROROVEDE_ERROR(name, code, text)                        \
    if (cls == #name) {                                             \
        name thrown;                                                \
        if (error.isMember("message"))                              \
            replaceMessage(thrown, error["message"].asString());    \
        throw thrown;                                               \
    }
#include "common/RorOvedeErrors.def"
#undef KVX_ROROVEDE_ERROR
    throw RorOvedeError(error.get("code", 0).asInt(), error.get("message", "").asString());
}

// The action for this request: the first matching case, else the action.
Json::Value forRequest(const Json::Value &action, const Json::Value &request) {
    for (const Json::Value &candidate : action["cases"]) {
        const Json::Value &match = candidate["match"];
        bool all = match.isObject();
        for (const std::string &key : match.getMemberNames())
            all = all && request.isObject() && request.isMember(key) && request[key] == match[key];
        if (all)
            return candidate;
    }
    return action;
}

void throwIfScripted(const Json::Value &action) {
    if (action.isMember("throw"))
        throwError(action["throw"]);
    if (action.isMember("fail"))
        throw std::runtime_error(action["fail"].asString());
    if (action.get("throwInt", false).asBool())
        throw 42;
}

Json::Value answer(const char *name, const Json::Value &request) {
    record(name, &request, Json::Value());
    Json::Value action = forRequest(script(name), request);
    throwIfScripted(action);
    if (action.isMember("reply"))
        return action["reply"];
    Json::Value reply(Json::objectValue);
    reply["export"] = name;
    reply["request"] = request;
    return reply;
}

int scriptedStatus(const char *name, char *message, unsigned int size) {
    Json::Value action = script(name);
    if (message && size > 0 && action.isMember("message"))
        snprintf(message, size, "%s", action["message"].asCString());
    return action.get("status", 0).asInt();
}

template <size_t N>
void copyText(char (&field)[N], const Json::Value &text) {
    snprintf(field, N, "%s", text.asString().c_str());
}

// The summary as a test describes it:
//   {"osName", "osType", "hostName", "adapterCount" (default: the number of
//    adapters; may claim more than the record holds),
//    "adapters": [{"id", "wwn", "mac", "portCount" (default: the number of
//    ports), "converged", "fcoe", "fc", "eth", "mezzanine",
//    "ports": [{"fc", "fcoe", "eth", "wwn", "ethMac", "fcoeMac"}]}]}
// At most 16 adapters of 4 ports are written: the record has no room for more.
void fillSummary(const Json::Value &script, _hbaGlobalInfo_s &info) {
    if (!script.isObject())
        return;
    copyText(info.hostInfo.osName, script["osName"]);
    copyText(info.hostInfo.osType, script["osType"]);
    copyText(info.hostInfo.hostName, script["hostName"]);
    const Json::Value &adapters = script["adapters"];
    info.adapterCount = script.get("adapterCount", adapters.size()).asUInt();
    for (Json::ArrayIndex i = 0; i < adapters.size() && i < GLOBAL_INFO_MAX_ADAPTERS; ++i) {
        const Json::Value &a = adapters[i];
        _adapterSummary_s &out = info.adapters[i];
        const Json::Value &ports = a["ports"];
        out.adapterId = a.get("id", i).asUInt();
        copyText(out.adapterWwn, a["wwn"]);
        copyText(out.adapterMac, a["mac"]);
        out.portCount = a.get("portCount", ports.size()).asUInt();
        out.isConverged = a["converged"].asBool();
        out.hasFcoe = a["fcoe"].asBool();
        out.hasFc = a["fc"].asBool();
        out.hasEth = a["eth"].asBool();
        out.isMezzanine = a["mezzanine"].asBool();
        for (Json::ArrayIndex j = 0; j < ports.size() && j < GLOBAL_INFO_MAX_PORTS; ++j) {
            const Json::Value &p = ports[j];
            out.portHasFc[j] = p["fc"].asBool();
            out.portHasFcoe[j] = p["fcoe"].asBool();
            out.portHasEth[j] = p["eth"].asBool();
            copyText(out.portWwn[j], p["wwn"]);
            copyText(out.portEthMac[j], p["ethMac"]);
            copyText(out.portFcoeMac[j], p["fcoeMac"]);
        }
    }
}

// A small real archive, written beside the target and renamed over it.
int writeArchive(const char *path) {
    std::string temp = std::string(path) + ".tmp";
    zipFile zip = zipOpen(temp.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return -5;
    std::string text = "support save " + std::to_string(++g_supportSaves) + "\n";
    zip_fileinfo info{};
    bool ok = zipOpenNewFileInZip(zip, "recorder/supportsave.txt", &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK &&
              zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size())) == ZIP_OK &&
              zipCloseFileInZip(zip) == ZIP_OK;
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    if (!ok || rename(temp.c_str(), path) != 0) {
        unlink(temp.c_str());
        return -5;
    }
    return 0;
}

// A call that takes a while, so a test can stop the agent under it.
void finishSlowly(const char *name) {
    int delay = script(name).get("delayMs", 0).asInt();
    if (delay <= 0)
        return;
    usleep(static_cast<useconds_t>(delay) * 1000);
    Json::Value args(Json::objectValue);
    args["finished"] = true;
    record(name, nullptr, args);
}

} // namespace

#define RECORDER_JsonFunction(name) \
    extern "C" Json::Value name(const Json::Value &request) { return answer(#name, request); }
#define RECORDER_JsonGetter(name) \
    extern "C" Json::Value name() { return answer(#name, Json::Value()); }
#define RECORDER_JsonProcedure(name) \
    extern "C" void name(const Json::Value &request) { answer(#name, request); }
#define RECORDER_CounterFunction(name)          \
    extern "C" int name() {                     \
        record(#name, nullptr, Json::Value());  \
        return ++g_requestId;                   \
    }
#define RECORDER_LifeCycleFunction(name)                                      \
    extern "C" int name() {                                                   \
        record(#name, nullptr, Json::Value());                                \
        if (strcmp(#name, "init_hba_lib") == 0) {                             \
            printf("\nAgent INIT is success\n");                              \
            fflush(stdout);                                                   \
        }                                                                     \
        return 0;                                                             \
    }
#define RECORDER_VersionFunction(name) \
    extern "C" const char *name() { return "3.0.0.0  "; }
#define RECORDER_GlobalInfoFunction(name)                    \
    extern "C" int name(_hbaGlobalInfo_s *info) {            \
        record(#name, nullptr, Json::Value());               \
        fillSummary(script(#name)["info"], *info);           \
        return scriptedStatus(#name, nullptr, 0);            \
    }
#define RECORDER_FlashUpgradeFunction(name)                                                        \
    extern "C" int name(char *adapterId, char *path, unsigned int length, int mode, char *message, \
                        unsigned int size) {                                                       \
        Json::Value args(Json::objectValue);                                                       \
        args["adapterId"] = adapterId;                                                             \
        args["path"] = path;                                                                       \
        args["length"] = length;                                                                   \
        args["mode"] = mode;                                                                       \
        args["messageSize"] = size;                                                                \
        record(#name, nullptr, args);                                                              \
        Json::Value action = script(#name);                                                        \
        for (const Json::Value &unknown : action["unknown"])                                       \
            if (unknown.asString() == adapterId) {                                                 \
                snprintf(message, size, "Unable to find the Adapter %s", adapterId);               \
                return -3;                                                                         \
            }                                                                                      \
        snprintf(message, size, "%s ; %s ", adapterId, "Success");                                 \
        return 0;                                                                                  \
    }
#define RECORDER_UpdateDriverFunction(name)                                  \
    extern "C" int name(char *path, char *message, unsigned int size) {     \
        Json::Value args(Json::objectValue);                                 \
        args["path"] = path;                                                 \
        args["messageSize"] = size;                                          \
        record(#name, nullptr, args);                                        \
        return scriptedStatus(#name, message, size);                         \
    }
#define RECORDER_SupportSaveFunction(name)                        \
    extern "C" int name(const char *archivePath) {                \
        Json::Value args(Json::objectValue);                      \
        args["path"] = archivePath;                               \
        record(#name, nullptr, args);                             \
        int status = scriptedStatus(#name, nullptr, 0);           \
        if (status == 0)                                          \
            status = writeArchive(archivePath);                   \
        finishSlowly(#name);                                      \
        return status;                                            \
    }

// The agent binds by plain name, so the JSON functions have C linkage even
// though they take and return C++ values (both sides are C++ built against
// the same JSON library); clang warns about exactly that.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
#define KVX_LIBRARY_EXPORT(name, type) RECORDER_##type(name)
#include "AdapterLibraryExports.def"
#undef KVX_LIBRARY_EXPORT

// The stand-in defines each export with the agent's entry type, which the
// agent's own build checks against the real library's declarations.
#define KVX_LIBRARY_EXPORT(name, type)                                                                          \
    static_assert(std::is_same<AdapterLibraryApi::type, decltype(&name)>::value, "the stand-in's " #name " differs");
#include "AdapterLibraryExports.def"
#undef KVX_LIBRARY_EXPORT

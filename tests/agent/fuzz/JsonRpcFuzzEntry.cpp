#include "JsonRpcFuzzEntry.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

#include "AdapterLibraryApi.hpp"
#include "JsonRpcManager.hpp"

namespace {

// Methods that carry their parameters into the library and back, so that
// replies and errors crossing the boundary are exercised as well.
void callGetHost(const Json::Value &params, Json::Value &result) { result = AdapterLibraryApi::getHost(params); }
void callGetEvents(const Json::Value &params, Json::Value &result) {
    result = AdapterLibraryApi::getEvents(params[0]);
}
void callPostDiagnostics(const Json::Value &params, Json::Value &) { AdapterLibraryApi::postDiagnostics(params); }

const JsonRpcMethod kFuzzMethods[] = {
    {"discovery.getHost", callGetHost},
    {"event.getEventLog", callGetEvents},
    {"diagnostics.post", callPostDiagnostics},
};

void setUp() {
    // The recording library beside this program unless another is named.
    if (!getenv("KVX_ADAPTER_LIBRARY")) {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = '\0';
            std::string folder(self);
            folder.resize(folder.rfind('/'));
            setenv("KVX_ADAPTER_LIBRARY", (folder + "/libdkvxl_recorder.so").c_str(), 1);
        }
    }
    std::string error;
    if (!loadAdapterLibrary(error))
        abort();
    JsonRpcManager::registerMethods(kFuzzMethods, sizeof kFuzzMethods / sizeof kFuzzMethods[0]);
}

} // namespace

int jsonRpcFuzzOne(const uint8_t *data, size_t size) {
    static std::once_flag once;
    std::call_once(once, setUp);
    JsonRpcReply reply;
    JsonRpcManager::getInstance().process(std::string(reinterpret_cast<const char *>(data), size), reply);
    if (reply.status != 200 && reply.status != 500)
        abort();
    return 0;
}

#include "JsonRpcFuzzEntry.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

#include "AdapterLibraryApi.hpp"
#include "JsonRpcManager.hpp"

namespace {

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
    // The console's methods are all registered: the inputs reach their
    // parameter readers and, through them, the library and back.
    JsonRpcManager::getInstance();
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

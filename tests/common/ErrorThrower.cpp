// Throws errors from inside a separately linked module, as libdkvxl does.
#include <string>
#include <vector>

#include "common/RorOvedeError.h"

// Each function throws one error of the family, and C linkage with default visibility lets dlsym
// find it by its plain name.
#define THROWER_EXPORT extern "C" __attribute__((visibility("default")))

THROWER_EXPORT void throwBadWwn() { throw ErrorBadWwn(); }

THROWER_EXPORT void throwPortSetWithList() {
    std::vector<std::string> failed = {"10:00:00:05:1E:00:00:01", "10:00:00:05:1E:00:00:02"};
    // The WWNs join the message in brackets, comma-separated, in this order.
    throw errorWithList<ErrorPortSet>(failed);
}

THROWER_EXPORT void throwTooManyTests() { throw errorTooManyTests("10:00:00:05:1E:00:00:03"); }

THROWER_EXPORT void throwRestoreReplaced() {
    // This text becomes the whole message, with code 2414.
    throw errorWithMessage<ErrorRestoreForVlanAndTeam>("No saved configuration");
}

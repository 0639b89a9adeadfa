// What every export of the list does with a request that is not an object,
// or an empty one.
#include <set>
#include <string>

#include "ExportCall.hpp"
#include "ExportHost.hpp"
#include "HbaExports.h"

namespace {

using libtest::callExport;
using libtest::ExportHost;

// Exports that do not read their request.
const std::set<std::string> kRequestIgnored = {"getHost"};

// The check must come before any key is read, since each kind of non-object has to end in the same
// code and text. "[{}]" shows that an object inside an array does not count.
TEST_F(ExportHost, EveryExportRefusesARequestThatIsNotAnObject) {
    size_t count = 0;
    const agt::JsonExportEntry *exports = agt::jsonExports(&count);
    for (size_t i = 0; i < count; ++i) {
        if (kRequestIgnored.count(exports[i].name))
            continue;
        for (const char *request : {"[]", "[{}]", "7", "\"10:00:00:0C:7E:A1:04:70\"", "true"}) {
            libtest::Outcome out = callExport(exports[i].call, request);
            EXPECT_EQ(55, out.code) << exports[i].name << " " << request << " " << out.message;
            EXPECT_EQ("Not a JSON Object format.", out.message) << exports[i].name;
        }
    }
}

// Both texts count as an empty request. A reply or a family error is acceptable, but a conversion
// error is not, because absent keys have to read as defaults.
TEST_F(ExportHost, EveryExportAnswersAnEmptyRequestWithReplyOrFamilyError) {
    size_t count = 0;
    const agt::JsonExportEntry *exports = agt::jsonExports(&count);
    for (size_t i = 0; i < count; ++i) {
        for (const char *request : {"{}", "null"}) {
            libtest::Outcome out = callExport(exports[i].call, request);
            EXPECT_FALSE(out.jsonError) << exports[i].name << " " << out.message;
            if (out.code != 0) {
                // A code without an entry in the error table would leave callers with no fixed
                // text for it.
                EXPECT_NE(nullptr, findRorOvedeError(out.code)) << exports[i].name << " " << out.code;
            }
        }
    }
}

} // namespace

// What every converged-adapter export does with a request of the wrong
// shape, or an empty one.
#include <gtest/gtest.h>

#include "CnaExports.h"
#include "CnaHost.hpp"
#include "common/RorOvedeError.h"

namespace {

using namespace cnatest;
using libtest::callExport;

using CnaExportList = CnaHost;

TEST_F(CnaExportList, ARequestOfTheWrongShapeIsRefusedWith55) {
    size_t count = 0;
    const agt::CnaExportEntry *exports = agt::cnaJsonExports(&count);
    // A change in the table's size shows up here first; the loop itself takes its length from the
    // table.
    ASSERT_EQ(27u, count);
    // Exports marked Unread are skipped, since they do not refuse a request for its shape.
    for (size_t i = 0; i < count; ++i) {
        if (exports[i].shape == agt::RequestShape::Unread)
            continue;
        // A number, a string, a boolean, and the opposite container: an array for an export that
        // wants an object, an object for the others.
        const char *wrong[] = {"7", "\"00:0C:7E:B4:62:21\"", "true",
                               exports[i].shape == agt::RequestShape::Object ? "[{}]" : "{}"};
        for (const char *request : wrong) {
            const libtest::Outcome out = callExport(exports[i].call, request);
            EXPECT_EQ(55, out.code) << exports[i].name << " " << request << " " << out.message;
        }
    }
}

TEST_F(CnaExportList, AnEmptyRequestGetsAReplyOrAFamilyError) {
    size_t count = 0;
    const agt::CnaExportEntry *exports = agt::cnaJsonExports(&count);
    for (size_t i = 0; i < count; ++i) {
        for (const char *request : {"{}", "[]", "null"}) {
            // The mismatched container belongs to the test above; null goes to each export.
            if (std::string(request) == "{}" && exports[i].shape == agt::RequestShape::Array)
                continue;
            if (std::string(request) == "[]" && exports[i].shape == agt::RequestShape::Object)
                continue;
            const libtest::Outcome out = callExport(exports[i].call, request);
            // The JSON library's own error must not escape, even where the export refuses the
            // request.
            EXPECT_FALSE(out.jsonError) << exports[i].name << " " << out.message;
            if (out.code != 0) {
                // A refusal must carry a code that the error table knows.
                EXPECT_NE(nullptr, findRorOvedeError(out.code)) << exports[i].name << " " << out.code;
            }
        }
    }
}

} // namespace

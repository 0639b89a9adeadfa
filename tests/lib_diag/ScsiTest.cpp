// READ CAPACITY through the library's SCSI helpers: the sense data of the
// second command of a large LUN reaches the caller.
#include <gtest/gtest.h>

#include <cstring>

#include "AgtLibCommon.h"
#include "AgtLibTarget.h"
#include "EmuHost.hpp"
#include "PortHost.hpp"
#include "kvxl.h"

namespace {

using namespace porttest;
using ReadCapacity = PortHost;

uint64_t wwnOf(const char *text) {
    uint64_t v = 0;
    stringToWwn(text, reinterpret_cast<uint8_t *>(&v));
    return v;
}

// LUN 1 of the target lies beyond what READ CAPACITY(10) can count, so the
// 16-byte form follows a GOOD first command.
TEST_F(ReadCapacity, SixteenByteFormThatFailsBringsItsSenseData) {
    kvxtest::armFault("scsi-check-condition", 0x9E, 0x052400); // ILLEGAL REQUEST, INVALID FIELD IN CDB
    kvxl_s *h = get_kvxl_handler_by_pwwn(kFcPort);
    readCapacityPage page;
    uint32_t len = sizeof page;
    uint8_t scsi = 0, sense[18];
    memset(sense, 0xEE, sizeof sense);
    uint32_t senseLen = sizeof sense;
    EXPECT_EQ(9, hba_SendReadCapacity(h, wwnOf(kFcPort), wwnOf(kTarget), 0, uint64_t{1} << 8, &page, &len, &scsi,
                                      sense, &senseLen));
    EXPECT_EQ(2, scsi) << "CHECK CONDITION";
    EXPECT_EQ(18u, senseLen);
    EXPECT_EQ(0x70, sense[0]);
    EXPECT_EQ(0x05, sense[2] & 0x0F);
    EXPECT_EQ(0x24, sense[12]);
}

} // namespace

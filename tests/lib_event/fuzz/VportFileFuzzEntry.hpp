// One input of the record-file fuzzer: the bytes become "conf/nxm_vport.dat"
// in the current folder (which must hold "conf/"), are read, one record is
// updated and the file is read again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vportfuzz {
void runOne(const uint8_t *data, size_t size);
}

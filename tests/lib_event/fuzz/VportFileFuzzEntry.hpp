// One input of the record-file fuzzer: the bytes become "conf/nxm_vport.dat"
// in the current folder (which must hold "conf/"), are read, one record is
// updated and the file is read again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vportfuzz {
void runOne(const uint8_t *data, size_t size);
}

namespace vportfuzz {
// For the libFuzzer program: moves into the run's scratch folder (below the
// state root it is given) with "conf/" (the record file's path is relative),
// after turning the folder and file arguments (corpus folders,
// -artifact_prefix= and the like) into absolute paths, since libFuzzer reads
// and writes them after this. The folder is removed when the program exits.
void enterScratchFolder(int *argc, char ***argv);
}

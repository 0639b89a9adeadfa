// Makes the reads of one file fail for the life of the object, in this
// process and in the programs it starts: builds made with KVX_READ_FAULTS
// compile the shared whole-file reader with a switch that honours
// KVX_READ_FAULT (common/FileIo.cpp); tests that use it are compiled only
// there (#ifdef KVX_READ_FAULTS). A failed read must fail the operation and
// leave the file as it was, never count as a missing or shorter file.
#pragma once

#include <string>

namespace kvxtest {

class ReadFault {
public:
    // The open of a path ending in `ending` fails with `error` (after < 0),
    // or every read once `after` bytes of it have been read; error 0: the
    // file ends there instead, shorter than it was when opened.
    ReadFault(const std::string &ending, int error, long after = -1);
    ~ReadFault();
    ReadFault(const ReadFault &) = delete;
    ReadFault &operator=(const ReadFault &) = delete;

    // The value the variable takes, for a program's environment.
    static std::string setting(const std::string &ending, int error, long after = -1);
};

// How a case makes the read fail: the open or a read part-way through.
struct ReadFaultCase {
    const char *name;
    int error;
    long after;
};

// The faults every place is tried with: descriptors exhausted and access
// refused at the open, an I/O error after the first bytes.
extern const ReadFaultCase kReadFaults[3];

} // namespace kvxtest

// Helpers of the virtual-port tests: WWN texts as they compare them (upper
// case, whatever case a store or the library wrote), and the records of a
// walk of the record file.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "AgtLibCommon.h"
#include "AgtLibVport.h"

namespace vporttest {

inline std::string upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

inline std::string wwnOf(const uint8_t *bytes) {
    char t[WWN_TEXT_SIZE];
    wwnToString(bytes, t, sizeof t);
    return upper(t);
}

// The records the last walk with `collect` handed over.
inline std::vector<vPortInfo_t> &walked() {
    static std::vector<vPortInfo_t> v;
    return v;
}

inline int collect(vPortInfo_t *r) {
    walked().push_back(*r);
    return 0;
}

} // namespace vporttest

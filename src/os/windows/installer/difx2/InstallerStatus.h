// The HRESULT statuses the installer reports, and the conversions of the
// platform's error numbers into them. Every operation of the installer
// returns one of these; the process exit code is one of them too.
#pragma once

#include <cstdint>

namespace kvxinst {

using HRESULT = uint32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_RESTART_NEEDED = 0x80070BC2;    // success, but the system must restart
constexpr HRESULT E_NO_SUCH_DEVINST = 0x800F020B;   // no device of the package present
constexpr HRESULT E_NO_BETTER_DRIVER = 0x800F0211;  // every device already has a better driver
constexpr HRESULT E_NOT_IN_STORE = 0x800F0302;      // package not installed
constexpr HRESULT E_FILES_MISSING = 0x80070654;     // package files missing
constexpr HRESULT E_OUT_OF_MEMORY = 0x80070008;     // exception during the run
constexpr HRESULT E_UNKNOWN_OPERATION = 0x800710DD;
constexpr HRESULT E_INVALID_PARAMETER = 0x80070057;
constexpr HRESULT E_FILE_NOT_FOUND = 0x80070002;
constexpr HRESULT E_FILE_CORRUPT = 0x80070570;
constexpr HRESULT E_READ_FAULT = 0x8007001E;        // a file there that cannot be read
constexpr HRESULT E_BAD_ENVIRONMENT = 0x8007000A;   // prerequisites not met; 32-bit x86
constexpr HRESULT E_NOT_SUPPORTED = 0x80070032;
constexpr HRESULT E_IA64 = 0xE0000235;
constexpr HRESULT E_OLD_WIN_VERSION = 0x8007047E;
constexpr HRESULT E_NETCFG_LOCKED = 0x8004A024;     // another program holds the write lock
constexpr HRESULT E_NETCFG_NEEDS_REBOOT = 0x8004A025;

inline bool failed(HRESULT hr) { return static_cast<int32_t>(hr) < 0; }

// A failure that is one: not the two negative statuses that only say
// "restart needed" or "no device of this package here".
inline bool realFailure(HRESULT hr) { return failed(hr) && hr != E_RESTART_NEEDED && hr != E_NO_SUCH_DEVINST; }
inline uint32_t facility(HRESULT hr) { return (hr >> 16) & 0x1FFF; }

// HRESULT_FROM_WIN32: the low 16 bits under facility 7 with the failure bit;
// 0 and the values that already read as negative stay as they are.
inline HRESULT fromWin32(uint32_t code) {
    return static_cast<int32_t>(code) <= 0 ? code : ((code & 0xFFFF) | 0x80070000u);
}

// HRESULT_FROM_SETUPAPI: the device installer's own codes (0xE0000000 and
// above) go to facility 15, everything else as fromWin32.
inline HRESULT fromSetupApi(uint32_t code) {
    if (code >= 0xE0000000u)
        return (code & 0xFFFF) | 0x800F0000u;
    return fromWin32(code);
}

} // namespace kvxinst

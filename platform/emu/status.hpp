// The kvx status codes the emulated drivers answer with, each named once.
// A handler returns one of these; the dispatcher writes it at payload 0.
#pragma once

#include <cstdint>

namespace plat::emu {

constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusFailed = 1;
constexpr uint32_t kStatusInvalid = 2;               // "Invalid params ..."
constexpr uint32_t kStatusVfNotFound = 11;
constexpr uint32_t kStatusLportNotFound = 18;
constexpr uint32_t kStatusRportNotFound = 19;
constexpr uint32_t kStatusVportExists = 21;
constexpr uint32_t kStatusInvalidSpeed = 23;
constexpr uint32_t kStatusInvalidFrameSize = 24;
constexpr uint32_t kStatusNotSupported = 26;         // "Command/API not supported"
constexpr uint32_t kStatusVportNotFound = 30;
constexpr uint32_t kStatusPortOffline = 34;
constexpr uint32_t kStatusSameAsBase = 46;
constexpr uint32_t kStatusBadHeader = 48;
constexpr uint32_t kStatusNoItn = 52;
constexpr uint32_t kStatusChecksum = 53;
constexpr uint32_t kStatusIocAlreadyEnabled = 59;
constexpr uint32_t kStatusTrlAlreadyOn = 80, kStatusTrlAlreadyOff = 81;
constexpr uint32_t kStatusIocAlreadyDisabled = 82;
constexpr uint32_t kStatusQosEnabled = 88;
constexpr uint32_t kStatusNoSfp = 89;
constexpr uint32_t kStatusQosAlreadyOn = 92, kStatusQosAlreadyOff = 93;
constexpr uint32_t kStatusPortLogAlreadyOn = 103, kStatusPortLogAlreadyOff = 104;
constexpr uint32_t kStatusNotTeamMember = 123;
constexpr uint32_t kStatusVlanNotFound = 151;
constexpr uint32_t kStatusTeamNotFound = 152;
constexpr uint32_t kStatusTrunkAlreadyEnabled = 164, kStatusTrunkDisabled = 165;
constexpr uint32_t kStatusRateLimitOnAdapter = 166;
constexpr uint32_t kStatusTopologyOnCna = 171;
constexpr uint32_t kStatusInstanceUnavailable = 176; // "Port instance is unavailable or disabled"
constexpr uint32_t kStatusEntryExists = 193, kStatusEntryMissing = 194;
constexpr uint32_t kStatusSameState = 195;
constexpr uint32_t kStatusInvalidPciFunction = 208;
constexpr uint32_t kStatusHbaModeOnly = 219;

} // namespace plat::emu

// The result texts of the FC echo, ping and trace route tests, from the
// status of the fabric request and its reply (rsp: the reply buffer, len:
// the bytes the reply holds). Kept apart so that byte fixtures can show each
// case.
#pragma once

#include <cstdint>
#include <string>

#include "kvxl_types.h"

std::string fcEchoText(kvx_status st, const uint8_t *rsp /* 128 bytes */);
std::string fcPingText(kvx_status st, const uint8_t *rsp, uint32_t len);
// At most 1023 characters; path entries are read only as far as they lie
// whole within len bytes.
std::string fcTraceRouteText(kvx_status st, const uint8_t *rsp, uint32_t len);

// The one truth test for request values that the agent's console methods and
// the library's exports share, so that both sides of the call read a flag
// the same way.
#pragma once

#include <json/value.h>

#include "common/CommonApi.h"

// Boolean: null false, a boolean as it stands, a number when not zero, text
// when not empty (so "false" is true), an array or object when not empty.
KVX_COMMON_PRIVATE bool jsonFlag(const Json::Value &value);

// The bracketed list form the exports use to report failed items.
#pragma once

#include <string>
#include <vector>

#include "common/CommonApi.h"

// "[" + the items joined by "," + "]"; "[]" for no items.
KVX_COMMON_API std::string formatStringList(const std::vector<std::string> &items);

// The same text; afterwards `items` is empty and its storage released, since
// the callers collect a list per request and are done with it once reported.
KVX_COMMON_API std::string joinStringList(std::vector<std::string> &items);

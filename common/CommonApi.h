// Visibility of the shared lock and error classes.
//
// nxmagent and libdkvxl each link their own copy of common/, and the agent
// catches objects thrown inside the library by type. That match is made on
// the type information of the two copies, so it must stay visible even when
// a module builds the rest of its code with hidden visibility.
#pragma once

#define KVX_COMMON_API __attribute__((visibility("default")))

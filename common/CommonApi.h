// Visibility of what common/ gives both modules.
//
// nxmagent and libdkvxl each link their own copy of common/, and the agent
// catches objects thrown inside the library by type. That match is made on
// the type information of the two copies, so it must stay visible even when
// a module builds the rest of its code with hidden visibility.
#pragma once

#define KVX_COMMON_API __attribute__((visibility("default")))

// Plain helpers each module keeps to itself: hidden, so that libdkvxl's copy
// stays out of its dynamic symbol table.
#define KVX_COMMON_PRIVATE __attribute__((visibility("hidden")))

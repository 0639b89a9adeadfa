/* Debugger output (OutputDebugString): appended to <root>/debug.log. */
#ifndef PLATFORM_DEBUG_H
#define PLATFORM_DEBUG_H

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

PLAT_API void plat_debug_output(const char *text);
/* The attribute lets GCC and Clang check the arguments, from the second on, against the format
   string. */
PLAT_API void plat_debug_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif

/*
 * Time scale: every pause the system specifies goes through these functions,
 * scaled by $KVX_TIME_SCALE (a positive decimal factor, default 1), so tests
 * can run a 20000 ms wait in 200 ms without changing the code under test.
 */
#ifndef PLATFORM_TIME_H
#define PLATFORM_TIME_H

#include "platform/types.h"

/* Wait for ever (same definition as in mutex.h). */
#ifndef PLAT_INFINITE
#define PLAT_INFINITE 0xFFFFFFFFu
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The factor in force (read once from the environment; plat_root_reset and
 * plat_time_set_scale change it). A missing, unparsable, zero or negative
 * KVX_TIME_SCALE means 1. */
PLAT_API double plat_time_scale(void);
PLAT_API void plat_time_set_scale(double factor);

/* A specified pause of ms milliseconds, scaled. */
PLAT_API void plat_sleep_ms(uint32_t ms);

/* ms scaled (rounded up, at least 1 when ms > 0); PLAT_INFINITE stays. For
 * timed waits on condition variables and the like. */
PLAT_API uint64_t plat_scaled_ms(uint32_t ms);

/* Milliseconds since an unspecified start, monotonic (GetTickCount64). */
PLAT_API uint64_t plat_tick_ms(void);

#ifdef __cplusplus
}
#endif

#endif

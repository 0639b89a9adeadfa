/*
 * GUIDs and their text form, as COM converts them: "{XXXXXXXX-XXXX-XXXX-
 * XXXX-XXXXXXXXXXXX}" (38 characters, braces, upper-case hex on output,
 * either case on input), and new random GUIDs (CoCreateGuid).
 */
#ifndef PLATFORM_GUID_H
#define PLATFORM_GUID_H

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 16-byte form: data1..data3 little-endian in memory, data4 as bytes. */
typedef struct plat_guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} plat_guid;

#define PLAT_GUID_TEXT_LEN 38 /* without the terminator */

/* Text to GUID (CLSIDFromString on a braced text). 0, or
 * PLAT_ERROR_INVALID_DATA when the text is not exactly one braced GUID. */
PLAT_API uint32_t plat_guid_from_text(const char *text, plat_guid *out);

/* GUID to braced upper-case text (StringFromGUID2): the characters written
 * with the terminator (39), or 0 when size is below 39. */
PLAT_API uint32_t plat_guid_to_text(const plat_guid *g, char *out, size_t size);

/* A new random (version 4) GUID. 0, or an error number. */
PLAT_API uint32_t plat_guid_create(plat_guid *out);

PLAT_API int plat_guid_equal(const plat_guid *a, const plat_guid *b);

#ifdef __cplusplus
}
#endif

#endif

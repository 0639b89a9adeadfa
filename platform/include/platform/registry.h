/*
 * Registry stand-in. Hives are JSON documents under <root>/registry/, written
 * atomically (temporary file and rename) under an flock, so that two
 * processes sharing a root lose no update. Key names are case-insensitive and
 * case-preserving; enumeration order is stable (case-insensitive sort).
 * Functions return an error number (0 on success), as the Win32 registry does.
 */
#ifndef PLATFORM_REGISTRY_H
#define PLATFORM_REGISTRY_H

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct plat_hkey_s *plat_hkey;

/* Predefined roots. */
#define PLAT_HKEY_LOCAL_MACHINE ((plat_hkey)(uintptr_t)0x80000002u)
#define PLAT_HKEY_CURRENT_USER ((plat_hkey)(uintptr_t)0x80000001u)

/* Value types. */
enum {
    PLAT_REG_NONE = 0,
    PLAT_REG_SZ = 1,
    PLAT_REG_EXPAND_SZ = 2,
    PLAT_REG_BINARY = 3,
    PLAT_REG_DWORD = 4,
    PLAT_REG_MULTI_SZ = 7,
    PLAT_REG_QWORD = 11
};

/* Access rights: read and write are checked against how the key was opened. */
enum {
    PLAT_KEY_READ = 0x20019,
    PLAT_KEY_WRITE = 0x20006,
    PLAT_KEY_ALL_ACCESS = 0xF003F
};

/* Dispositions of plat_reg_create_key. */
enum { PLAT_REG_CREATED_NEW_KEY = 1, PLAT_REG_OPENED_EXISTING_KEY = 2 };

/* Names: key path components are separated by '\' (empty components are
 * skipped); a single name is at most 255 characters, a value name at most
 * 16383; names are UTF-8. Longer or malformed names give
 * PLAT_ERROR_INVALID_PARAMETER. subkey NULL or "" in open gives a new handle
 * to the parent key. A missing key gives PLAT_ERROR_FILE_NOT_FOUND; any use of
 * a handle whose key has been deleted meanwhile gives PLAT_ERROR_KEY_DELETED.
 * Reads need the query/enumerate rights and writes the set-value/create-subkey
 * rights of the access the key was opened with (PLAT_ERROR_ACCESS_DENIED). */
PLAT_API uint32_t plat_reg_open_key(plat_hkey parent, const char *subkey, uint32_t access, plat_hkey *out);
PLAT_API uint32_t plat_reg_create_key(plat_hkey parent, const char *subkey, uint32_t access, plat_hkey *out,
                                      uint32_t *disposition);
PLAT_API uint32_t plat_reg_close_key(plat_hkey key);

/* Subkey names by index. *nameLen: in, the buffer size in characters with
 * the terminator; out, the name's length without it. A short buffer gives
 * PLAT_ERROR_MORE_DATA and leaves *nameLen as it was (size the buffer from
 * plat_reg_query_info_key); an index past the end PLAT_ERROR_NO_MORE_ITEMS. */
PLAT_API uint32_t plat_reg_enum_key(plat_hkey key, uint32_t index, char *name, uint32_t *nameLen);

/* Values by index, same conventions; data may be NULL to learn the size. */
PLAT_API uint32_t plat_reg_enum_value(plat_hkey key, uint32_t index, char *name, uint32_t *nameLen,
                                      uint32_t *type, void *data, uint32_t *dataLen);

/* Reads a value. name NULL or "" is the default value. data NULL: *dataLen
 * receives the size and the result is 0. A buffer that is too small gives
 * PLAT_ERROR_MORE_DATA with the needed size in *dataLen. String values are
 * stored with their terminator (REG_MULTI_SZ with the final empty string). */
PLAT_API uint32_t plat_reg_query_value(plat_hkey key, const char *name, uint32_t *type, void *data,
                                       uint32_t *dataLen);

PLAT_API uint32_t plat_reg_set_value(plat_hkey key, const char *name, uint32_t type, const void *data,
                                     uint32_t dataLen);
PLAT_API uint32_t plat_reg_delete_value(plat_hkey key, const char *name);

/* One value of plat_reg_set_values. */
typedef struct plat_reg_value_s {
    const char *name;
    uint32_t type;
    const void *data;
    uint32_t size;
} plat_reg_value;

/* Flags of plat_reg_set_values. */
enum { PLAT_REG_KEEP_EXISTING = 1 };

/* Writes count values of one key in one update of its hive: when it returns
 * 0 all of them are stored, otherwise none. In array order, so of two entries
 * with one name the later wins. PLAT_REG_KEEP_EXISTING leaves a value that
 * already exists as it is (and the first of two entries wins); the check is
 * made under the hive's lock, so a value another process writes meanwhile is
 * never overwritten. Not a Win32 call: each hive update rewrites and syncs the
 * whole hive document, so writing hundreds of start-up defaults one by one
 * would take that many syncs. */
PLAT_API uint32_t plat_reg_set_values(plat_hkey key, const plat_reg_value *values, uint32_t count,
                                      uint32_t flags);

/* Deletes a key that has no subkeys (PLAT_ERROR_ACCESS_DENIED otherwise, and
 * for a hive's root). The parent handle needs a write or delete right. */
PLAT_API uint32_t plat_reg_delete_key(plat_hkey parent, const char *subkey);
/* Deletes a key with everything below it. subkey NULL or "": deletes the
 * values and subkeys of the key itself, which stays. */
PLAT_API uint32_t plat_reg_delete_tree(plat_hkey parent, const char *subkey);

/* Counts and maximum lengths (characters, bytes) of subkeys and values. */
PLAT_API uint32_t plat_reg_query_info_key(plat_hkey key, uint32_t *subkeys, uint32_t *maxSubkeyLen,
                                          uint32_t *values, uint32_t *maxValueNameLen,
                                          uint32_t *maxValueLen);

#ifdef __cplusplus
}
#endif

#endif

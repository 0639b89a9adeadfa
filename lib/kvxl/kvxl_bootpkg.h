/*
 * Boot image package: an outer ustar archive holding the inner archive (or
 * boot.txt itself) and a hash member with "<hash>" and the MD5 of member 1;
 * the inner archive holds boot.txt and the images it names. Everything read
 * from a package is outside input: sizes, names and values are checked
 * before use, and a malformed package gives a status, never more.
 */
#ifndef KVXL_BOOTPKG_H
#define KVXL_BOOTPKG_H

#include <stdio.h>

#include "kvxl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVXL_FW_NAME_LEN 100
#define KVXL_FW_VALUE_MAX 63   /* longest boot.txt value accepted */
#define KVXL_FW_LINE_MAX 511   /* boot.txt lines are taken in pieces of this size */
#define KVXL_FW_TMPNAME_LEN 256
#define KVXL_FW_BOOT_VERSION "3.0.0.0"

/* One member of the inner archive. */
typedef struct kvxl_fw_member_s {
    char name[KVXL_FW_NAME_LEN];
    uint8_t *data;
    uint32_t data_len;
    uint32_t loaded;
} kvxl_fw_member_s;

/* One boot.txt record: the images for one card model. */
typedef struct kvxl_fw_boot_rec_s {
    uint32_t card_model;
    char firmware[KVXL_FW_NAME_LEN];
    char optrom[KVXL_FW_NAME_LEN];
    char optrom2[KVXL_FW_NAME_LEN];
    char bootovl[KVXL_FW_NAME_LEN];
    char pxeovl[KVXL_FW_NAME_LEN];
    char fwcfg[KVXL_FW_NAME_LEN];
    uint8_t *ports;
    uint32_t num_ports;
} kvxl_fw_boot_rec_s;

/* The process-wide tables, from loading until the update frees them. */
extern kvxl_fw_member_s *kvxl_fw_member_tbl;
extern kvxl_fw_boot_rec_s *kvxl_fw_boot_rec_tbl;

/* Opens and verifies the package. *inner is the inner archive: the package
 * itself when member 1 is boot.txt, else a private copy below the platform's
 * state root (*copied set, the name it had in tmpname), which is removed from
 * its folder as soon as it is open: closing *inner is all the clean-up. On
 * failure nothing is left open or on disk. */
kvx_status kvxl_fw_open_image(const char *path, FILE **inner, int *copied, char *tmpname, size_t tmpname_size);
kvx_status kvxl_fw_count_members(FILE *inner, int *count);
kvx_status kvxl_fw_load_members(FILE *inner, int count);
kvx_status kvxl_fw_check_version(const uint8_t *data, uint32_t len);
kvx_status kvxl_fw_load_boot_txt(const kvxl_fw_member_s *boot_txt, int *rec_count);
kvx_status kvxl_fw_parse_boot_txt(const uint8_t *data, uint32_t len, int rec_count);
kvx_status kvxl_fw_parse_boot_line(kvxl_fw_boot_rec_s *rec, int key, const char *value);
void kvxl_fw_free_tar_members(int count);
void kvxl_fw_free_boot_records(int count);

/* Lower-case hexadecimal MD5 of data into out (32 characters, no NUL). */
kvx_status kvxl_fw_md5_hex(uint32_t len, const uint8_t *data, char *out);
uint64_t kvxl_fw_pow8(uint32_t n);

/* Incremental MD5 (RFC 1321). */
typedef struct kvxl_md5_ctx_s {
    void *impl;
} kvxl_md5_ctx_s;
void kvxl_md5_init(kvxl_md5_ctx_s *ctx);
void kvxl_md5_update(kvxl_md5_ctx_s *ctx, const void *data, size_t len);
void kvxl_md5_final(uint8_t digest[16], kvxl_md5_ctx_s *ctx);

/* Steps of the update before any adapter is touched: opens and verifies the
 * package, loads the member table (first member boot.txt), checks the
 * version and loads the record table. The temporary copy is gone when this
 * returns; on failure the tables are freed. */
kvx_status kvxl_fw_load_package(const char *path, int *member_count, int *rec_count);

/* One parse of a whole package file, for the fuzz target and
 * its replay test: opens, loads and parses as the update does, then frees
 * everything. */
kvx_status kvxl_fw_check_package(const char *path);

#ifdef __cplusplus
}
#endif

#endif

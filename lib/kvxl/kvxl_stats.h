/*
 * Statistics descriptors of the adapter access library.
 *
 * A driver statistics reply is a bare block of counters. For every kind of
 * block the library keeps one constant descriptor that names each member,
 * gives its width, byte offset and numeric id, and points to the
 * descriptors of nested blocks. Statistics commands hand the descriptor of
 * their block back with the data; the JSON walker turns the pair into
 * {"id", "name", "value"} objects.
 *
 * Each descriptor is an object named after the C type of the block it
 * describes (kvx_port_stats_t, kvx_fw_stats_t, ...), so the record types of
 * the blocks themselves must not take those names. The list of names is in
 * kvxl_stats.def.
 */
#ifndef KVXL_STATS_H
#define KVXL_STATS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* kvx_stats_field_s.kind */
enum {
    KVX_STATS_KIND_MEMBER = 3,      /* ordinary member of a structure */
    KVX_STATS_KIND_ALTERNATIVE = 4  /* one alternative of a union, at offset 0 */
};

/* kvx_stats_field_s.type; 0 is read like KVX_STATS_TYPE_U32 */
enum {
    KVX_STATS_TYPE_U32 = 1,
    KVX_STATS_TYPE_U64 = 2,
    KVX_STATS_TYPE_STRUCT = 3,
    KVX_STATS_TYPE_UNION = 4
};

typedef struct kvx_stats_desc_s kvx_stats_desc_s;
typedef struct kvx_stats_field_s kvx_stats_field_s;

struct kvx_stats_field_s {
    uint32_t kind;
    uint32_t type;
    char label[64];                   /* the counter's "name" in JSON */
    uint64_t offset;                  /* from the start of the enclosing block */
    uint32_t id;                      /* 0 for nested members */
    const kvx_stats_desc_s *nested;   /* null for counters */
};

struct kvx_stats_desc_s {
    int32_t member_count;
    char type_name[68];               /* what union filters are matched against */
    const kvx_stats_field_s *members;
};

#define KVX_STATS_BEGIN(type, bits, ids, firstId) extern const kvx_stats_desc_s type;
#include "kvxl_stats.def"

/* All descriptors, nested ones before the blocks that hold them. The array
 * is constant; *count receives its length when count is not null. */
const kvx_stats_desc_s *const *kvxl_stats_list(int32_t *count);

/* The descriptor whose type name is exactly typeName, or null. */
const kvx_stats_desc_s *kvxl_stats_find_desc(const char *typeName);

/* The first direct member of desc labelled exactly label, or null. Nested
 * blocks are not searched: their offsets are relative to the nested block. */
const kvx_stats_field_s *kvxl_stats_find_field(const kvx_stats_desc_s *desc, const char *label);

/* Reads the counter labelled label among the direct members of desc from a
 * data block laid out as desc says. 0 and *value set on success; -1 when an
 * argument is null or desc has no counter of that label. */
int kvxl_stats_read_counter(const kvx_stats_desc_s *desc, const void *data,
                            const char *label, uint64_t *value);

/* Number of bytes the members of desc span (the size of a block that a
 * statistics reply must provide for it); 0 for a null descriptor. */
uint64_t kvxl_stats_span(const kvx_stats_desc_s *desc);

#ifdef __cplusplus
}
#endif

#endif /* KVXL_STATS_H */

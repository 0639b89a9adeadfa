/*
 * The network intermediate driver's configuration in its service key: the
 * per-port and per-team KviList entries that the driver's components keep,
 * the few values the library writes, the action block "KviInfo" through
 * which each change is explained to the driver's notify object, and this
 * layer's debugger trace. Functions that name an HRESULT in their comment
 * give 0x80070000 | error for a registry error (0x80070002: absent).
 */
#ifndef KVXL_KVI_REG_H
#define KVXL_KVI_REG_H

#include "kvxl_kvi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVI_REG_PARAMETERS "System\\CurrentControlSet\\Services\\KVIP\\Parameters"
#define KVI_REG_KVILIST KVI_REG_PARAMETERS "\\Adapters\\KviList"
#define KVI_REG_CONNECTION_CLASS "System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}"

#define KVI_HR_NOT_FOUND 0x80070002u
#define KVI_HR_NO_MEMORY 0x800705AAu
#define KVI_HR_OUTOFMEMORY 0x80070008u
#define KVI_HR_FOUND 0x80070050u   /* a VLAN's record and component were found */
#define KVI_HR_HYPERV 0x800700B4u  /* the interface is bound to the Hyper-V switch */
#define KVI_HR_INVALID_DATA 0x8007000Du
#define KVI_HR_FROM_WIN32(e) \
    ((uint32_t)(e) == 0 ? 0u : ((int32_t)(e) < 0 ? (uint32_t)(e) : (0x80070000u | ((uint32_t)(e) & 0xFFFFu))))

/* Names are at most 31 characters; a GUID text is 38. */
#define KVI_NAME_MAX 31
#define KVI_ID_TEXT_LEN 38
#define KVI_MAX_VLANS 64
#define KVI_MAX_TEAM_PORTS 8
/* Bound of a port's or team's VLAN record count ("VmpCnt"), which other
 * programs can edit: nothing is sized from a larger one. */
#define KVI_MAX_VLAN_RECORDS 4096u

/* One VLAN interface of a port or team, as stored back to back in "VmpInfo". */
typedef struct kvi_vlan_rec_s {
    uint16_t vlan_id;         /* 0: pass-through VLAN of a port, a team's own interface */
    uint16_t name[33];        /* 2: UTF-16, zero-terminated */
    kvi_guid_s instance;      /* 68: the virtual miniport's instance id */
    uint32_t state;           /* 84: device state in copies handed out */
} kvi_vlan_rec_s;

typedef struct kvxl_team_list_s {
    uint16_t name[98];        /* UTF-16, zero-terminated */
    uint32_t mode;
    uint8_t mac[6];
} kvxl_team_list_s;

/* Team modes of a KviList entry. */
enum { KVI_MODE_PORT = 1, KVI_MODE_FAILOVER = 2, KVI_MODE_FAILBACK = 3, KVI_MODE_8023AD = 4, KVI_MODE_ADD_PORT = 5 };

/* The action block (136 bytes, written whole as "KviInfo"). */
#define KVI_SHARED_MEM_LEN 136u
typedef struct kvi_shared_mem_s {
    uint8_t b[KVI_SHARED_MEM_LEN];
} kvi_shared_mem_s;

enum {
    KVI_SHARED_MEM_ACTION_PORT_BIND_AND_VLAN_ADD = 3,
    KVI_SHARED_MEM_ACTION_VLAN_ADD = 4,
    KVI_SHARED_MEM_ACTION_VLAN_REMOVE = 5,
    KVI_SHARED_MEM_ACTION_TEAM_CREATE = 6,
    KVI_SHARED_MEM_ACTION_TEAM_DELETE = 7,
    KVI_SHARED_MEM_ACTION_ADD_PORT_TO_TEAM = 8,
    KVI_SHARED_MEM_ACTION_REM_PORT_FROM_TEAM = 9,
    KVI_SHARED_MEM_ACTION_VLAN_ADD_ON_TEAM = 10,
    KVI_SHARED_MEM_ACTION_VLAN_REM_FROM_TEAM = 11
};

/* ---- GUID and text helpers of this layer ---- */
void kvi_guid_text(const kvi_guid_s *id, char out[KVI_ID_TEXT_LEN + 1]);
int kvi_guid_parse(const char *text, kvi_guid_s *out); /* 1 on success */
int kvi_guid_equal(const kvi_guid_s *a, const kvi_guid_s *b);
/* Narrow (ASCII) text to UTF-16 in `units` units with the terminator, cut. */
void kvi_to_utf16(const char *in, uint16_t *out, size_t units);
/* UTF-16 to narrow text, characters above 0x7F as '?', bounded. */
void kvi_from_utf16(const uint16_t *in, size_t units, char *out, size_t size);

/* ---- Trace ---- */
void kvi_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
uint32_t kvi_reg_get_trace_level(uint32_t *level);

/* ---- Registry functions ---- */
/* HRESULT; *out is 0xFFFFFFFF until read. */
uint32_t kvi_reg_get_dword_value(const kvi_guid_s *id, const char *name, uint32_t *out);
/* Win32 error. */
uint32_t kvi_reg_set_dword_value(const kvi_guid_s *id, const char *name, uint32_t value);
/* Win32 error; the copy is bounded by size and terminated. */
uint32_t kvi_reg_get_regsz_value(const kvi_guid_s *id, const char *name, char *out, size_t size);
uint32_t kvi_reg_set_regsz_value(const kvi_guid_s *id, const char *name, const char *text);
/* HRESULT: the number of VLAN records of a port or team ("VmpCnt"); a count
 * above KVI_MAX_VLAN_RECORDS gives that bound and KVI_HR_INVALID_DATA. */
uint32_t kvi_reg_get_vlan_count(const kvi_guid_s *id, uint32_t *count);
/* HRESULT: copies at most cap records of "VmpInfo"; *copied the number. An
 * empty value gives 0 and nothing; an absent one 0x80070002. */
uint32_t kvi_reg_get_vlans(kvi_vlan_rec_s *out, uint32_t cap, const kvi_guid_s *id, uint32_t *copied);
uint32_t kvi_reg_Set_Vlans(const kvi_vlan_rec_s *recs, const kvi_guid_s *id, uint32_t count);
uint32_t kvi_reg_is_vlan_exist(const kvi_guid_s *id, uint16_t vlan, int *exists);
/* Win32 error. */
uint32_t kvi_reg_is_kvi_exist(const kvi_guid_s *id, int *exists);
/* op 1 adds one, 2 subtracts one (0 deletes the value). */
uint32_t kvi_reg_set_team_count(int op);
uint32_t kvi_reg_get_team_count(uint32_t *count);
uint32_t kvi_reg_get_team_id(const char *name, kvi_guid_s *out);
uint32_t kvi_reg_is_team_exist(const char *name, int *exists);
uint32_t kvi_reg_get_team_info(const kvi_guid_s *id, kvi_guid_s *ports, uint32_t cap, uint32_t *count);
uint32_t kvi_reg_get_team_list(kvxl_team_list_s *list, uint32_t cap, uint32_t *filled);
/* Connection value of a network component: 0; 1 when the key cannot be
 * opened; HRESULT when the value cannot be read. */
uint32_t kvi_reg_get_vlan_ifname(const kvi_guid_s *id, const char *name, char *out, size_t size);

/* ---- Action block ---- */
uint32_t create_shared_memory(kvi_shared_mem_s **out, uint32_t *second);
/* The caller has set the action (kvi_shared_mem_set_action); this stores the
 * mode and the action's fields and writes the block as "KviInfo". */
void initialize_shared_mem(kvi_shared_mem_s *block, const kvi_guid_s *first, uint16_t vlan, const char *name,
                           uint32_t mode, const kvi_guid_s *second);
void kvi_shared_mem_set_action(kvi_shared_mem_s *block, uint32_t action);
void close_shared_mem(kvi_shared_mem_s *block, uint32_t second, int del);

#ifdef __cplusplus
}
#endif

#endif

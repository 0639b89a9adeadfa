/*
 * Diagnostics commands: temperature sensors, memory test, FC loopback,
 * firmware ping, queue test, port beacon, SFP memory and media, LED test and
 * the Ethernet loopback. The diagnostic test threads, the adapter attributes
 * (temperature) and the port settings (beacon, SFP media) call these; none of
 * them logs.
 */
#ifndef KVXL_DIAG_H
#define KVXL_DIAG_H

#include "kvxl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kvxl_s;

/* Diagnostics (08), Ethernet diagnostics (18) and SFP (1E) commands. */
#define KVX_CMD_DIAG_TSENSOR KVX_CMD(0x08, 0x03)
#define KVX_CMD_DIAG_MEMTEST KVX_CMD(0x08, 0x05)
#define KVX_CMD_DIAG_LOOPBACK KVX_CMD(0x08, 0x06)
#define KVX_CMD_DIAG_FWPING KVX_CMD(0x08, 0x07)
#define KVX_CMD_DIAG_BEACON KVX_CMD(0x08, 0x09)
#define KVX_CMD_DIAG_SFP KVX_CMD(0x08, 0x0A)
#define KVX_CMD_DIAG_LEDTEST KVX_CMD(0x08, 0x0B)
#define KVX_CMD_DIAG_QUEUETEST KVX_CMD(0x08, 0x0C)
#define KVX_CMD_DIAG_ETH_LOOPBACK KVX_CMD(0x18, 0x01)
#define KVX_CMD_SFP_MEDIA KVX_CMD(0x1E, 0x01)

/* Payload lengths (P; E and R are the same unless noted). */
#define KVX_DIAG_TSENSOR_PLEN 24u
#define KVX_DIAG_MEMTEST_PLEN 56u
#define KVX_DIAG_LOOPBACK_PLEN 48u
#define KVX_DIAG_FWPING_PLEN 32u
#define KVX_DIAG_BEACON_PLEN 20u
#define KVX_DIAG_SFP_PLEN 224u
#define KVX_DIAG_LEDTEST_PLEN 24u
#define KVX_DIAG_QUEUETEST_PLEN 24u   /* E 0: storage ports only */
#define KVX_DIAG_ETH_LOOPBACK_ELEN 44u /* P 0: network driver only */
#define KVX_SFP_MEDIA_PLEN 12u

#define KVX_DIAG_SFP_MEM_LEN 216u

/* Loopback modes that the FC loopback refuses, and the internal loopback,
 * which needs the port in HBA mode. */
enum {
    KVX_DIAG_LB_MODE_INTERNAL = 1,
    KVX_DIAG_LB_SPEED_MAX = 16,
    KVX_DIAG_ETH_LB_MODE_A = 4,
    KVX_DIAG_ETH_LB_MODE_B = 8
};

/* Card types with a temperature formula of their own. */
enum { KVX_CARD_TYPE_TS_A = 34, KVX_CARD_TYPE_TS_B1 = 20, KVX_CARD_TYPE_TS_B2 = 33 };

typedef struct kvx_diag_tsensor_s {
    uint32_t status;      /* sensor status */
    uint32_t chip_valid;
    uint32_t board_valid;
    uint32_t rsvd;
    double chip_temp;     /* degrees Celsius */
    double board_temp;    /* degrees Celsius */
} kvx_diag_tsensor_s;

typedef struct kvx_diag_memtest_s {
    uint32_t result[8];
} kvx_diag_memtest_s;

/* The loopback reply, FC and Ethernet alike. The port's verdict is a byte:
 * 0 passed, else a kvx_status code. */
typedef struct kvx_diag_loopback_result_s {
    uint8_t rsvd0[8];
    uint32_t good_frames_rcv; /* 8 */
    uint32_t bad_frame_off;   /* 12: offset of the error within the bad frame */
    uint32_t bad_frame_no;    /* 16 */
    uint8_t port_result;      /* 20 */
    uint8_t rsvd21[3];
} kvx_diag_loopback_result_s;

typedef struct kvx_diag_fwping_s {
    uint32_t result[4];
} kvx_diag_fwping_s;

typedef struct kvx_diag_qtest_s {
    uint32_t status;
    uint32_t queue;
} kvx_diag_qtest_s;

/* Filled by the LED test and sent unchanged: the frequency and the bitmap
 * share the third word, the fourth word is zero. */
typedef struct kvx_diag_ledtest_s {
    uint32_t operation;   /* 0 off, 1 on, 3 blink */
    uint32_t colorOn;     /* 0 or 1 */
    uint16_t frequency;   /* 8 */
    uint8_t ledBitmap;    /* 10 */
    uint8_t rsvd11;
    uint32_t rsvd12;
} kvx_diag_ledtest_s;

/* The Ethernet loopback answers in the FC loopback's layout. */
typedef kvx_diag_loopback_result_s kvx_diag_eth_loopback_s;

#ifdef __cplusplus
static_assert(offsetof(kvx_diag_tsensor_s, chip_temp) == 16, "tsensor layout");
static_assert(offsetof(kvx_diag_tsensor_s, board_temp) == 24, "tsensor layout");
static_assert(sizeof(kvx_diag_memtest_s) == 32, "memtest result: eight words");
static_assert(offsetof(kvx_diag_loopback_result_s, good_frames_rcv) == 8 &&
                  offsetof(kvx_diag_loopback_result_s, bad_frame_off) == 12 &&
                  offsetof(kvx_diag_loopback_result_s, bad_frame_no) == 16 &&
                  offsetof(kvx_diag_loopback_result_s, port_result) == 20,
              "loopback result layout");
static_assert(sizeof(kvx_diag_loopback_result_s) == 24, "loopback result: 24 bytes");
static_assert(sizeof(kvx_diag_fwping_s) == 16, "fwping result: four words");
static_assert(sizeof(kvx_diag_qtest_s) == 8, "queue test result: 8 bytes");
static_assert(offsetof(kvx_diag_ledtest_s, frequency) == 8 && offsetof(kvx_diag_ledtest_s, ledBitmap) == 10 &&
                  sizeof(kvx_diag_ledtest_s) == 16,
              "LED test: four words, frequency and bitmap in the third");
#endif

/* Chip and board temperature from the raw sensor readings (the chip
 * formula depends on the card type). */
double kvxl_diag_chip_temp(uint16_t card_type, uint32_t reading);
double kvxl_diag_board_temp(int16_t reading);

kvx_status kvxl_diag_tsensor_query(struct kvxl_s *h, kvx_diag_tsensor_s *out);
kvx_status kvxl_diag_post(void *unused);
kvx_status kvxl_diag_memtest(struct kvxl_s *h, uint32_t arg, kvx_diag_memtest_s *out);
kvx_status kvxl_diag_loopbackTest(struct kvxl_s *h, uint32_t mode, uint32_t speed, uint32_t count,
                                  uint32_t pattern, kvx_diag_loopback_result_s *out);
kvx_status kvxl_diag_fwping(struct kvxl_s *h, uint32_t count, uint32_t pattern, kvx_diag_fwping_s *out);
kvx_status kvxl_diag_beacon(struct kvxl_s *h, uint32_t on, uint32_t duration);
kvx_status kvxl_diag_beacon_set(struct kvxl_s *h, uint32_t on, uint32_t duration);
kvx_status kvxl_diag_sfp_query(struct kvxl_s *h, uint8_t *out /* 216 bytes */);
kvx_status kvxl_diag_ledtest(struct kvxl_s *h, const kvx_diag_ledtest_s *led);
kvx_status kvxl_diag_queuetest(struct kvxl_s *h, uint32_t queue, kvx_diag_qtest_s *out);
kvx_status kvxl_diag_eth_loopback(struct kvxl_s *h, uint32_t mode, uint32_t count, uint32_t pattern,
                                  kvx_diag_eth_loopback_s *out);
kvx_status kvxl_sfp_media(struct kvxl_s *h, uint32_t *media);

/* The Ethernet loopback through the network intermediate driver, for a host
 * whose OS major version is 5 (kvxl_eth_2k3.cpp): through the port's first
 * VLAN, or a temporary VLAN 1 "Loopback" removed again afterwards. Result 0
 * means the record is filled and its byte 20 holds the test's status. */
kvx_status kvxl_diag_eth_loopback_2k3(struct kvxl_s *h, uint32_t mode, uint32_t count, uint32_t pattern,
                                      kvx_diag_eth_loopback_s *out);

#ifdef __cplusplus
}
#endif

#endif

/* The control block: the one channel from the host to the player, a record
 * at the start of a named shared-memory mapping. The host writes it; the
 * player only reads it, polling, with no lock. C99 and C++11 alike. */
#ifndef QZMUSIC_MUSIC_CTL_H
#define QZMUSIC_MUSIC_CTL_H

#include <stdint.h>

#define QZHOST_CTL_MAGIC 0x515A5531u /* "QZU1", first character in the top byte */
#define QZHOST_CTL_SIZE 280
#define QZHOST_CMD_PLAY 1
/* The path field: MAX_PATH bytes, the longest path the platform passes whole. */
#define QZHOST_CTL_PATH_SIZE 260

/* The byte offsets of the integer fields, for qzhost_block_load and
 * qzhost_block_store. */
#define QZHOST_FIELD_MAGIC 0
#define QZHOST_FIELD_SEQ 4
#define QZHOST_FIELD_CMD 8
#define QZHOST_FIELD_VOLUME 12
#define QZHOST_FIELD_QUIT 16

/* The record's layout: 32-bit little-endian words, no gaps. Another process
 * reads it while it is written, so its integer fields are accessed only as
 * aligned 32-bit atomics (qzhost_block_load and qzhost_block_store): a reader
 * then always sees a whole value, and the release store of `seq` publishes
 * the `path` and `cmd` written before it. */
typedef struct qzhost_block {
    uint32_t magic;
    uint32_t seq;    /* a new value announces a command */
    int32_t cmd;     /* QZHOST_CMD_PLAY plays `path`; anything else stops */
    int32_t volume;  /* 0..65535 scales, above plays as stored, negative is silence */
    int32_t quit;    /* non-zero ends the player */
    char path[QZHOST_CTL_PATH_SIZE]; /* NUL-terminated, ANSI code page */
} qzhost_block;

/* A compile-time check that works in C99 as in C++: a negative array size
 * fails the build. */
typedef char qzhost_block_is_280_bytes[sizeof(qzhost_block) == QZHOST_CTL_SIZE ? 1 : -1];

#endif

// The player's view of the control block: the public record's layout with
// every integer field a 32-bit atomic, so that each read is whole and the
// host's release store of `seq` publishes the `path` and `cmd` before it.
#pragma once

#include "qzmusic/music_ctl.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#define CTL_MAGIC QZHOST_CTL_MAGIC
#define CTL_SIZE QZHOST_CTL_SIZE
#define CMD_PLAY QZHOST_CMD_PLAY
#define CTL_PATH_SIZE QZHOST_CTL_PATH_SIZE

struct MusicCtl {
    std::atomic<uint32_t> magic;
    std::atomic<uint32_t> seq;
    std::atomic<int32_t> cmd;
    std::atomic<int32_t> volume;
    std::atomic<int32_t> quit;
    char path[CTL_PATH_SIZE];
};

static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
              "control block fields must be plain lock-free 32-bit words");
// The host writes the public record; the player reads this one: both must
// be the same bytes.
static_assert(sizeof(MusicCtl) == sizeof(qzhost_block), "MusicCtl is the public record's size");
static_assert(offsetof(MusicCtl, magic) == offsetof(qzhost_block, magic) && offsetof(MusicCtl, magic) == QZHOST_FIELD_MAGIC &&
                  offsetof(MusicCtl, seq) == offsetof(qzhost_block, seq) && offsetof(MusicCtl, seq) == QZHOST_FIELD_SEQ &&
                  offsetof(MusicCtl, cmd) == offsetof(qzhost_block, cmd) && offsetof(MusicCtl, cmd) == QZHOST_FIELD_CMD &&
                  offsetof(MusicCtl, volume) == offsetof(qzhost_block, volume) &&
                  offsetof(MusicCtl, volume) == QZHOST_FIELD_VOLUME &&
                  offsetof(MusicCtl, quit) == offsetof(qzhost_block, quit) && offsetof(MusicCtl, quit) == QZHOST_FIELD_QUIT &&
                  offsetof(MusicCtl, path) == offsetof(qzhost_block, path),
              "MusicCtl field offsets are the public record's");

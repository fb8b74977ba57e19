// The control block: the one channel from the host to the player, a record
// at the start of a named shared-memory mapping. The host writes it; the
// player only reads it, polling, with no lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#define CTL_MAGIC 0x515A5531u  // "QZU1", first character in the top byte
#define CTL_SIZE 280
#define CMD_PLAY 1
// The path field: MAX_PATH bytes, the longest path the platform passes whole.
#define CTL_PATH_SIZE 260

// Every integer field is read and written as an aligned 32-bit atomic, so a
// reader always sees a whole value and the host's release store of `seq`
// publishes the `path` and `cmd` it wrote before.
struct MusicCtl {
    std::atomic<uint32_t> magic;
    std::atomic<uint32_t> seq;     // a new value announces a command
    std::atomic<int32_t> cmd;      // CMD_PLAY plays `path`; anything else stops
    std::atomic<int32_t> volume;   // 0..65535 scales, above plays as stored, negative is silence
    std::atomic<int32_t> quit;     // non-zero ends the player
    char path[CTL_PATH_SIZE];      // NUL-terminated, ANSI code page
};

static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
              "control block fields must be plain lock-free 32-bit words");
static_assert(sizeof(MusicCtl) == CTL_SIZE, "MusicCtl is 280 bytes");
static_assert(offsetof(MusicCtl, magic) == 0 && offsetof(MusicCtl, seq) == 4 && offsetof(MusicCtl, cmd) == 8 &&
                  offsetof(MusicCtl, volume) == 12 && offsetof(MusicCtl, quit) == 16 &&
                  offsetof(MusicCtl, path) == 20,
              "MusicCtl field offsets");


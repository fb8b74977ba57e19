// Taking a command from the control block: the host may write the next one
// while the player copies this one, so a copy counts only if `seq` held
// still across it.
#pragma once

#include <cstdint>

#include "music_ctl.h"
#include "winapi.h"

// The counter before any command is handled: a player that starts on a block
// already holding a command carries it out.
#define SEQ_NONE 0xFFFFFFFFu

// A command as the player acts on it: its own copy, out of the host's reach.
struct Command {
    int32_t cmd;
    char path[MAX_PATH];
};

// When `seq` differs from *handled, copies `path` and `cmd` into *out and
// reads `seq` again. If it has not moved, the copy is whole: *handled takes
// its value and the result is true. If it has, the host published a newer
// command during the copy; the result is false and *handled is left, so the
// next call takes the newer one. Also false when there is nothing new.
bool take_command(const MusicCtl* ctl, uint32_t* handled, Command* out);

// A playback clock for sinks that don't have one: a buffer counts as played
// when its duration has passed on a monotonic schedule that starts with the
// first byte, so the rate doesn't drift with the thread's own delays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct Pacer {
    uint32_t bytesPerSec;
    bool running;
    timespec anchor;
    uint64_t bytes;  // scheduled since the anchor
};

void pacer_start(Pacer* pacer, uint32_t bytesPerSec);
// Forgets the schedule; the next bytes start a new one.
void pacer_reset(Pacer* pacer);
void pacer_add(Pacer* pacer, size_t bytes);
// Starts a new schedule now, on which `pending` bytes are still to play:
// for a sink whose own clock has just said how far ahead it is.
void pacer_restart(Pacer* pacer, size_t pending);
// Waits until no more than `lead` bytes of what was added are still to
// play. Returns false if `wakeFd` became readable first.
bool pacer_wait(Pacer* pacer, size_t lead, int wakeFd);

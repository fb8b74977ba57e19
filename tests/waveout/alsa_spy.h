// Watches the calls the wave output library makes into alsa-lib: this
// program defines a few of alsa-lib's functions itself, and the library,
// loaded after it, binds to them; each passes the call on to alsa-lib.
#pragma once

#include <cstddef>

struct AlsaSpy {
    unsigned long period;  // frames, as the last open settled them
    unsigned long buffer;
    size_t shortWrites;     // writes cut short by the spy
    size_t writesUnawaited; // writes asked for right after a short one, with no wait for room between
};

void spy_reset();
// While on, every write of more than one frame hands alsa-lib only half
// of it, as a full ring would.
void spy_cut_writes(bool on);
AlsaSpy spy_read();

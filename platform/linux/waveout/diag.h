// What the library says about its device when asked to: with QZMUSIC_DEBUG
// set to anything but "", one line per event on standard error, which the
// player inherits from its host. Without it the player stays silent.
#pragma once

void diag(const char* format, ...) __attribute__((format(printf, 1, 2)));

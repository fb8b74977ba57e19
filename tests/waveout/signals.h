// A SetEvent for test programs that don't link the platform layer: it
// counts the signals of each handle, so that a test can tell how many
// buffers the device reported, and lets a test run code at every signal.
#pragma once

#include "winapi.h"

#include <functional>

void signals_reset();
size_t signals_of(HANDLE event);
// Waits until `event` has been signalled more times than `seen`, or a
// second has passed; returns the count.
size_t signals_wait(HANDLE event, size_t seen);
// Runs `hook` inside every SetEvent call, on the signalling thread.
void signals_set_hook(std::function<void(HANDLE)> hook);

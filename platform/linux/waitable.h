// The signalled state shared by events and threads, with a wait that can
// time out. A manual-reset signal stays set until reset; an auto-reset one is
// cleared by the wait that it satisfies, so it wakes exactly one waiter.
//
// It is a bare futex word rather than a mutex and a condition variable: a
// player's device signals its event once per buffer, and a waiter woken from
// a condition variable takes the mutex back marked as contended, so that
// every hand-off cost a third system call for the release of a lock that
// nobody wanted.
#pragma once

#include "winapi.h"

#include <atomic>
#include <cstdint>

struct qz_signal {
    std::atomic<uint32_t> set;      // the futex word: 1 while signalled
    std::atomic<uint32_t> waiters;  // threads in a wait, so that a set with none skips the wake
    bool manualReset;
};

void qz_signal_init(qz_signal* signal, bool manualReset, bool initiallySet);
void qz_signal_destroy(qz_signal* signal);
void qz_signal_set(qz_signal* signal);
DWORD qz_signal_wait(qz_signal* signal, DWORD milliseconds);

// The signalled state shared by events and threads, with a wait that can
// time out. A manual-reset signal stays set until reset; an auto-reset one is
// cleared by the wait that it satisfies, so it wakes exactly one waiter.
#pragma once

#include "winapi.h"

#include <pthread.h>

struct qz_signal {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    bool set;
    bool manualReset;
};

void qz_signal_init(qz_signal* signal, bool manualReset, bool initiallySet);
void qz_signal_destroy(qz_signal* signal);
void qz_signal_set(qz_signal* signal);
DWORD qz_signal_wait(qz_signal* signal, DWORD milliseconds);

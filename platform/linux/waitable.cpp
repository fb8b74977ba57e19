#include "waitable.h"

#include "deadline.h"

#include <cerrno>

void qz_signal_init(qz_signal* signal, bool manualReset, bool initiallySet)
{
    pthread_mutex_init(&signal->lock, nullptr);
    // Time-outs are measured on the monotonic clock so that a change of the
    // wall clock neither stretches nor cuts a wait.
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&signal->cond, &attributes);
    pthread_condattr_destroy(&attributes);
    signal->set = initiallySet;
    signal->manualReset = manualReset;
}

void qz_signal_destroy(qz_signal* signal)
{
    pthread_cond_destroy(&signal->cond);
    pthread_mutex_destroy(&signal->lock);
}

void qz_signal_set(qz_signal* signal)
{
    pthread_mutex_lock(&signal->lock);
    signal->set = true;
    if (signal->manualReset)
        pthread_cond_broadcast(&signal->cond);
    else
        pthread_cond_signal(&signal->cond);
    pthread_mutex_unlock(&signal->lock);
}

DWORD qz_signal_wait(qz_signal* signal, DWORD milliseconds)
{
    timespec deadline = qz_deadline(milliseconds);
    pthread_mutex_lock(&signal->lock);
    int error = 0;
    while (!signal->set && error != ETIMEDOUT) {
        if (milliseconds == INFINITE)
            pthread_cond_wait(&signal->cond, &signal->lock);
        else
            error = pthread_cond_timedwait(&signal->cond, &signal->lock, &deadline);
    }
    bool satisfied = signal->set;
    if (satisfied && !signal->manualReset)
        signal->set = false;
    pthread_mutex_unlock(&signal->lock);
    return satisfied ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

#include "waitable.h"

#include "deadline.h"

#include <cerrno>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static uint32_t* word(qz_signal* signal)
{
    return reinterpret_cast<uint32_t*>(&signal->set);
}

void qz_signal_init(qz_signal* signal, bool manualReset, bool initiallySet)
{
    signal->set.store(initiallySet ? 1 : 0, std::memory_order_relaxed);
    signal->waiters.store(0, std::memory_order_relaxed);
    signal->manualReset = manualReset;
}

void qz_signal_destroy(qz_signal*) {}

// The store of the word and the load of the count, like the waiter's
// increment and its load of the word, are sequentially consistent: either
// the setter sees the waiter and wakes it, or the waiter sees the word set
// (and the kernel's own check of the word covers the moment between).
void qz_signal_set(qz_signal* signal)
{
    if (signal->set.exchange(1) == 1)
        return;
    if (signal->waiters.load() != 0)
        syscall(SYS_futex, word(signal), FUTEX_WAKE_PRIVATE, signal->manualReset ? INT_MAX : 1, nullptr, nullptr, 0);
}

// Takes the signal if it is set: an auto-reset one is cleared by the taking,
// so that of two waiters only one is satisfied.
static bool take(qz_signal* signal)
{
    if (signal->manualReset)
        return signal->set.load() == 1;
    uint32_t expected = 1;
    return signal->set.compare_exchange_strong(expected, 0);
}

DWORD qz_signal_wait(qz_signal* signal, DWORD milliseconds)
{
    if (take(signal))
        return WAIT_OBJECT_0;
    if (milliseconds == 0)
        return WAIT_TIMEOUT;
    // Time-outs are measured on the monotonic clock so that a change of the
    // wall clock neither stretches nor cuts a wait.
    timespec deadline = qz_deadline(milliseconds);
    signal->waiters.fetch_add(1);
    bool satisfied = false;
    for (;;) {
        if (take(signal)) {
            satisfied = true;
            break;
        }
        // An absolute time-out on the monotonic clock: FUTEX_WAIT_BITSET
        // measures on it unless told to use the real-time clock.
        const timespec* until = milliseconds == INFINITE ? nullptr : &deadline;
        long r = syscall(SYS_futex, word(signal), FUTEX_WAIT_BITSET_PRIVATE, 0u, until, nullptr, FUTEX_BITSET_MATCH_ANY);
        if (r != 0 && errno == ETIMEDOUT) {
            satisfied = take(signal);
            break;
        }
    }
    signal->waiters.fetch_sub(1);
    return satisfied ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

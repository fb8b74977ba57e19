/*
 * Keeps a countdown per fault point that fails one chosen call once, and a one-shot copy
 * interruption that a test arms and the copy takes.
 */
#include "fault.h"

#include <atomic>

static std::atomic<int> s_countdown[QZ_FAULT_COUNT];

void qz_fault_arm(qz_fault point, int nth)
{
    s_countdown[point].store(nth < 0 ? 0 : nth);
}

bool qz_fault_hit(qz_fault point)
{
    int left = s_countdown[point].load(std::memory_order_relaxed);
    // Only the caller whose exchange moves the count from 1 to 0 fails, even among racing threads:
    // after arming 2, the first call passes and the second fails.
    while (left > 0) {
        if (s_countdown[point].compare_exchange_weak(left, left - 1))
            return left == 1;
    }
    return false;
}

// One interruption at a time: a test arms it, the copy takes it whole.
struct CopyInterrupt {
    int at;
    void (*hook)(void*);
    void* context;
};
static CopyInterrupt s_copyInterrupt;
static std::atomic<bool> s_copyArmed;

void qz_fault_interrupt_copy(int at, void (*hook)(void* context), void* context)
{
    s_copyArmed.store(false);
    s_copyInterrupt = CopyInterrupt{at, hook, context};
    s_copyArmed.store(hook != nullptr);
}

bool qz_fault_take_copy_interrupt(int* at, void (**hook)(void*), void** context)
{
    if (!s_copyArmed.exchange(false))
        return false;
    *at = s_copyInterrupt.at;
    *hook = s_copyInterrupt.hook;
    *context = s_copyInterrupt.context;
    return true;
}

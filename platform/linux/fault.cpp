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
    while (left > 0) {
        if (s_countdown[point].compare_exchange_weak(left, left - 1))
            return left == 1;
    }
    return false;
}

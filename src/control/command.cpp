#include "control/command.h"

#include <atomic>

bool take_command(const MusicCtl* ctl, uint32_t* handled, Command* out)
{
    uint32_t seq = ctl->seq.load(std::memory_order_acquire);
    if (seq == *handled)
        return false;
    lstrcpynA(out->path, ctl->path, MAX_PATH);
    out->cmd = ctl->cmd.load(std::memory_order_relaxed);
    // The copy's reads must all be done before `seq` is looked at again, or
    // a write that landed in the copy could go unnoticed.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (ctl->seq.load(std::memory_order_relaxed) != seq)
        return false;
    *handled = seq;
    return true;
}

#include "pacing.h"

#include <cerrno>
#include <poll.h>

namespace {

const int64_t NS = 1000000000;
// A schedule that has fallen this far behind means the caller let the
// device run dry: a real device would then start afresh rather than race
// through the next buffers to catch up. Less than this is only the device
// thread's own lateness, which the schedule absorbs.
const int64_t DRY_NS = 50 * 1000000;

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * NS + t.tv_nsec;
}

// When the first `bytes` of the schedule have played.
int64_t deadline_ns(const Pacer* pacer, uint64_t bytes)
{
    int64_t anchor = int64_t(pacer->anchor.tv_sec) * NS + pacer->anchor.tv_nsec;
    // Whole seconds and the rest apart, so that the product can't overflow.
    uint64_t secs = bytes / pacer->bytesPerSec;
    uint64_t rest = bytes % pacer->bytesPerSec;
    return anchor + int64_t(secs) * NS + int64_t(rest * NS / pacer->bytesPerSec);
}

void set_anchor(Pacer* pacer, int64_t t, uint64_t bytes)
{
    pacer->anchor.tv_sec = time_t(t / NS);
    pacer->anchor.tv_nsec = long(t % NS);
    pacer->bytes = bytes;
    pacer->running = true;
}

}  // namespace

void pacer_start(Pacer* pacer, uint32_t bytesPerSec)
{
    pacer->bytesPerSec = bytesPerSec;
    pacer_reset(pacer);
}

void pacer_reset(Pacer* pacer)
{
    pacer->running = false;
    pacer->bytes = 0;
}

void pacer_add(Pacer* pacer, size_t bytes)
{
    int64_t now = now_ns();
    if (!pacer->running || now > deadline_ns(pacer, pacer->bytes) + DRY_NS)
        set_anchor(pacer, now, 0);
    pacer->bytes += bytes;
}

void pacer_restart(Pacer* pacer, size_t pending)
{
    set_anchor(pacer, now_ns(), pending);
}

bool pacer_wait(Pacer* pacer, size_t lead, int wakeFd)
{
    if (!pacer->running || pacer->bytes <= lead)
        return true;
    for (;;) {
        int64_t left = deadline_ns(pacer, pacer->bytes - lead) - now_ns();
        if (left <= 0)
            return true;
        pollfd fd = {wakeFd, POLLIN, 0};
        timespec timeout = {time_t(left / NS), long(left % NS)};
        int n = ppoll(&fd, 1, &timeout, nullptr);
        if (n > 0)
            return false;
        if (n < 0 && errno != EINTR)
            return true;
    }
}

#include "paced_fifo.h"

#include "bench_common.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const double STEP_MS = 5;

void read_paced(PacedFifo* fifo)
{
    static char buffer[1 << 16];
    int64_t anchor = -1;
    bool sawData = false;
    while (!fifo->stop.load()) {
        int64_t allowed = sizeof buffer;
        if (anchor >= 0) {
            int64_t due = (now_ns() - anchor) * fifo->bytesPerSec / 1000000000 - fifo->consumed.load();
            allowed = due < allowed ? due : allowed;
        }
        if (allowed <= 0) {
            sleep_ms(STEP_MS);
            continue;
        }
        // Before the first byte, one frame only: the clock has not started.
        ssize_t n = read(fifo->fd, buffer, size_t(anchor >= 0 ? allowed : 4));
        if (n > 0) {
            if (anchor < 0)
                anchor = now_ns();
            sawData = true;
            fifo->consumed += n;
            continue;
        }
        // 0: no writer (not yet, or no more); EAGAIN: a writer, no data yet.
        if (n == 0 && sawData)
            break;
        sleep_ms(STEP_MS);
    }
}

}  // namespace

bool paced_fifo_create(PacedFifo* fifo, const std::string& path, uint32_t bytesPerSec)
{
    fifo->path = path;
    fifo->bytesPerSec = bytesPerSec;
    fifo->fd = -1;
    unlink(path.c_str());
    return mkfifo(path.c_str(), 0600) == 0;
}

bool paced_fifo_start(PacedFifo* fifo)
{
    fifo->consumed = 0;
    fifo->stop = false;
    // Non-blocking, so that the open does not wait for a writer, and the
    // writer's open does not wait for a reader.
    fifo->fd = open(fifo->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fifo->fd < 0)
        return false;
    fifo->reader = std::thread(read_paced, fifo);
    return true;
}

int64_t paced_fifo_finish(PacedFifo* fifo, bool now)
{
    if (now)
        fifo->stop = true;
    fifo->reader.join();
    close(fifo->fd);
    fifo->fd = -1;
    return fifo->consumed.load();
}

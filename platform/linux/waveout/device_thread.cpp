#include "device.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/eventfd.h>
#include <unistd.h>

// The player that loads this library gives it SetEvent. A host that loads it
// only to ask whether a device opens with a format has none, and never
// reaches a notification: a weak reference lets it load even where every
// symbol is bound at load time (the packages are linked so).
#pragma weak SetEvent

namespace {

// The most handed to the backend at a time: a few of the player's buffers.
const size_t STAGE_BYTES = 65536;
// How long a reset or a stop waits for the device thread before it answers
// anyway: a sink that stops answering (a frozen sound server) must not hold
// up the caller, who treats a slow stop as a hung player.
const long ANSWER_MS = 100;
// A stop after the last buffer was played out waits for its tail as well,
// which the backend bounds by its ring (at most 200 ms).
const long DRAIN_MS = 400;

WAVEHDR* pop_head(Device* dev)
{
    WAVEHDR* header = dev->head;
    dev->head = header->lpNext;
    if (!dev->head)
        dev->tail = nullptr;
    header->lpNext = nullptr;
    dev->headOffset = 0;
    return header;
}

void poke(Device* dev)
{
    uint64_t one = 1;
    ssize_t n = write(dev->wakeFd, &one, sizeof one);
    (void)n;  // the counter can't overflow at one poke per request
}

void unpoke(Device* dev)
{
    uint64_t count;
    ssize_t n = read(dev->wakeFd, &count, sizeof count);
    (void)n;  // EAGAIN: nothing was pending
}

timespec deadline_after(long ms)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000;
    if (t.tv_nsec >= 1000000000) {
        t.tv_sec++;
        t.tv_nsec -= 1000000000;
    }
    return t;
}

// Waits on `answer` until `done` says so or `ms` have passed; false then.
template <typename Done>
bool await_answer(Device* dev, long ms, Done done)
{
    timespec until = deadline_after(ms);
    while (!done()) {
        if (pthread_cond_timedwait(&dev->answer, &dev->lock, &until) == ETIMEDOUT)
            return done();
    }
    return true;
}

void destroy(Device* dev)
{
    pthread_cond_destroy(&dev->answer);
    pthread_cond_destroy(&dev->wake);
    pthread_mutex_destroy(&dev->lock);
    close(dev->wakeFd);
    free(dev->stage);
}

// Does the resets asked for so far, with the lock let go meanwhile.
void do_resets(Device* dev)
{
    unsigned asked = dev->resetsAsked;
    unpoke(dev);
    pthread_mutex_unlock(&dev->lock);
    dev->ops->reset(dev->backend);
    pthread_mutex_lock(&dev->lock);
    dev->resetsDone = asked;
    pthread_cond_broadcast(&dev->answer);
}

void* device_thread(void* arg)
{
    Device* dev = static_cast<Device*>(arg);
    pthread_mutex_lock(&dev->lock);
    for (;;) {
        while (!dev->quit && dev->resetsDone == dev->resetsAsked && !dev->head)
            pthread_cond_wait(&dev->wake, &dev->lock);
        if (dev->resetsDone != dev->resetsAsked) {
            do_resets(dev);
            continue;
        }
        if (dev->quit)
            break;
        // The head stays queued, and so the caller's, until the backend
        // has taken all of it. Its bytes are copied while the lock keeps a
        // reset from handing it back.
        WAVEHDR* header = dev->head;
        size_t length = header->dwBufferLength;
        size_t chunk = length - dev->headOffset;
        if (chunk > STAGE_BYTES)
            chunk = STAGE_BYTES;
        // An empty buffer may have no data at all.
        if (chunk > 0)
            memcpy(dev->stage, header->lpData + dev->headOffset, chunk);
        unsigned epoch = dev->resetsAsked;
        pthread_mutex_unlock(&dev->lock);
        size_t taken = 0;
        if (chunk > 0)
            taken = dev->ops->play(dev->backend, reinterpret_cast<const char*>(dev->stage), chunk, dev->wakeFd);
        pthread_mutex_lock(&dev->lock);
        // A reset meanwhile has returned the header already.
        if (epoch != dev->resetsAsked)
            continue;
        dev->headOffset += taken;
        if (dev->headOffset < length)
            continue;
        pop_head(dev);
        dev->drained = true;
        header_change_flags(header, WHDR_DONE, WHDR_INQUEUE);
        pthread_mutex_unlock(&dev->lock);
        device_signal(dev, 1);
        pthread_mutex_lock(&dev->lock);
    }
    bool drained = dev->drained;
    pthread_mutex_unlock(&dev->lock);
    dev->ops->close(dev->backend, drained);
    pthread_mutex_lock(&dev->lock);
    dev->closed = true;
    bool orphaned = dev->orphaned;
    pthread_cond_broadcast(&dev->answer);
    pthread_mutex_unlock(&dev->lock);
    if (orphaned) {
        destroy(dev);
        free(dev);
    }
    return nullptr;
}

}  // namespace

void device_signal(const Device* dev, size_t times)
{
    if (!dev->event)
        return;
    for (size_t i = 0; i < times; ++i)
        SetEvent(dev->event);
}

MMRESULT device_start(Device* dev)
{
    dev->stage = static_cast<BYTE*>(malloc(STAGE_BYTES));
    if (!dev->stage)
        return MMSYSERR_NOMEM;
    dev->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (dev->wakeFd < 0) {
        free(dev->stage);
        return MMSYSERR_NOMEM;
    }
    pthread_condattr_t monotonic;
    pthread_condattr_init(&monotonic);
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    pthread_mutex_init(&dev->lock, nullptr);
    pthread_cond_init(&dev->wake, nullptr);
    pthread_cond_init(&dev->answer, &monotonic);
    pthread_condattr_destroy(&monotonic);
    if (pthread_create(&dev->thread, nullptr, device_thread, dev) != 0) {
        destroy(dev);
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

void device_write(Device* dev, WAVEHDR* header)
{
    header->lpNext = nullptr;
    header_change_flags(header, WHDR_INQUEUE, WHDR_DONE);
    pthread_mutex_lock(&dev->lock);
    if (dev->tail)
        dev->tail->lpNext = header;
    else
        dev->head = header;
    dev->tail = header;
    pthread_cond_signal(&dev->wake);
    pthread_mutex_unlock(&dev->lock);
}

size_t device_reset(Device* dev)
{
    pthread_mutex_lock(&dev->lock);
    unsigned ticket = ++dev->resetsAsked;
    size_t returned = 0;
    while (dev->head) {
        header_change_flags(pop_head(dev), WHDR_DONE, WHDR_INQUEUE);
        ++returned;
    }
    dev->drained = false;
    poke(dev);
    pthread_cond_broadcast(&dev->wake);
    // Normally the backend has dropped its sound by the time this returns;
    // one that doesn't answer does so once it does.
    await_answer(dev, ANSWER_MS, [&] { return int(dev->resetsDone - ticket) >= 0; });
    pthread_mutex_unlock(&dev->lock);
    return returned;
}

bool device_stop(Device* dev)
{
    pthread_mutex_lock(&dev->lock);
    dev->quit = true;
    poke(dev);
    pthread_cond_broadcast(&dev->wake);
    long wait = ANSWER_MS + (dev->drained ? DRAIN_MS : 0);
    if (!await_answer(dev, wait, [&] { return dev->closed; })) {
        dev->orphaned = true;
        pthread_t thread = dev->thread;
        pthread_mutex_unlock(&dev->lock);
        pthread_detach(thread);
        return false;
    }
    pthread_mutex_unlock(&dev->lock);
    pthread_join(dev->thread, nullptr);
    destroy(dev);
    return true;
}

#include "device.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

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

// Lets go of the backend for as long as a reset works on it.
void park(Device* dev)
{
    unpoke(dev);
    dev->isParked = true;
    pthread_cond_broadcast(&dev->parked);
    while (dev->resetting && !dev->quit)
        pthread_cond_wait(&dev->wake, &dev->lock);
    dev->isParked = false;
}

void* device_thread(void* arg)
{
    Device* dev = static_cast<Device*>(arg);
    pthread_mutex_lock(&dev->lock);
    for (;;) {
        while (!dev->quit && !dev->resetting && !dev->head)
            pthread_cond_wait(&dev->wake, &dev->lock);
        if (dev->quit)
            break;
        if (dev->resetting) {
            park(dev);
            continue;
        }
        // The head stays queued, and so the caller's, until the backend
        // has taken all of it; only this thread reads its data meanwhile.
        WAVEHDR* header = dev->head;
        size_t offset = dev->headOffset;
        size_t length = header->dwBufferLength;
        pthread_mutex_unlock(&dev->lock);
        size_t taken = 0;
        if (offset < length)
            taken = dev->ops->play(dev->backend, header->lpData + offset, length - offset, dev->wakeFd);
        pthread_mutex_lock(&dev->lock);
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
    pthread_mutex_unlock(&dev->lock);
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
    dev->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (dev->wakeFd < 0)
        return MMSYSERR_NOMEM;
    pthread_mutex_init(&dev->lock, nullptr);
    pthread_cond_init(&dev->wake, nullptr);
    pthread_cond_init(&dev->parked, nullptr);
    if (pthread_create(&dev->thread, nullptr, device_thread, dev) != 0) {
        pthread_cond_destroy(&dev->parked);
        pthread_cond_destroy(&dev->wake);
        pthread_mutex_destroy(&dev->lock);
        close(dev->wakeFd);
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
    // A second reset on another thread waits for the first to finish.
    while (dev->resetting)
        pthread_cond_wait(&dev->parked, &dev->lock);
    dev->resetting = true;
    poke(dev);
    pthread_cond_broadcast(&dev->wake);
    while (!dev->isParked)
        pthread_cond_wait(&dev->parked, &dev->lock);
    dev->ops->reset(dev->backend);
    size_t returned = 0;
    while (dev->head) {
        header_change_flags(pop_head(dev), WHDR_DONE, WHDR_INQUEUE);
        ++returned;
    }
    dev->drained = false;
    dev->resetting = false;
    pthread_cond_broadcast(&dev->wake);
    pthread_cond_broadcast(&dev->parked);
    pthread_mutex_unlock(&dev->lock);
    return returned;
}

void device_stop(Device* dev)
{
    pthread_mutex_lock(&dev->lock);
    dev->quit = true;
    poke(dev);
    pthread_cond_broadcast(&dev->wake);
    pthread_mutex_unlock(&dev->lock);
    pthread_join(dev->thread, nullptr);
    dev->ops->close(dev->backend, dev->drained);
    pthread_cond_destroy(&dev->parked);
    pthread_cond_destroy(&dev->wake);
    pthread_mutex_destroy(&dev->lock);
    close(dev->wakeFd);
}

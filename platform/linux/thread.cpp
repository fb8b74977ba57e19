#include "fault.h"
#include "handle.h"
#include "waitable.h"

#include <atomic>
#include <climits>
#include <new>
#include <pthread.h>

// The thread itself holds one reference and the handle the other, so the
// record lives until the thread has ended and its handle has been closed, in
// either order.
//
// The handle is signalled as the thread's routine returns, while the thread
// still has its own ending to do (its thread-local data, its stack). Closing
// the handle of a thread that has got that far joins it, so a program that
// waited for its threads and closed their handles has none left half-ended
// when it exits, where a leak checker at exit would trip over one. A thread
// whose handle is closed while it still runs detaches itself at its end.
enum qz_thread_state { THREAD_RUNNING, THREAD_ENDED, THREAD_ORPHANED };

struct qz_thread {
    qz_object base;
    qz_signal ended;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
    pthread_t id;
    std::atomic<int> state;  // qz_thread_state: the first to move it decides
};

static std::atomic<DWORD> s_nextId{1};

static void destroy_thread(qz_object* object)
{
    qz_thread* thread = reinterpret_cast<qz_thread*>(object);
    qz_signal_destroy(&thread->ended);
    delete thread;
}

static DWORD wait_thread(qz_object* object, DWORD milliseconds)
{
    return qz_signal_wait(&reinterpret_cast<qz_thread*>(object)->ended, milliseconds);
}

static void close_thread(qz_object* object)
{
    qz_thread* thread = reinterpret_cast<qz_thread*>(object);
    int running = THREAD_RUNNING;
    if (!thread->state.compare_exchange_strong(running, THREAD_ORPHANED))
        pthread_join(thread->id, nullptr);
}

static void* run_thread(void* argument)
{
    qz_thread* thread = static_cast<qz_thread*>(argument);
    thread->start(thread->parameter);
    // Decided before the handle is signalled: a closer woken by the signal
    // must find the thread ended, and join it.
    int running = THREAD_RUNNING;
    if (!thread->state.compare_exchange_strong(running, THREAD_ENDED))
        pthread_detach(pthread_self());
    qz_signal_set(&thread->ended);
    qz_object_release(&thread->base);
    return nullptr;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, size_t stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId)
{
    // Only threads that run at once are supported; nothing creates one
    // suspended.
    if (start == nullptr || flags != 0 || qz_fault_hit(QZ_FAULT_CREATE_THREAD))
        return nullptr;
    qz_thread* thread = new (std::nothrow) qz_thread;
    if (thread == nullptr)
        return nullptr;
    qz_object_init(&thread->base, QZ_KIND_THREAD, destroy_thread, wait_thread);
    thread->base.refs = 2;
    qz_signal_init(&thread->ended, true, false);
    thread->start = start;
    thread->parameter = parameter;

    thread->state = THREAD_RUNNING;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    size_t smallest = static_cast<size_t>(PTHREAD_STACK_MIN);
    if (stackSize != 0)
        pthread_attr_setstacksize(&attributes, stackSize < smallest ? smallest : stackSize);
    int error = pthread_create(&thread->id, &attributes, run_thread, thread);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        destroy_thread(&thread->base);
        return nullptr;
    }
    thread->base.close = close_thread;
    if (threadId != nullptr)
        *threadId = s_nextId.fetch_add(1);
    return qz_handle_register(&thread->base);
}

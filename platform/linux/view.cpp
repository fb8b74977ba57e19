// Views of a mapping.
//
// munmap needs the length that MapViewOfFile mapped, which UnmapViewOfFile
// is not given, so every view is kept in a table.
//
// A Windows section cannot shrink under its views, but a shared-memory
// object can: anyone who may open it can truncate it, and the next access
// to a page of a view beyond the object's new end raises SIGBUS, which would
// kill the process. So no view may ever fault: a SIGBUS handler looks the
// faulting address up in the table and, inside a view, puts fresh private
// pages over the whole view in one step (mremap), every byte 0xFF; the
// access is then retried on them. The view shares nothing with the object
// any more (its data is gone) and reads all ones, as a bus reads where a
// device has been pulled out. A reader that polls a record in it sees every
// flag set and every counter at its largest: for the control block, a block
// whose quit is set and whose volume is negative (silence), so the player
// ends in order at its next look, whether or not it watches its host. A
// fault anywhere else goes to the handler that was there before (by default,
// death by SIGBUS).
//
// The handler only reads the table through lock-free atomics and makes
// system calls, so it is safe in a signal handler; the table is a fixed
// array, so that it needs no allocation and no lock.
#include "handle.h"
#include "mapping.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// More views than any host or player holds at once.
const int MAX_VIEWS = 256;

enum ViewState {
    VIEW_FREE,
    VIEW_BUSY,       // being entered or removed
    VIEW_MAPPED,     // shares the object's pages
    VIEW_REPLACING,  // the signal handler is putting the replacement in
    VIEW_REPLACED,   // private all-ones pages
};

struct ViewSlot {
    std::atomic<int> state;
    std::atomic<uintptr_t> start;
    std::atomic<size_t> bytes;
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uintptr_t>::is_always_lock_free &&
                  std::atomic<size_t>::is_always_lock_free,
              "the signal handler reads the table without locks");

ViewSlot s_views[MAX_VIEWS];
struct sigaction s_previous;

bool holds(const ViewSlot& slot, uintptr_t address)
{
    uintptr_t start = slot.start.load(std::memory_order_relaxed);
    return address >= start && address - start < slot.bytes.load(std::memory_order_relaxed);
}

bool replace_with_ones(const ViewSlot& slot)
{
    uintptr_t start = slot.start.load(std::memory_order_relaxed);
    size_t bytes = slot.bytes.load(std::memory_order_relaxed);
    void* fresh = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED)
        return false;
    memset(fresh, 0xFF, bytes);
    // One step: a thread that reads the view meanwhile sees either the lost
    // pages (and faults, and waits below) or the whole replacement.
    if (mremap(fresh, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(start)) == MAP_FAILED) {
        munmap(fresh, bytes);
        return false;
    }
    return true;
}

void wait_while_replacing(const ViewSlot& slot)
{
    while (slot.state.load(std::memory_order_acquire) == VIEW_REPLACING)
        sched_yield();
}

// True when the fault was inside a view and the access can be retried.
bool rescue_view(uintptr_t address)
{
    for (ViewSlot& slot : s_views) {
        int state = slot.state.load(std::memory_order_acquire);
        if (state < VIEW_MAPPED || !holds(slot, address))
            continue;
        // Two threads may fault on the same view at once: one replaces it,
        // the other waits for that and retries.
        if (state == VIEW_MAPPED && slot.state.compare_exchange_strong(state, VIEW_REPLACING)) {
            bool replaced = replace_with_ones(slot);
            slot.state.store(replaced ? VIEW_REPLACED : VIEW_MAPPED, std::memory_order_release);
            return replaced;
        }
        wait_while_replacing(slot);
        return true;
    }
    return false;
}

void on_sigbus(int signal, siginfo_t* info, void* context)
{
    // Only the kernel's report of an access beyond the object's end; a
    // SIGBUS sent by a process carries no address.
    if (info->si_code == BUS_ADRERR && rescue_view(reinterpret_cast<uintptr_t>(info->si_addr)))
        return;
    if (s_previous.sa_flags & SA_SIGINFO) {
        s_previous.sa_sigaction(signal, info, context);
    } else if (s_previous.sa_handler != SIG_DFL && s_previous.sa_handler != SIG_IGN) {
        s_previous.sa_handler(signal);
    } else {
        // The retried access faults again and ends the process as it would
        // have without this handler.
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigaction(SIGBUS, &fallback, nullptr);
    }
}

void install_handler()
{
    struct sigaction action = {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &s_previous);
}

bool enter_view(void* view, size_t bytes)
{
    for (ViewSlot& slot : s_views) {
        int state = VIEW_FREE;
        if (slot.state.compare_exchange_strong(state, VIEW_BUSY)) {
            slot.start.store(reinterpret_cast<uintptr_t>(view), std::memory_order_relaxed);
            slot.bytes.store(bytes, std::memory_order_relaxed);
            slot.state.store(VIEW_MAPPED, std::memory_order_release);
            return true;
        }
    }
    return false;
}

// Takes the view out of the table; its length, or 0 when it is no view.
size_t remove_view(const void* view)
{
    uintptr_t start = reinterpret_cast<uintptr_t>(view);
    for (ViewSlot& slot : s_views) {
        int state = slot.state.load(std::memory_order_acquire);
        while (state >= VIEW_MAPPED && slot.start.load(std::memory_order_relaxed) == start) {
            if (state == VIEW_REPLACING) {
                wait_while_replacing(slot);
                state = slot.state.load(std::memory_order_acquire);
            } else if (slot.state.compare_exchange_strong(state, VIEW_BUSY)) {
                size_t bytes = slot.bytes.load(std::memory_order_relaxed);
                slot.state.store(VIEW_FREE, std::memory_order_release);
                return bytes;
            }
        }
    }
    return 0;
}

}  // namespace

void qz_protect_views()
{
    static std::once_flag installed;
    std::call_once(installed, install_handler);
}

LPVOID MapViewOfFile(HANDLE handle, DWORD, DWORD offsetHigh, DWORD offsetLow, size_t bytes)
{
    qz_object* object;
    int fd = qz_mapping_fd(handle, &object);
    if (fd < 0)
        return nullptr;
    uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    struct stat status;
    void* view = nullptr;
    // The object's size is checked now: a view past its end would map, and
    // fault only on the first access beyond it.
    if (fstat(fd, &status) == 0 && offset % static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) == 0 &&
        offset <= static_cast<uint64_t>(status.st_size)) {
        uint64_t available = static_cast<uint64_t>(status.st_size) - offset;
        if (bytes == 0)
            bytes = static_cast<size_t>(available);
        if (bytes != 0 && bytes <= available) {
            view = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
            if (view == MAP_FAILED) {
                view = nullptr;
            } else if (!enter_view(view, bytes)) {
                munmap(view, bytes);
                view = nullptr;
            }
        }
    }
    qz_object_release(object);
    return view;
}

BOOL UnmapViewOfFile(LPCVOID view)
{
    size_t bytes = remove_view(view);
    if (bytes == 0)
        return FALSE;
    munmap(const_cast<void*>(view), bytes);
    return TRUE;
}

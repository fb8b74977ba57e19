// Exit codes: a child that exits reports its exit status. One killed by
// TerminateProcess reports the code given to that call, as on Windows; one
// killed by any other signal reports 128 plus the signal's number, as a
// shell does. Only a child's exit code can be read: for any other process
// GetExitCodeProcess tells STILL_ACTIVE while it runs and fails after its end.
//
// A child is reaped by the first wait, GetExitCodeProcess or CloseHandle that
// finds it ended. A child that still runs when its handle is closed is not
// waited for (Windows does not wait either) and stays a zombie after its end
// until this process ends.
#include "process.h"

#include "deadline.h"
#include "handle.h"
#include "pidfd.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

struct qz_process {
    qz_object base;
    pid_t pid;
    int pidfd;
    bool child;
    std::mutex lock;  // guards the fields below
    bool reaped;
    DWORD exitCode;
    bool terminated;
    DWORD terminateCode;
    int signal;  // the signal that ended it, 0 for an exit or TerminateProcess
};

static qz_process* as_process(qz_object* object)
{
    return reinterpret_cast<qz_process*>(object);
}

// Collects the child's exit status if it has ended; true once it has.
static bool reap(qz_process* process)
{
    std::lock_guard<std::mutex> guard(process->lock);
    if (process->reaped)
        return true;
    siginfo_t info = {};
    if (waitid(P_PIDFD, static_cast<id_t>(process->pidfd), &info, WEXITED | WNOHANG | __WALL) != 0 || info.si_pid == 0)
        return false;
    process->reaped = true;
    if (info.si_code == CLD_EXITED) {
        process->exitCode = static_cast<DWORD>(info.si_status);
    } else if (process->terminated && info.si_status == SIGKILL) {
        process->exitCode = process->terminateCode;
    } else {
        process->exitCode = 128u + static_cast<DWORD>(info.si_status);
        process->signal = info.si_status;
    }
    return true;
}

static void destroy_process(qz_object* object)
{
    qz_process* process = as_process(object);
    if (process->child)
        reap(process);
    close(process->pidfd);
    delete process;
}

// A pidfd polls readable once its process has ended.
static bool has_ended(int pidfd, DWORD milliseconds)
{
    timespec deadline = qz_deadline(milliseconds);
    for (;;) {
        int timeout = milliseconds == INFINITE ? -1 : qz_remaining_ms(&deadline);
        pollfd entry = {pidfd, POLLIN, 0};
        int ready = poll(&entry, 1, timeout);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

static DWORD wait_process(qz_object* object, DWORD milliseconds)
{
    qz_process* process = as_process(object);
    if (!has_ended(process->pidfd, milliseconds))
        return WAIT_TIMEOUT;
    if (process->child)
        reap(process);
    return WAIT_OBJECT_0;
}

HANDLE qz_process_handle(pid_t pid, int pidfd, bool child)
{
    qz_process* process = new (std::nothrow) qz_process;
    if (process == nullptr) {
        close(pidfd);
        return nullptr;
    }
    qz_object_init(&process->base, QZ_KIND_PROCESS, destroy_process, wait_process);
    process->pid = pid;
    process->pidfd = pidfd;
    process->child = child;
    process->reaped = false;
    process->exitCode = 0;
    process->terminated = false;
    process->terminateCode = 0;
    process->signal = 0;
    return qz_handle_register(&process->base);
}

// The Windows error for a failed open: only an id that names no process
// gives ERROR_INVALID_PARAMETER, so that a caller can tell a process that is
// gone from one that it may not or cannot open.
static DWORD open_error(int error)
{
    switch (error) {
    case ESRCH:
        return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

HANDLE OpenProcess(DWORD, BOOL, DWORD pid)
{
    // Ids above the largest pid_t name no process either.
    if (pid == 0 || pid > static_cast<DWORD>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int pidfd = qz_pidfd_open(static_cast<pid_t>(pid));
    if (pidfd < 0) {
        SetLastError(open_error(errno));
        return nullptr;
    }
    HANDLE handle = qz_process_handle(static_cast<pid_t>(pid), pidfd, false);
    if (handle == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
}

DWORD GetCurrentProcessId(void)
{
    return static_cast<DWORD>(getpid());
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exitCode)
{
    qz_object* object = qz_handle_acquire(handle, QZ_KIND_PROCESS);
    if (object == nullptr || exitCode == nullptr) {
        if (object != nullptr)
            qz_object_release(object);
        return FALSE;
    }
    qz_process* process = as_process(object);
    BOOL known = TRUE;
    if (process->child ? !reap(process) : !has_ended(process->pidfd, 0))
        *exitCode = STILL_ACTIVE;
    else if (process->child)
        *exitCode = process->exitCode;
    else
        known = FALSE;
    qz_object_release(object);
    return known;
}

BOOL TerminateProcess(HANDLE handle, UINT exitCode)
{
    qz_object* object = qz_handle_acquire(handle, QZ_KIND_PROCESS);
    if (object == nullptr)
        return FALSE;
    qz_process* process = as_process(object);
    BOOL sent = FALSE;
    {
        std::lock_guard<std::mutex> guard(process->lock);
        // Through the pidfd, the signal cannot reach a newer process that has
        // taken over the id.
        if (!process->reaped && !has_ended(process->pidfd, 0) &&
            qz_pidfd_send_signal(process->pidfd, SIGKILL) == 0) {
            if (!process->terminated) {
                process->terminated = true;
                process->terminateCode = exitCode;
            }
            sent = TRUE;
        }
    }
    qz_object_release(object);
    return sent;
}

int qz_process_end_signal(HANDLE handle)
{
    qz_object* object = qz_handle_acquire(handle, QZ_KIND_PROCESS);
    if (object == nullptr)
        return 0;
    qz_process* process = as_process(object);
    int signal = 0;
    if (process->child && reap(process)) {
        std::lock_guard<std::mutex> guard(process->lock);
        signal = process->signal;
    }
    qz_object_release(object);
    return signal;
}

// Process file descriptors through the system calls themselves, which older
// C libraries do not wrap.
#pragma once

#include <csignal>
#include <cstdint>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// The descriptor is close-on-exec; -1 when `pid` names no process.
inline int qz_pidfd_open(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

inline int qz_pidfd_send_signal(int pidfd, int signal)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The first version of the kernel's record for PIDFD_GET_INFO, which the C
// library's headers may not carry yet: the wait status of a process that
// has been reaped, whoever reaped it (Linux 6.15 and later).
struct qz_pidfd_info {
    uint64_t mask;
    uint64_t cgroupid;
    uint32_t ids[11];  // pid, tgid, ppid and the credentials
    int32_t exitCode;  // a wait status, as waitpid gives it
};
static_assert(sizeof(qz_pidfd_info) == 64, "the first version of the record is 64 bytes");
#define QZ_PIDFD_INFO_EXIT (1ull << 3)
#define QZ_PIDFD_GET_INFO _IOWR(0xFF, 11, qz_pidfd_info)

// The wait status of the reaped process of `pidfd`; false while it runs or
// is not reaped yet, or where the kernel can't tell.
inline bool qz_pidfd_exit_status(int pidfd, int* status)
{
    qz_pidfd_info info = {};
    info.mask = QZ_PIDFD_INFO_EXIT;
    if (ioctl(pidfd, QZ_PIDFD_GET_INFO, &info) != 0 || !(info.mask & QZ_PIDFD_INFO_EXIT))
        return false;
    *status = info.exitCode;
    return true;
}

// Process handles hold a pidfd, which stays bound to the process it was
// opened on: once that process has ended the handle reports it so for good,
// even after its id has been given to another process.
#pragma once

#include "winapi.h"

#include <sys/types.h>

// A handle for `pid` through the open `pidfd`, which it takes over. A child
// is one that this process started and so must reap.
HANDLE qz_process_handle(pid_t pid, int pidfd, bool child);

// The signal that ended the child behind `handle`, once it has ended; 0 for
// one that exited, was ended by TerminateProcess, still runs, or is no
// child. Its exit code alone can't tell exit(137) from SIGKILL.
int qz_process_end_signal(HANDLE handle);

// Named mappings whose creator has gone. On Linux a shared-memory name lives
// until it is removed, so a process that is killed, or ends without closing
// its handles, leaves its blocks behind; on Windows a mapping goes with its
// last handle. platform/win/orphans.h is the Windows side.
#pragma once

// Removes every named mapping called PREFIX<pid>-<n>, with the process id
// and the counter in plain decimal (as "%lu-%u" writes them), whose process
// no longer exists. Names of any other shape, and those of running
// processes, are left alone.
void qz_remove_orphaned_mappings(const char* prefix);

// Named mappings whose creator has gone: on Windows a mapping goes with its
// last handle, so a process that ends, however it ends, leaves none behind.
// platform/linux/orphans.h is the Linux side.
#pragma once

inline void qz_remove_orphaned_mappings(const char*) {}

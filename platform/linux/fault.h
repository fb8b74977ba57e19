// Fault injection at the platform seam, for tests: arming a point makes the
// nth call of that kind from now on fail (1 = the next call), once. Disarmed
// points cost one atomic load.
#pragma once

enum qz_fault {
    QZ_FAULT_CREATE_EVENT,   // CreateEventA returns null
    QZ_FAULT_CREATE_THREAD,  // CreateThread returns null
    QZ_FAULT_CREATE_FILE,    // CreateFileA returns INVALID_HANDLE_VALUE
    QZ_FAULT_READ_FILE,      // ReadFile succeeds with one byte fewer than asked
    QZ_FAULT_COUNT
};

// 0 disarms the point.
void qz_fault_arm(qz_fault point, int nth);

// True when this call is the one that must fail.
bool qz_fault_hit(qz_fault point);

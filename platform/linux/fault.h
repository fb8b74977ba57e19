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

// Another process writing shared memory while it is copied, for tests: the
// next lstrcpynA calls hook(context) once, just before it reads source byte
// `at` (or after its last read, if it stops sooner), and goes on with the
// source as the hook left it. A null hook disarms.
void qz_fault_interrupt_copy(int at, void (*hook)(void* context), void* context);

// For lstrcpynA: takes the armed interruption, leaving none; false when
// none is armed.
bool qz_fault_take_copy_interrupt(int* at, void (**hook)(void*), void** context);

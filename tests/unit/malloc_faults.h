// Allocation faults for the unit tests: the test binary is linked with
// --wrap=malloc and --wrap=free, so the player's own allocations pass
// through here. Only output-buffer-sized blocks are counted, which keeps the
// platform's and the runtime's own allocations out of the count.
#pragma once

#include <vector>

// From now on, record buffer allocations and every free; the nth buffer
// allocation (1 = the next) fails, none when n is 0.
void malloc_faults_arm(int nth);

// The buffer blocks handed out since the last arm.
std::vector<void*> malloc_faults_taken();

// Whether `p` was freed since the last arm.
bool malloc_faults_was_freed(void* p);

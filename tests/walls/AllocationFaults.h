// Failing allocations for the tests of this program, which replaces the global operator new:
// from the moment it is armed, the n-th allocation (of a given size, or of any) that the
// program's own code makes on the arming thread throws std::bad_alloc, once, as an exhausted
// heap would. On Linux the libraries
// the program loads (the OpenCL runtime and its compiler) are left alone: only allocations made
// from the program's own code are counted.
#pragma once

#include <cstddef>
#include <vector>

namespace allocfaults {

// Arms the fault at the `nth` counted allocation from now (counted from 1); 0 disarms. With a
// `size`, only allocations of exactly that many bytes are counted.
void failNth(int nth, std::size_t size = 0);
// From now on, only the allocations of the loaded library (dlopen, LoadLibrary) that holds
// `address` are counted, instead of the program's own: on Linux those its code makes through the
// program's operator new, on Windows those the library's own runtime asks of the C heap. A null
// address counts the program's own again.
void countLibrary(const void* address);

// Allocations counted since the last failNth.
int counted();
// The size of the allocation that was made to fail since the last failNth, or 0.
std::size_t failedSize();

// Runs `call` with the n-th allocation (of `size` bytes, or of any size: 0) failing; returns whether an allocation was made to fail
// (false: the call made fewer than n allocations).
template <typename Call>
bool withNthFailing(int nth, std::size_t size, Call&& call) {
    failNth(nth, size);
    call();
    const bool failed = failedSize() != 0;
    failNth(0);
    return failed;
}

}  // namespace allocfaults

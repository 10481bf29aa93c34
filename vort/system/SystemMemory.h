// How much physical memory the machine can hand out now, and how much address space the process
// may still take, for the budgets of operations that size their strips or batches by them.
#pragma once

#include <cstdint>

namespace VORT::System
{

// Bytes of physical memory available to new allocations without swapping: the kernel's estimate
// (MemAvailable of /proc/meminfo), else free plus buffer memory from sysinfo(2). 0 when neither
// can be read.
uint64_t AvailablePhysicalMemory();

// The MemAvailable line of a /proc/meminfo text, in bytes; 0 when the text has none.
uint64_t MemAvailableOf(const char* meminfo);

// Bytes the process may still map under its address-space limit (RLIMIT_AS, `ulimit -v`): the
// limit less what it maps now; UINT64_MAX without a limit. A budget sized by the machine's memory
// is also held to this, or a run under a limit plans for memory it can never have.
uint64_t AddressSpaceLeft();

} // namespace VORT::System

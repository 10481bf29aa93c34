// How much physical memory the machine can hand out now, for the budgets of operations that size
// their strips or batches by it.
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

} // namespace VORT::System

/*
 * Turns the Linux kernel's memory figures into byte counts. The parser works on text alone; the
 * reader feeds it the start of /proc/meminfo and falls back to sysinfo(2) when the parse gives 0.
 * A figure that cannot be read ends as 0 for physical memory but as UINT64_MAX for an
 * address-space limit.
 */
#include "vort/system/SystemMemory.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace VORT::System
{

uint64_t MemAvailableOf(const char* meminfo)
{
    static const char kKey[] = "MemAvailable:";
    for (const char* line = meminfo; line && *line;)
    {
        if (std::strncmp(line, kKey, sizeof kKey - 1) == 0)
        {
            char* end = nullptr;
            const unsigned long long kib = std::strtoull(line + sizeof kKey - 1, &end, 10);
            if (end == line + sizeof kKey - 1)
                return 0;
            while (*end == ' ')
                ++end;
            if (std::strncmp(end, "kB", 2) != 0)
                return 0;
            // A line of 2048 kB gives 2097152 bytes; a count too large for the multiplication is
            // held at UINT64_MAX instead of wrapping.
            return kib > UINT64_MAX / 1024 ? UINT64_MAX : uint64_t(kib) * 1024;
        }
        line = std::strchr(line, '\n');
        if (line)
            ++line;
    }
    return 0;
}

uint64_t AvailablePhysicalMemory()
{
    if (FILE* f = std::fopen("/proc/meminfo", "re"))
    {
        char text[8192];
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = 0;
        if (const uint64_t bytes = MemAvailableOf(text))
            return bytes;
    }
    struct sysinfo s;
    if (sysinfo(&s) != 0)
        return 0;
    // The counts are in units of mem_unit bytes, and a unit of 0 is taken as 1.
    return (uint64_t(s.freeram) + uint64_t(s.bufferram)) * uint64_t(s.mem_unit ? s.mem_unit : 1);
}

uint64_t AddressSpaceLeft()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    // What the process maps now: the first number of statm, in pages.
    uint64_t mapped = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "re"))
    {
        unsigned long long pages = 0;
        if (std::fscanf(f, "%llu", &pages) == 1)
            mapped = uint64_t(pages) * uint64_t(::sysconf(_SC_PAGESIZE));
        std::fclose(f);
    }
    // Already mapping more than the limit gives 0 rather than an unsigned wrap-around.
    return uint64_t(limit.rlim_cur) > mapped ? uint64_t(limit.rlim_cur) - mapped : 0;
}

} // namespace VORT::System

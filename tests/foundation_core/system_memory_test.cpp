// Available physical memory: the MemAvailable line read from the kernel's text, and the answer
// against what procps' free(1) reports in the same moment.
#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <sstream>
#include <string>

#include "tests/support/CommandOutput.h"
#include "vort/system/SystemMemory.h"

using VORT::System::AvailablePhysicalMemory;
using VORT::System::MemAvailableOf;

TEST(SystemMemory, MemAvailableLineIsReadInKibibytes)
{
    const struct
    {
        const char* text;
        uint64_t bytes;
    } cases[] = {
        {"MemTotal:       16318852 kB\nMemFree:         1033348 kB\nMemAvailable:    9543216 kB\n",
         9543216ull * 1024},
        {"MemAvailable: 1 kB", 1024},
        {"MemTotal:       16318852 kB\nMemFree:         1033348 kB\n", 0}, // older kernels: no line
        {"MemAvailable:    abc kB\n", 0},
        {"MemAvailable:    12 MB\n", 0}, // a unit the kernel never writes
        {"XMemAvailable:    12 kB\n", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemAvailableOf(c.text), c.bytes) << c.text;
    EXPECT_EQ(MemAvailableOf(nullptr), 0u);
}

TEST(SystemMemory, AvailableMemoryIsWhatFreeReports)
{
    int status = 0;
    const std::string out = KXTestSupport::CommandOutput("free -b 2>/dev/null", &status);
    ASSERT_EQ(status, 0) << "free(1) from procps is needed";
    // "Mem:  total used free shared buff/cache available"
    std::istringstream lines(out);
    std::string line;
    uint64_t available = 0;
    while (std::getline(lines, line))
        if (line.rfind("Mem:", 0) == 0)
        {
            std::istringstream fields(line.substr(4));
            uint64_t v[6] = {};
            for (uint64_t& x : v)
                fields >> x;
            available = v[5];
        }
    ASSERT_GT(available, 0u);
    const uint64_t ours = AvailablePhysicalMemory();
    struct sysinfo s;
    ASSERT_EQ(sysinfo(&s), 0);
    EXPECT_LE(ours, uint64_t(s.totalram) * s.mem_unit);
    // Other processes allocate between the two readings: within 256 MiB or a tenth.
    const uint64_t tolerance = std::max<uint64_t>(256ull << 20, available / 10);
    EXPECT_LE(ours > available ? ours - available : available - ours, tolerance)
        << "ours " << ours << " free " << available;
}

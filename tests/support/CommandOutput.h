// What a shell command prints, for tests that compare with GDAL's and OGR's tools.
#pragma once

#include <cstdio>
#include <string>

namespace KXTestSupport
{

// The command's standard output (redirect its errors in `command` to keep or drop them); its exit
// status in `status` when asked, -1 when it cannot be started.
inline std::string CommandOutput(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
    {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int rc = pclose(p);
    if (status)
        *status = rc;
    return out;
}

} // namespace KXTestSupport

/*
 * Looks up the path of the trace file and appends text to it. The writing functions all end in
 * DebugLogText, which asks GetDebugLogFile for the path. The file is opened and closed for each
 * text, so no handle is shared between calls.
 */
#include "vort/colour/DebugTrace.h"

#include "vort/system/HostProviders.h"
#include "vort/system/StringUtils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/auxv.h>

namespace VORT::Colour
{

namespace
{

constexpr size_t kLogPathBuffer = 1024;

// A set-user-id or otherwise privileged process must not let its caller pick a file to append to.
bool RunsWithRaisedPrivileges()
{
    return getauxval(AT_SECURE) != 0;
}

std::string ConfiguredLogFile()
{
    if (RunsWithRaisedPrivileges())
        return std::string();
    // A variable set to an empty text counts as unset, and the lookup goes on to the settings.
    if (const char* path = secure_getenv(kDebugLogEnvironment); path && *path)
        return path;
    auto value = System::RasterSetting(u"LogFile");
    if (!value || value->empty())
        return std::string();
    return StringUtils::WideToUtf8(*value);
}

} // namespace

bool GetDebugLogFile(char* buffer)
{
    if (!buffer)
        return false;
    buffer[0] = '\0';
    std::string path = ConfiguredLogFile();
    // The terminator needs a byte too, so 1023 bytes fit and 1024 do not; on failure the buffer
    // holds an empty string.
    if (path.empty() || path.size() >= kLogPathBuffer)
        return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

bool DebugTraceEnabled()
{
    char buffer[kLogPathBuffer];
    return GetDebugLogFile(buffer);
}

void DebugLogText(const std::string& text)
{
    char buffer[kLogPathBuffer];
    if (!GetDebugLogFile(buffer))
        return;
    FILE* file = std::fopen(buffer, "a");
    if (!file)
        return;
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

std::string FormatTraceNumber(double x)
{
    return StringUtils::Format("%.20g", x);
}

void DebugLogNumber(double x)
{
    DebugLogText(FormatTraceNumber(x));
}

} // namespace VORT::Colour

// Every GDAL and OGR call of the table framework runs inside a capture: its warnings and errors
// go to the capture instead of the process's standard error, and the framework turns them into
// its own answers. The last captured failure of the thread stays readable for diagnostics.
#pragma once

#include <string>

namespace Tarno
{

class GdalErrorCapture
{
public:
    GdalErrorCapture();
    ~GdalErrorCapture();
    GdalErrorCapture(const GdalErrorCapture&) = delete;
    GdalErrorCapture& operator=(const GdalErrorCapture&) = delete;

    bool HadFailure() const { return m_failures > 0; }
    // A failure GDAL reported as memory that ran out (an in-memory file that could not grow, a
    // buffer it could not have).
    bool RanOutOfMemory() const { return m_outOfMemory; }
    int WarningCount() const { return m_warnings; }
    const std::string& LastMessage() const { return m_lastMessage; }

private:
    static void Handler(int errorClass, int errorNumber, const char* message) noexcept;
    int m_failures = 0;
    int m_warnings = 0;
    bool m_outOfMemory = false;
    std::string m_lastMessage;
    GdalErrorCapture* m_outer = nullptr;
    bool m_pushed = false;
};

// The last failure text captured on this thread (empty when none).
std::string GetLastFrameworkError();
void SetLastFrameworkError(const std::string& text);

// Opening a table builds its coordinate system through PROJ, which goes on with what an
// allocation that failed did not give and ends the process. Under an address-space limit an
// open therefore starts only while a reserve is left, and otherwise throws std::bad_alloc, as
// the allocation would have, for the run to end with its out-of-memory answer.
void RequireRoomToOpen();

} // namespace Tarno

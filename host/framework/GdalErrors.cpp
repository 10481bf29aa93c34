#include "host/framework/GdalErrors.h"

#include <cpl_error.h>

#include <new>

#include "vort/system/SystemMemory.h"

namespace Tarno
{
namespace
{
thread_local GdalErrorCapture* t_current = nullptr;
thread_local std::string t_lastError;
// Marks the handler the captures install, so that a nested capture can see that it is still the
// thread's current handler.
char g_captureMark;
} // namespace

GdalErrorCapture::GdalErrorCapture() : m_outer(t_current)
{
    t_current = this;
    // Captures nest around every row of a table; while the handler an outer capture installed is
    // still the thread's current one, it already hands every message to the innermost capture.
    if (m_outer && CPLGetErrorHandlerUserData() == &g_captureMark)
        return;
    CPLPushErrorHandlerEx([](CPLErr errorClass, CPLErrorNum number, const char* message)
                          { Handler(static_cast<int>(errorClass), static_cast<int>(number), message); },
                          &g_captureMark);
    m_pushed = true;
}

GdalErrorCapture::~GdalErrorCapture()
{
    if (m_pushed)
        CPLPopErrorHandler();
    t_current = m_outer;
}

void GdalErrorCapture::Handler(int errorClass, int errorNumber, const char* message) noexcept
{
    GdalErrorCapture* capture = t_current;
    if (!capture)
        return;
    if (errorClass >= static_cast<int>(CE_Failure))
    {
        ++capture->m_failures;
        if (errorNumber == CPLE_OutOfMemory)
            capture->m_outOfMemory = true;
        // GDAL calls this from inside its own code, often holding its locks: an exception must
        // not cross it. When memory is too short to keep the text (GDAL reporting that memory ran
        // out, say), the failure is counted without it.
        try
        {
            capture->m_lastMessage = message ? message : "";
            t_lastError = capture->m_lastMessage;
        }
        catch (...)
        {
            capture->m_lastMessage.clear();
        }
    }
    else if (errorClass == static_cast<int>(CE_Warning))
        ++capture->m_warnings;
}

std::string GetLastFrameworkError()
{
    return t_lastError;
}

void SetLastFrameworkError(const std::string& text)
{
    t_lastError = text;
}

void RequireRoomToOpen()
{
    // Measured: a table of points whose open ran short within 4 MiB of the limit died inside
    // PROJ; 16 MiB covers its database and the coordinate system with room to spare.
    constexpr uint64_t kReserve = uint64_t(16) << 20;
    if (VORT::System::AddressSpaceLeft() < kReserve)
        throw std::bad_alloc();
}

} // namespace Tarno

#include "host/framework/GdalErrors.h"

#include <cpl_error.h>

namespace Tarno
{
namespace
{
thread_local GdalErrorCapture* t_current = nullptr;
thread_local std::string t_lastError;
} // namespace

GdalErrorCapture::GdalErrorCapture() : m_outer(t_current)
{
    t_current = this;
    CPLPushErrorHandlerEx([](CPLErr errorClass, CPLErrorNum number, const char* message)
                          { Handler(static_cast<int>(errorClass), static_cast<int>(number), message); },
                          nullptr);
}

GdalErrorCapture::~GdalErrorCapture()
{
    CPLPopErrorHandler();
    t_current = m_outer;
}

void GdalErrorCapture::Handler(int errorClass, int, const char* message)
{
    GdalErrorCapture* capture = t_current;
    if (!capture)
        return;
    if (errorClass >= static_cast<int>(CE_Failure))
    {
        ++capture->m_failures;
        capture->m_lastMessage = message ? message : "";
        t_lastError = capture->m_lastMessage;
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

} // namespace Tarno

#pragma once
// Keeps GDAL's error messages out of a test's log while it lives: the sweeps offer drivers what
// many of them cannot write, and their refusals are expected.
#include <cpl_error.h>

namespace KXTestSupport
{
struct QuietGdalErrors
{
    QuietGdalErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); }
    ~QuietGdalErrors() { CPLPopErrorHandler(); }
    QuietGdalErrors(const QuietGdalErrors&) = delete;
    QuietGdalErrors& operator=(const QuietGdalErrors&) = delete;
};
} // namespace KXTestSupport

// Value breaks of bands whose values a float does not hold (Int32, UInt32 and Float64 cells, some
// beyond the float range) beside a Float32 band: the bounds stay single precision, but every one
// is finite, the ranges follow each other in order, and the first and last enclose the band's
// values as numpy reads them in double, rounded outward to the nearest floats; a band beyond the
// float range ends at its edge, with a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../processing_inspect/WideCellsSupport.h"
#include "processing/KXRasterAnalysis.h"
#include "tests/support/AppTracker.h"
#include "vort/system/StringUtils.h"

namespace widecells::breaks
{

TEST(ValueBreaks, BoundsAreFiniteAndEncloseBandsAtAndBeyondTheFloatRange)
{
    const ptest::TempDir& fx = Fixtures();
    KXTestSupport::CAppTracker tracker;
    ASSERT_NE(tracker.tracker, nullptr);
    CKXRasterAnalysis product;
    for (const std::string title : {"i32", "u32", "f64", "f32", "f64beyond", "f64above"})
    {
        SCOPED_TRACE(title);
        const std::string raster = (fx.path / (title + ".tif")).string();
        const Cells cells = ReadCells(raster);
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (const std::optional<double>& v : cells.values)
            if (v)
                low = std::min(low, *v), high = std::max(high, *v);
        ASSERT_LT(low, high);
        const bool beyond = low < -FLT_MAX || high > FLT_MAX;
        for (const uint32_t n : {1u, 2u, 7u})
        {
            SCOPED_TRACE(n);
            tracker.Clear();
            std::vector<float> lower(n, std::nanf("")), upper(n, std::nanf(""));
            ASSERT_EQ(product.CalculateValueBreaks(VORT::StringUtils::Utf8ToWide(raster).c_str(), n,
                                                   lower.data(), upper.data(), 0, 0, tracker.id),
                      0u);
            for (uint32_t i = 0; i < n; ++i)
            {
                EXPECT_TRUE(std::isfinite(lower[i]) && std::isfinite(upper[i])) << i;
                EXPECT_LE(lower[i], upper[i]) << i;
                if (i > 0)
                    EXPECT_EQ(lower[i], upper[i - 1]) << i;
            }
            // The ends: the band's extremes, clamped to the float range, between the nearest
            // floats around them.
            const double first = std::clamp<double>(low, -FLT_MAX, FLT_MAX);
            const double last = std::clamp<double>(high, -FLT_MAX, FLT_MAX);
            EXPECT_LE(lower[0], first);
            EXPECT_GT(std::nextafter(lower[0], INFINITY), first);
            EXPECT_GE(upper[n - 1], last);
            EXPECT_LT(std::nextafter(upper[n - 1], -INFINITY), last);
            const bool warned = tracker.Log().find("beyond the single-precision range") != std::string::npos;
            EXPECT_EQ(warned, beyond) << tracker.Log();
        }
    }
}

} // namespace widecells::breaks

// Value breaks of bands whose values a float does not hold (Int32, UInt32 and Float64 cells, some
// beyond the float range) beside a Float32 band: the bounds stay single precision, but every one
// is finite, the ranges follow each other in order, and the first and last enclose the band's
// values as GDAL reads them in double, rounded outward to the nearest floats. A band beyond the
// float range needs a bound no float holds: it is refused (20001) with a message that says so,
// and the caller's arrays stay as they were.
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

TEST(ValueBreaks, BoundsAreFiniteAndEncloseBandsOrBeyondTheFloatRangeAreRefused)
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
            const unsigned code =
                product.CalculateValueBreaks(VORT::StringUtils::Utf8ToWide(raster).c_str(), n, lower.data(),
                                             upper.data(), 0, 0, tracker.id);
            const bool said = tracker.Log().find("beyond the single-precision range") != std::string::npos;
            EXPECT_EQ(said, beyond) << tracker.Log();
            if (beyond)
            {
                EXPECT_EQ(code, 20001u);
                for (uint32_t i = 0; i < n; ++i)
                    EXPECT_TRUE(std::isnan(lower[i]) && std::isnan(upper[i])) << i;
                continue;
            }
            ASSERT_EQ(code, 0u);
            for (uint32_t i = 0; i < n; ++i)
            {
                EXPECT_TRUE(std::isfinite(lower[i]) && std::isfinite(upper[i])) << i;
                EXPECT_LE(lower[i], upper[i]) << i;
                if (i > 0)
                    EXPECT_EQ(lower[i], upper[i - 1]) << i;
            }
            // The ends: the band's extremes, between the nearest floats around them.
            const double first = low, last = high;
            EXPECT_LE(lower[0], first);
            EXPECT_GT(std::nextafter(lower[0], INFINITY), first);
            EXPECT_GE(upper[n - 1], last);
            EXPECT_LT(std::nextafter(upper[n - 1], -INFINITY), last);
        }
    }
}

} // namespace widecells::breaks

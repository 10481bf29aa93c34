// Classify's set-up grows as n log n in its ranges, not as n squared: the overlap check answers as
// trying every range against every earlier one did, and a run of four times the ranges costs
// well under sixteen times the processor time.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "../processing/ProcessingTestSupport.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/classify/ClassRanges.h"

using namespace ptest;

namespace
{

ClassifyRange MakeRange(float minimum, float maximum, float value)
{
    ClassifyRange r{};
    r.minimum = minimum;
    r.maximum = maximum;
    r.value = value;
    r.label[0] = u'c';
    return r;
}

// The check as it was written first: every range against every earlier one.
uint32_t CheckEveryPair(const std::vector<ClassifyRange>& ranges)
{
    const uint32_t n = static_cast<uint32_t>(ranges.size());
    for (uint32_t i = 0; i < n; ++i)
    {
        if (ranges[i].minimum > ranges[i].maximum)
            return Classify::Result::MinimumAboveMaximum;
        if (i >= 1)
            if (const uint32_t r = Classify::CheckRangeOverlap(ranges.data(), n, i - 1, i))
                return r;
    }
    return 0;
}

double ProcessorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

} // namespace

TEST(ClassifyManyRanges, OverlapCheckAnswersAsEveryPairDoes)
{
    std::mt19937 random(55);
    const float grid[] = {-std::numeric_limits<float>::infinity(), -2,           -1, 0, 0.5f, 1, 2, 3,
                          std::numeric_limits<float>::infinity(),  std::nanf("")};
    std::uniform_int_distribution<int> pick(0, 9), length(1, 7);
    for (int trial = 0; trial < 20000; ++trial)
    {
        std::vector<ClassifyRange> ranges;
        const int n = length(random);
        for (int i = 0; i < n; ++i)
            ranges.push_back(MakeRange(grid[pick(random)], grid[pick(random)], 1));
        ASSERT_EQ(Classify::CheckRanges(ranges.data(), static_cast<uint32_t>(n)), CheckEveryPair(ranges))
            << "trial " << trial;
    }
}

TEST(ClassifyManyRanges, SetUpGrowsAsNLogN)
{
    TempDir dir;
    const std::string dem = dir / "dem.tif";
    Grid g;
    g.columns = 200;
    g.rows = 200;
    MakeRaster(dem, Kind::Float32Nodata, g);
    // Touching ranges in a shuffled order, and the last one overlapping its neighbour, so that
    // the whole check runs and the run ends with 40016 before it writes anything; then the
    // same ranges classify the raster.
    auto timeRun = [&](uint32_t count, bool overlapAtEnd)
    {
        std::vector<ClassifyRange> ranges;
        for (uint32_t i = 0; i < count; ++i)
            ranges.push_back(MakeRange(float(i) * 0.01f - 100, float(i + 1) * 0.01f - 100, float(i % 1000)));
        std::shuffle(ranges.begin(), ranges.end(), std::mt19937(7));
        if (overlapAtEnd)
            ranges.push_back(MakeRange(-99.995f, -99.985f, 0));
        CKXRasterAnalysis product;
        const std::string out = dir / ("out" + std::to_string(count) + ".tif");
        const double start = ProcessorSeconds();
        const unsigned code =
            product.ClassifyGrid(U(dem).c_str(), 0, static_cast<uint32_t>(ranges.size()), ranges.data(),
                                 U(out).c_str(), u"GTiff", 0, -1, false, -1, u"Other", 0, false, nullptr, 0);
        const double seconds = ProcessorSeconds() - start;
        EXPECT_EQ(code, overlapAtEnd ? 40016u : 0u) << count;
        return seconds;
    };
    const double small = timeRun(25000, true), large = timeRun(100000, true);
    // n log n: about 4.5 times; n squared: 16 times.
    EXPECT_LT(large, 8 * small + 0.05) << "25,000 ranges " << small << " s, 100,000 ranges " << large << " s";
    const double run = timeRun(100000, false);
    EXPECT_LT(run, 10.0) << "classifying 200 x 200 cells into 100,000 ranges took " << run << " s";
}

/*
 * Drives the mapping setters and clip searches of CColourControl with tables of cases and compares
 * the stored limits, tables and modes with numbers worked out by hand. A setter takes a data
 * range, clip bounds and a clip type; the searches turn such bounds into the first and last entry
 * to keep, following the control's rounding rule, and the histogram and user setters are held to
 * the same choices. Many cases share one control, so they also show that a setter replaces what an
 * earlier call left.
 */
#include <gtest/gtest.h>

#include "colour_test_support.h"
#include "vort/colour/ColourControl.h"

#include <vector>

using ColourTest::M;
using namespace VORT::Colour;

namespace
{

// Absolute bounds are data values, percentage bounds are fractions of the range's width, and
// percentile bounds are cumulative shares of the data. Over 0 to 200, a percentage of 0.05 is the
// value 10.
constexpr int32_t kAbsolute = 0;
constexpr int32_t kPercentage = 1;
constexpr int32_t kPercentile = 2;

struct ClipCase
{
    // For histogram bins 0 rounds inward, 1 outward and 2 to the nearest edge; other values, such
    // as 3 and 9, keep the whole sequence.
    int32_t rounding;
    double low;
    double high;
    // Both indices are inclusive, so equal ones keep a single entry.
    int32_t first;
    int32_t last;
};

} // namespace

TEST(MappingSetup, LinearBounds)
{
    struct Case
    {
        bool clip;
        int32_t type;
        double low, high;
        // The stored bounds differ from the inputs where clipping adjusts them: an absolute low of
        // -50 becomes 0, the start of the range, but stays -50 with clipping off. Crossed bounds
        // raise the high to the low, so 0.9 and 0.1 both end at 0.9 * 200 = 180.
        double min, max, storedLow, storedHigh;
    } cases[] = {
        {true, kPercentage, 0.05, 0.95, 10, 190, 0.05, 0.95},
        {true, kAbsolute, -50, 120, 0, 120, 0, 120},
        {false, kPercentage, 0.05, 0.95, 0, 200, 0.05, 0.95},
        {false, kAbsolute, -50, 120, 0, 200, -50, 120},
        {true, kPercentage, 0.9, 0.1, 180, 180, 0.9, 0.9},
        // Percentile without a histogram narrows by fractions of the range.
        {true, kPercentile, 0.25, 0.75, 50, 150, 0.25, 0.75},
        // An unknown clip type keeps the range and the bounds.
        {true, 9, 0.25, 0.75, 0, 200, 0.25, 0.75},
    };
    for (const Case& k : cases)
    {
        CColourControl c;
        c.SetLinearMapping(0, 200, k.clip, k.type, k.low, k.high);
        EXPECT_EQ(c.mapping.kind, static_cast<int32_t>(DataMappingKind::Linear));
        EXPECT_DOUBLE_EQ(c.mapping.minimum, k.min) << k.type << " " << k.low;
        EXPECT_DOUBLE_EQ(c.mapping.maximum, k.max) << k.type << " " << k.low;
        // When the limits coincide the range is 1 instead of 0, so a division by it stays defined.
        EXPECT_DOUBLE_EQ(c.mapping.range, k.max == k.min ? 1.0 : k.max - k.min);
        EXPECT_DOUBLE_EQ(c.clipLow, k.storedLow);
        EXPECT_DOUBLE_EQ(c.clipHigh, k.storedHigh);
        EXPECT_EQ(c.clipEnabled, k.clip);
        EXPECT_EQ(c.clipType, k.type);
        EXPECT_EQ(c.mode, M(ColourMappingMode::Linear));
        EXPECT_FALSE(c.rangeFromData);
    }
}

TEST(MappingSetup, LinearAndLogFromHistogramUseClipBins)
{
    const std::vector<double> histogram = {0.1, 0.3, 0.6, 0.9, 1.0};
    CColourControl c;
    c.binRounding = 0; // inward: bins 1..3 for 0.04..0.97
    // Five bins over 0 to 50 are 10 wide. The bounds 0.04 and 0.97 cut into bins 0 and 4, inward
    // rounding drops both, and bins 1 to 3 span 10 to 40.
    c.SetLinearMappingFromHistogram(0, 50, histogram, true, kPercentile, 0.04, 0.97);
    EXPECT_DOUBLE_EQ(c.mapping.minimum, 10.0);
    EXPECT_DOUBLE_EQ(c.mapping.maximum, 40.0);
    EXPECT_DOUBLE_EQ(c.clipLow, 0.04);

    c.SetLogMappingFromHistogram(0, 50, histogram, 10, 1, true, kPercentile, 0.04, 0.97);
    EXPECT_EQ(c.mode, M(ColourMappingMode::Log));
    // A log mapping stores its limits on the log scale; the getters convert them back to data
    // values, hence the tolerance.
    EXPECT_NEAR(c.mapping.GetMinimum(), 10.0, 1e-9);
    EXPECT_NEAR(c.mapping.GetMaximum(), 40.0, 1e-9);

    c.SetLogMapping(0, 1000, 10, 1, true, kAbsolute, 10, 100);
    // With base 10 and threshold 1 the stored limit is 1 + log10 of the value: 10 gives 2 and 100
    // gives 3.
    EXPECT_NEAR(c.mapping.minimum, 2.0, 1e-12);
    EXPECT_NEAR(c.mapping.maximum, 3.0, 1e-12);
    EXPECT_EQ(c.mapping.base, 10.0);

    // An empty histogram falls back to fractions of the range.
    c.SetLinearMappingFromHistogram(0, 100, {}, true, kPercentile, 0.1, 0.9);
    EXPECT_DOUBLE_EQ(c.mapping.minimum, 10.0);
    EXPECT_DOUBLE_EQ(c.mapping.maximum, 90.0);
}

TEST(MappingSetup, FindClipBins)
{
    // Bin i covers the shares from c[i - 1] to c[i], starting at 0. Nearest rounding treats each
    // bound alone: 0.92 is closer to 0.9 than to 1.0, so the last bin is 3, and 0.07 is closer to
    // 0.1 than to 0, so the first is 1.
    const std::vector<double> c = {0.1, 0.3, 0.6, 0.9, 1.0};
    // In the crossed case, inward rounding moves 0.65 up to bin 4 and 0.62 down to bin 2, and the
    // middle of the two is 3.
    const ClipCase cases[] = {
        {0, 0.04, 0.97, 1, 3},
        {1, 0.04, 0.97, 0, 4},
        {2, 0.04, 0.97, 0, 4},
        {3, 0.04, 0.97, 0, 4},
        {2, 0.04, 0.92, 0, 3},
        {0, 0.0, 1.0, 0, 4},
        {2, 0.07, 0.5, 1, 2},
        {9, 0.3, 0.4, 0, 4},
        // Crossed bounds meet in the middle.
        {0, 0.65, 0.62, 3, 3},
    };
    CColourControl control;
    for (const ClipCase& k : cases)
    {
        control.binRounding = k.rounding;
        // No case expects -9, so a search that leaves an output unwritten is noticed.
        int32_t a = -9, b = -9;
        control.FindClipBins(c, k.low, k.high, a, b);
        EXPECT_EQ(a, k.first) << k.rounding << " " << k.low << " " << k.high;
        EXPECT_EQ(b, k.last) << k.rounding << " " << k.low << " " << k.high;
    }
}

// An empty sequence gives 0 and -1, so a loop from first to last runs zero times and last - first
// + 1 is 0. A single entry is kept under each rounding.
TEST(MappingSetup, ClipSearchesOverShortSequences)
{
    CColourControl control;
    for (int32_t rounding : {0, 1, 2})
    {
        control.binRounding = rounding;
        int32_t a = -9, b = -9;
        control.FindClipBins({}, 0.1, 0.9, a, b);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, -1);
        control.FindClipBins({0.5}, 0.1, 0.9, a, b);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        control.FindClipPairsByValue({{3, 1}}, 0, 5, a, b);
        EXPECT_EQ(a, 0);
        EXPECT_EQ(b, 0);
        control.FindClipPairsByFraction({}, 0, 5, a, b);
        EXPECT_EQ(b, -1);
    }
}

TEST(MappingSetup, FindClipPairs)
{
    // By value, inward rounding takes 12 up to pair 2 and 18 down to pair 1; they cross, and the
    // whole-number middle is 1. Nearest rounding takes them to the values 10 and 20, pairs 1 and
    // 2.
    const MappingPairs pairs = {{0, 0.1}, {10, 0.3}, {20, 0.6}, {30, 1.0}};
    const ClipCase byValue[] = {
        {0, 12, 18, 1, 1}, {1, 12, 18, 1, 1}, {2, 12, 18, 1, 2}, {0, 0, 30, 0, 3},
        {1, 0, 30, 0, 2},  {2, 16, 24, 2, 2}, {9, 12, 18, 0, 3},
    };
    CColourControl control;
    for (const ClipCase& k : byValue)
    {
        control.binRounding = k.rounding;
        int32_t a = -9, b = -9;
        control.FindClipPairsByValue(pairs, k.low, k.high, a, b);
        EXPECT_EQ(a, k.first) << k.rounding << " " << k.low << " " << k.high;
        EXPECT_EQ(b, k.last) << k.rounding << " " << k.low << " " << k.high;
    }
    // By fraction: the search of the histogram over the pairs' shares.
    control.binRounding = 0;
    // The bound 0.2 cuts into pair 1, which covers 0.1 to 0.3, so pair 2 is the first whole one;
    // it ends at 0.6, the last share within 0.65.
    int32_t a = -9, b = -9;
    control.FindClipPairsByFraction(pairs, 0.2, 0.65, a, b);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 2);
}

TEST(MappingSetup, EqualArea)
{
    const std::vector<double> histogram = {0.1, 0.3, 0.6, 0.9, 1.0};
    CColourControl c;
    c.clipLow = 0.2;
    c.SetEqualAreaMapping(0, 50, histogram, false, kPercentage, 0.05, 0.95);
    EXPECT_EQ(c.mapping.kind, static_cast<int32_t>(DataMappingKind::Table));
    EXPECT_EQ(c.mapping.table, histogram);
    EXPECT_EQ(c.mapping.minimum, 0.0);
    EXPECT_EQ(c.mapping.maximum, 50.0);
    EXPECT_EQ(c.clipLow, 0.2); // left as it was
    EXPECT_EQ(c.mode, M(ColourMappingMode::EqualArea));

    // Bounds become bin edges u and v, and the last bin kept ends at v's edge. Inward, 1.2 and 3.8
    // give edges 2 and 3, so only bin 2. Nearest rounding takes halves up: 0.5 and 4.5 become
    // edges 1 and 5, bins 1 to 4.
    struct Case
    {
        int32_t rounding;
        int32_t type;
        double low, high;
        int32_t a, b;
    } cases[] = {
        // Absolute 12..38 over bins of width 10: u = 1.2, v = 3.8.
        {0, kAbsolute, 12, 38, 2, 2},
        {1, kAbsolute, 12, 38, 1, 3},
        {2, kAbsolute, 12, 38, 1, 3},
        {9, kAbsolute, 12, 38, 0, 4},
        // Percentage 0.1..0.9 of 0..50: 5..45, u = 0.5, v = 4.5.
        {0, kPercentage, 0.1, 0.9, 1, 3},
        {1, kPercentage, 0.1, 0.9, 0, 4},
        {2, kPercentage, 0.1, 0.9, 1, 4},
        // Percentile through the bin search.
        {0, kPercentile, 0.04, 0.97, 1, 3},
        // Everything above the last bin: a >= last sets b to a.
        {0, kAbsolute, 50, 50, 4, 4},
    };
    for (const Case& k : cases)
    {
        c.binRounding = k.rounding;
        c.SetEqualAreaMapping(0, 50, histogram, true, k.type, k.low, k.high);
        // Kept shares are rescaled to end at 1. Bins 1 to 3 have base 0.1 and span 0.8, so 0.3,
        // 0.6 and 0.9 become 0.25, 0.625 and 1.
        const double base = k.a < 1 ? 0.0 : histogram[static_cast<size_t>(k.a - 1)];
        const double span = histogram[static_cast<size_t>(k.b)] - base;
        // Asserted, because the loop below indexes the table on the strength of this count.
        ASSERT_EQ(c.mapping.count, k.b - k.a + 1) << k.rounding << " " << k.type;
        EXPECT_DOUBLE_EQ(c.mapping.minimum, k.a * 10.0);
        EXPECT_DOUBLE_EQ(c.mapping.maximum, 50.0 - (4 - k.b) * 10.0);
        for (int32_t i = k.a; i <= k.b; ++i)
            EXPECT_DOUBLE_EQ(c.mapping.table[static_cast<size_t>(i - k.a)],
                             (histogram[static_cast<size_t>(i)] - base) / span);
    }
    // An empty histogram gives an empty table and no colour, never a read outside it.
    c.SetEqualAreaMapping(0, 50, {}, true, kPercentile, 0.1, 0.9);
    // The ramp supplies colours, so the null colour comes from the empty mapping and not from an
    // empty colour table.
    c.CreateRamp(0, 0xFFFFFFFFFFFFull, 4, 0);
    EXPECT_EQ(c.MapValue(10), c.nullColour);
}

TEST(MappingSetup, UserMappings)
{
    const MappingPairs pairs = {{0, 0.1}, {10, 0.3}, {20, 0.6}, {30, 1.0}};
    CColourControl c;
    c.SetUserMapping(pairs, false, kPercentage, 0.05, 0.95);
    EXPECT_EQ(c.mapping.kind, static_cast<int32_t>(DataMappingKind::Interpolated));
    EXPECT_EQ(c.mapping.breaks, (std::vector<double>{0, 10, 20, 30}));
    EXPECT_EQ(c.mapping.table, (std::vector<double>{0.1, 0.3, 0.6, 1.0}));
    EXPECT_EQ(c.mode, M(ColourMappingMode::User));

    c.binRounding = 0;
    c.SetUserMapping(pairs, true, kAbsolute, 5, 25);
    // Inward: points 10 and 20; shares renormalised from 0.1 (before point 1) to 0.6.
    EXPECT_EQ(c.mapping.breaks, (std::vector<double>{10, 20}));
    ASSERT_EQ(c.mapping.table.size(), 2u);
    // The first share becomes (0.3 - 0.1) / (0.6 - 0.1) = 0.4.
    EXPECT_DOUBLE_EQ(c.mapping.table[0], 0.4);
    EXPECT_DOUBLE_EQ(c.mapping.table[1], 1.0);
    EXPECT_EQ(c.clipLow, 5.0);

    c.MapUserMap({{0, 0}, {10, 5}}, 0);
    EXPECT_EQ(c.mapping.kind, static_cast<int32_t>(DataMappingKind::Step));
    EXPECT_EQ(c.clipType, kPercentile);
    c.MapUserMap({{0, 0}, {10, 5}}, 1);
    EXPECT_EQ(c.mapping.kind, static_cast<int32_t>(DataMappingKind::Interpolated));

    // No pairs: an empty mapping that colours nothing.
    c.SetUserMapping({}, true, kPercentile, 0.1, 0.9);
    c.CreateRamp(0, 0xFFFFFFFFFFFFull, 4, 0);
    EXPECT_EQ(c.MapValue(3), c.nullColour);
}

// The auto forms get no range, so they set rangeFromData; equal area even has the Linear kind, as
// there is no histogram to build a table from. SetIndexMapping runs after them because the flag
// must be true beforehand to show that it is cleared.
TEST(MappingSetup, AutoIndexAndDirectForms)
{
    CColourControl c;
    c.SetLinearAutoMapping(true, kPercentage, 0.1, 0.9);
    EXPECT_TRUE(c.rangeFromData);
    EXPECT_TRUE(c.clipEnabled);
    EXPECT_EQ(c.clipLow, 0.1);
    EXPECT_EQ(c.mapping.kind, static_cast<int32_t>(DataMappingKind::Linear));
    EXPECT_EQ(c.mode, M(ColourMappingMode::Linear));
    c.SetLogAutoMapping(2, 5, false, kAbsolute, 0.2, 0.8);
    EXPECT_EQ(c.mode, M(ColourMappingMode::Log));
    EXPECT_EQ(c.mapping.base, 2.0);
    EXPECT_EQ(c.mapping.threshold, 5.0);
    EXPECT_TRUE(c.rangeFromData);
    c.SetEqualAreaAutoMapping(false, kPercentile, 0.05, 0.95);
    EXPECT_EQ(c.mode, M(ColourMappingMode::EqualArea));
    EXPECT_EQ(c.mapping.kind, static_cast<int32_t>(DataMappingKind::Linear));
    c.SetIndexMapping();
    EXPECT_EQ(c.mode, M(ColourMappingMode::Index));
    EXPECT_EQ(c.mapping.kind, static_cast<int32_t>(DataMappingKind::Identity));
    EXPECT_FALSE(c.rangeFromData);
    c.SetDirectMapping(0);
    EXPECT_EQ(c.mapping.kind, static_cast<int32_t>(DataMappingKind::Identity));
    EXPECT_EQ(c.directDepth, 0);
}

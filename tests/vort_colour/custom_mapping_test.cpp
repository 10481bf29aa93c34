/*
 * Loads custom mappings, lists of value and colour points, into a colour control and checks the
 * colour table, break values and mode that come out. The tests fill a CustomMapping, hand it to
 * the control and then read the control's fields or ask MapValue for the colour of one value. The
 * control refers to its statistics through a plain pointer, so the local BandStatistics has to
 * stay alive while the control uses it. Loads that need a range or a histogram depend on that
 * pointer being set first.
 */
#include <gtest/gtest.h>

#include "colour_test_support.h"
#include "host/rasterops/IRasterOps.h"
#include "vort/colour/ColourControl.h"

#include <vector>

using ColourTest::StatisticsOver;
using namespace VORT::Colour;

namespace
{

constexpr uint32_t kBlack = 0x000000u;
constexpr uint32_t kWhite = 0xFFFFFFu;

// The value goes unmasked into all three colour bytes, so it must be at most 255: 128 gives
// 0x808080, while 256 would spill into the next channel.
uint32_t Grey(uint32_t v)
{
    return v | v << 8 | v << 16;
}

// The kind decides how the points 0 and 100 are read: 0 takes them as data values, 1 as
// percentages of the statistics' range and 2 as percentiles of the histogram.
CustomMapping BlackToWhite(bool interpolate, int32_t kind = 0)
{
    CustomMapping m;
    m.interpolate = interpolate;
    m.rgbInterpolation = true;
    m.valueKind = kind;
    m.points = {{0, kBlack}, {100, kWhite}};
    return m;
}

// The size is asserted first because front() and back() need a filled table. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void ExpectDefaultRamp(const CColourControl& c, double minimum, double maximum)
{
    ASSERT_EQ(c.colourTable.size(), 256u);
    EXPECT_EQ(c.colourTable.front().colour, 0xFF0000u); // blue
    EXPECT_EQ(c.colourTable.back().colour, 0x0000FFu);  // red
    EXPECT_EQ(c.tableKind, 1);
    EXPECT_EQ(c.mode, static_cast<int32_t>(ColourMappingMode::Linear));
    EXPECT_EQ(c.mapping.minimum, minimum);
    EXPECT_EQ(c.mapping.maximum, maximum);
    EXPECT_FALSE(c.clipEnabled);
    EXPECT_EQ(c.clipType, 1);
    EXPECT_EQ(c.clipLow, 0.05);
    EXPECT_EQ(c.clipHigh, 0.95);
}

} // namespace

TEST(CustomMapping, InterpolatedRgbBlackToWhite)
{
    const BandStatistics stats = StatisticsOver(0, 100);
    CColourControl c;
    c.statistics = &stats;
    ASSERT_TRUE(c.LoadGhxCustomMapping(BlackToWhite(true)).succeeded);
    ASSERT_EQ(c.colourTable.size(), 256u);
    for (uint32_t i = 0; i < 256; ++i)
    {
        // With 256 entries between 0 and 255, entry i lies exactly i grey levels up, so no
        // rounding tolerance is needed.
        EXPECT_EQ(c.colourTable[i].colour, Grey(i)) << i;
        EXPECT_EQ(c.colourTable[i].colour3, Grey(i));
    }
    EXPECT_EQ(c.mode, static_cast<int32_t>(ColourMappingMode::CustomRamp));
    // 50 sits at the interpolated position 127.51, whose ceiling is entry 128.
    EXPECT_EQ(c.MapValue(50), Grey(128));
    // A value below the first break takes entry 0, while the break itself sits at position 0.01
    // and rounds up to entry 1. At the top, 100 sits at 255.01, whose ceiling 256 is held to the
    // last entry, 255.
    EXPECT_EQ(c.MapValue(-5), Grey(0));
    EXPECT_EQ(c.MapValue(0), Grey(1));
    EXPECT_EQ(c.MapValue(100), Grey(255));
    EXPECT_EQ(c.MapValue(1000), Grey(255));
    EXPECT_EQ(c.customMapping, BlackToWhite(true));
}

// Without interpolation the table has one entry per point. A value from 0 up to 100 takes the
// second point's colour, so black shows only below the first break, and values past the last break
// stay white.
TEST(CustomMapping, StepPoints)
{
    const BandStatistics stats = StatisticsOver(0, 100);
    CColourControl c;
    c.statistics = &stats;
    ASSERT_TRUE(c.LoadGhxCustomMapping(BlackToWhite(false)).succeeded);
    ASSERT_EQ(c.colourTable.size(), 2u);
    EXPECT_EQ(c.mode, static_cast<int32_t>(ColourMappingMode::CustomStep));
    EXPECT_EQ(c.mapping.kind, static_cast<int32_t>(DataMappingKind::Step));
    struct Case
    {
        double x;
        uint32_t colour;
    } cases[] = {{-1, kBlack}, {0, kWhite}, {50, kWhite}, {100, kWhite}, {500, kWhite}};
    for (const Case& k : cases)
        EXPECT_EQ(c.MapValue(k.x), k.colour) << k.x;
    // Reversal acts when a value is looked up, with no new load: -1 moves from the first of the
    // two entries to the last.
    c.reverse = true;
    EXPECT_EQ(c.MapValue(-1), kWhite);
}

TEST(CustomMapping, PercentagesAndPercentilesBecomeDataValues)
{
    const BandStatistics range = StatisticsOver(10, 110);
    CColourControl c;
    c.statistics = &range;
    CustomMapping m = BlackToWhite(true, 1);
    m.points = {{0, kBlack}, {50, Grey(128)}, {100, kWhite}};
    ASSERT_TRUE(c.LoadGhxCustomMapping(m).succeeded);
    // Percentages are taken of the range 10 to 110, so 50 becomes 10 + 0.5 * 100 = 60.
    EXPECT_EQ(c.mapping.breaks, (std::vector<double>{10, 60, 110}));
    EXPECT_EQ(c.mapping.table, (std::vector<double>{0.01, 127.01, 255.01}));

    // Four bins of 25 each holding a quarter of the cells.
    StatisticsBin bins[4];
    // The last field is the running share: 0.25, 0.5, 0.75, 1. Percentile 10 lies 0.10 / 0.25 =
    // 0.4 into the first bin, which is 10; percentile 90 lies 0.15 / 0.25 = 0.6 into the last,
    // which is 75 + 15 = 90.
    for (int j = 0; j < 4; ++j)
        bins[j] = {25.0 * j, 25.0 * (j + 1), 25.0 * j, 25.0 * (j + 1), 10, 0.25 * (j + 1)};
    BandStatistics histogram = StatisticsOver(0, 100);
    histogram.binCount = 4;
    histogram.bins = bins;
    c.statistics = &histogram;
    m.valueKind = 2;
    m.points = {{10, kBlack}, {50, Grey(128)}, {90, kWhite}};
    ASSERT_TRUE(c.LoadGhxCustomMapping(m).succeeded);
    ASSERT_EQ(c.mapping.breaks.size(), 3u);
    EXPECT_DOUBLE_EQ(c.mapping.breaks[0], 10.0);
    EXPECT_DOUBLE_EQ(c.mapping.breaks[1], 50.0);
    EXPECT_DOUBLE_EQ(c.mapping.breaks[2], 90.0);

    // Empty bins (no share to divide) and no bins at all give defined values.
    for (StatisticsBin& bin : bins)
        bin.cumulativeFraction = 0.0;
    ASSERT_TRUE(c.LoadGhxCustomMapping(m).succeeded);
    for (double value : c.mapping.breaks)
        EXPECT_TRUE(value >= 0.0 && value <= 100.0) << value;
    // The count is cleared along with the pointer, so that it never announces bins that the
    // pointer does not lead to.
    histogram.binCount = 0;
    histogram.bins = nullptr;
    ASSERT_TRUE(c.LoadGhxCustomMapping(m).succeeded);
    EXPECT_EQ(c.mapping.breaks, (std::vector<double>{10, 50, 90}));
}

// Fewer than two points still count as a successful load, whether interpolated or stepped: the
// control falls back to its default ramp over the range of the statistics.
TEST(CustomMapping, TooFewPointsGiveTheDefaultRamp)
{
    const BandStatistics stats = StatisticsOver(-5, 45);
    CColourControl one;
    one.statistics = &stats;
    CustomMapping m = BlackToWhite(true);
    m.points.resize(1);
    ASSERT_TRUE(one.LoadGhxCustomMapping(m).succeeded);
    ExpectDefaultRamp(one, -5, 45);

    CColourControl none;
    none.statistics = &stats;
    m.interpolate = false;
    m.points.clear();
    ASSERT_TRUE(none.LoadGhxCustomMapping(m).succeeded);
    ExpectDefaultRamp(none, -5, 45);
}

TEST(CustomMapping, MissingStatistics)
{
    // Data values need no statistics; percentages and the default range do.
    CColourControl values;
    EXPECT_TRUE(values.LoadGhxCustomMapping(BlackToWhite(true)).succeeded);
    EXPECT_EQ(values.colourTable.size(), 256u);

    CColourControl percent;
    VORT::OperationStatus status = percent.LoadGhxCustomMapping(BlackToWhite(true, 1));
    EXPECT_FALSE(status.succeeded);
    EXPECT_EQ(status.code, 20000);
    EXPECT_TRUE(percent.GetMessages().HasError());

    CColourControl fallback;
    // A mapping without points asks for the default ramp, which has no range to span here, so the
    // load fails with the same code as the percentages.
    CustomMapping empty;
    status = fallback.LoadGhxCustomMapping(empty);
    EXPECT_FALSE(status.succeeded);
    EXPECT_EQ(status.code, 20000);

    // Through the colour description as well.
    CColourControl described;
    TransformInfo info;
    info.userDefinedMapping = true;
    info.customMapping = BlackToWhite(false, 2);
    EXPECT_EQ(described.ApplyColourInfo(info).code, 20000);
}

TEST(CustomMapping, HslInterpolationAndAlpha)
{
    CColourControl c;
    CustomMapping m;
    m.interpolate = true;
    m.rgbInterpolation = false;
    m.points = {{0, 0x110000FFu}, {1, 0x22FF0000u}}; // red (alpha 0x11) to blue (alpha 0x22)
    ASSERT_TRUE(c.LoadGhxCustomMapping(m).succeeded);
    ASSERT_EQ(c.colourTable.size(), 256u);
    // The alpha is the second point's, except for the very first entry.
    EXPECT_EQ(c.colourTable[0].colour, 0x110000FFu);
    EXPECT_EQ(c.colourTable[255].colour, 0x22FF0000u);
    // The alpha is not blended along the ramp: entry 1 already carries 0x22 in full.
    EXPECT_EQ(c.colourTable[1].colour >> 24, 0x22u);
    // Hue runs from 0 to 2/3 through green, not through magenta.
    const uint32_t middle = c.colourTable[128].colour;
    EXPECT_GT((middle >> 8) & 0xFF, 200u);
}

// With 600 points for 256 entries, several points must share an entry. The largest value still has
// to resolve to the last entry and not to an index past it.
TEST(CustomMapping, MoreThan256PointsStayInsideTheTable)
{
    CColourControl c;
    CustomMapping m;
    m.interpolate = true;
    m.rgbInterpolation = true;
    for (int i = 0; i < 600; ++i)
        m.points.push_back({static_cast<double>(i), static_cast<uint32_t>(i)});
    ASSERT_TRUE(c.LoadGhxCustomMapping(m).succeeded);
    EXPECT_EQ(c.colourTable.size(), 256u);
    EXPECT_EQ(c.MapValue(599), c.colourTable[255].colour);
}

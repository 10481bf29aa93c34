/*
 * Checks how CColourControl fills its colour table, sets up a value mapping and turns a number
 * into a packed colour. A test first fills the table with CreateRamp or IndexTable, then chooses a
 * mapping through a setter, the mapping object or ApplyColourInfo, and last calls MapValue.
 * MapValue depends on the table, the mapping, the mode, the reverse flag and the null colour
 * together, so mapping and mode have to agree. Many tests go on using one control, and what an
 * earlier step set stays in force until something replaces it.
 */
#include <gtest/gtest.h>

#include "colour_test_support.h"
#include "vort/colour/ColourControl.h"
#include "vort/colour/ColourValues.h"

#include <cmath>
#include <limits>
#include <vector>

using ColourTest::kBlue16;
using ColourTest::kRed16;
using ColourTest::M;
using ColourTest::Rgb;
using namespace VORT::Colour;

namespace
{

// A table whose entry i has colour i (easy to read back as an index).
void IndexTable(CColourControl& control, size_t n)
{
    control.colourTable.assign(n, ColourTableEntry());
    for (size_t i = 0; i < n; ++i)
        control.colourTable[i].colour = static_cast<uint32_t>(i);
}

} // namespace

TEST(ColourControl, ConstructionDefaults)
{
    CColourControl c;
    EXPECT_TRUE(c.colourTable.empty());
    EXPECT_EQ(c.nullColour, 0xFFFFFFFFu);
    EXPECT_FALSE(c.hasNullColour);
    EXPECT_FALSE(c.reverse);
    EXPECT_EQ(c.tableFlags, (std::array<bool, 5>{true, false, false, false, false}));
    EXPECT_EQ(c.mapping.kind, static_cast<int32_t>(DataMappingKind::Identity));
    // -1 stands for a table kind and a mapping mode not chosen yet; 0 would already be a real
    // table kind, the one an RGB ramp sets.
    EXPECT_EQ(c.tableKind, -1);
    EXPECT_EQ(c.mode, -1);
    EXPECT_EQ(c.directDepth, 1);
    EXPECT_EQ(c.clipType, 2);
    EXPECT_EQ(c.clipLow, 0.05);
    EXPECT_EQ(c.clipHigh, 0.95);
    EXPECT_EQ(c.binRounding, 2);
    EXPECT_FALSE(c.clipMinMaxColour);
    EXPECT_EQ(c.statistics, nullptr);
}

TEST(ColourControl, RgbRampRoundsChannelsHalfAwayFromZero)
{
    CColourControl c;
    ASSERT_TRUE(c.CreateRamp(kBlue16, kRed16, 256, 0));
    ASSERT_EQ(c.colourTable.size(), 256u);
    EXPECT_EQ(c.colourTable[0].colour, Rgb(0, 0, 255));
    EXPECT_EQ(c.colourTable[255].colour, Rgb(255, 0, 0));
    // Entry 128 is 128/255 of the way, so red is 128 and blue is 255 - 128 = 127.
    EXPECT_EQ(c.colourTable[128].colour, Rgb(128, 0, 127));
    for (const ColourTableEntry& e : c.colourTable)
    {
        EXPECT_EQ(e.colour2, e.colour);
        EXPECT_EQ(e.colour3, e.colour);
    }
    EXPECT_EQ(c.tableKind, 0);
}

TEST(ColourControl, RampCounts)
{
    struct Case
    {
        uint64_t count;
        size_t entries;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {1000000000000ull, 65536}};
    // A count of 0 is raised to 1 and a huge one is cut to 65536, which bounds the memory used. A
    // single entry takes the start colour, so the end colour is checked only from two entries on.
    for (const Case& k : cases)
    {
        CColourControl c;
        c.CreateRamp(kBlue16, kRed16, k.count, 1);
        ASSERT_EQ(c.colourTable.size(), k.entries) << k.count;
        EXPECT_EQ(c.colourTable.front().colour, Rgb(0, 0, 255));
        if (k.entries >= 2)
        {
            EXPECT_EQ(c.colourTable.back().colour, Rgb(255, 0, 0));
        }
    }
    // An unknown model leaves the entries at colour 0.
    CColourControl unknown;
    unknown.CreateRamp(kBlue16, kRed16, 5, 7);
    ASSERT_EQ(unknown.colourTable.size(), 5u);
    EXPECT_EQ(unknown.colourTable[2].colour, 0u);
}

TEST(ColourControl, RampDropsAFileMappingOnly)
{
    CColourControl c;
    c.SetLinearMapping(0, 100, false, 0, 0, 1);
    c.CreateRamp(kBlue16, kRed16, 8, 0);
    // A mapping set by a caller survives a new ramp, range included. One marked as coming from a
    // file is replaced, as the second half shows, by a linear 0 to 1 mapping whose range is to be
    // taken from the data.
    EXPECT_EQ(c.mode, M(ColourMappingMode::Linear));
    EXPECT_EQ(c.mapping.maximum, 100.0);
    EXPECT_FALSE(c.rangeFromData);

    c.mappingFromFile = true;
    c.mapping.SetClosedRanges({0}, {1}, {0});
    c.CreateRamp(kBlue16, kRed16, 8, 0);
    EXPECT_FALSE(c.mappingFromFile);
    EXPECT_EQ(c.mapping.kind, static_cast<int32_t>(DataMappingKind::Linear));
    EXPECT_EQ(c.mapping.minimum, 0.0);
    EXPECT_EQ(c.mapping.maximum, 1.0);
    EXPECT_TRUE(c.rangeFromData);
    EXPECT_EQ(c.mode, M(ColourMappingMode::Linear));
    EXPECT_EQ(c.clipType, 1);
    EXPECT_FALSE(c.clipEnabled);
}

TEST(ColourControl, MapValueLinearWithReverseAndClipColours)
{
    CColourControl c;
    IndexTable(c, 10);
    c.SetLinearMapping(0, 100, false, 0, 0.05, 0.95);
    // With ten entries over 0 to 100, the value 50 reads entry 5, and reversed 9 - 5 = 4. The
    // value 100 would be entry 10 and is held at 9. Values outside the range go to the nearest
    // end, however large, unless clipMinMaxColour gives them the null colour; NaN always gets it.
    struct Case
    {
        double x;
        bool reverse;
        bool clipMinMax;
        uint32_t expected;
    } cases[] = {
        {50, false, false, 5},
        {100, false, false, 9},
        {-5, false, false, 0},
        {50, true, false, 4},
        {0, true, false, 9},
        {101, false, true, 0xFFFFFFFFu},
        {-1, false, true, 0xFFFFFFFFu},
        {100, false, true, 9},
        {1e300, false, false, 9},
        {-1e300, false, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, false, 0xFFFFFFFFu},
    };
    for (const Case& k : cases)
    {
        // Both flags are set for each case, because the control is shared and would keep those of
        // the case before.
        c.reverse = k.reverse;
        c.clipMinMaxColour = k.clipMinMax;
        EXPECT_EQ(c.MapValue(k.x), k.expected) << k.x << " reverse " << k.reverse;
    }
}

TEST(ColourControl, MapValueIndexAndDirect)
{
    CColourControl c;
    IndexTable(c, 4);
    c.SetIndexMapping();
    // The fraction is dropped, so 2.7 reads entry 2, and indexes outside the table are held at its
    // ends.
    EXPECT_EQ(c.MapValue(2.7), 2u);
    EXPECT_EQ(c.MapValue(7), 3u);
    EXPECT_EQ(c.MapValue(-3), 0u);

    c.SetDirectMapping(0);
    // At depth 0 the number is itself the colour and the table is not used. Reverse then swaps the
    // lowest and third bytes and leaves the top one, and a number too large for 32 bits gives the
    // null colour instead of being clamped.
    EXPECT_EQ(c.MapValue(0x11223344 + 0.9), 0x11223344u);
    c.reverse = true;
    EXPECT_EQ(c.MapValue(0x11223344), 0x11443322u);
    EXPECT_EQ(c.MapValue(1e30), c.nullColour);
    c.reverse = false;

    IndexTable(c, 256);
    c.SetDirectMapping(3);
    // Depths 2 to 4 set the maximum to 256^depth - 1, here 2^24 - 1, and the whole range is spread
    // over the table, so the maximum reads the last of 256 entries.
    EXPECT_EQ(c.mapping.maximum, 16777215.0);
    EXPECT_EQ(c.MapValue(16777215), 255u);
    c.SetDirectMapping(7); // acts like depth 1
    EXPECT_EQ(c.mapping.maximum, 255.0);
    EXPECT_EQ(c.MapValue(128), 128u);
    c.SetDirectMapping(2);
    EXPECT_EQ(c.mapping.maximum, 65535.0);
    c.SetDirectMapping(4);
    EXPECT_EQ(c.mapping.maximum, 4294967295.0);
}

TEST(ColourControl, MapValueGivesNullColourWhereNothingMaps)
{
    CColourControl c;
    // Differs from the default and from every table index, so a match can only come from the null
    // colour.
    c.nullColour = 0xABCDEFu;
    // Empty table.
    c.SetLinearMapping(0, 1, false, 0, 0, 1);
    EXPECT_EQ(c.MapValue(0.5), 0xABCDEFu);
    IndexTable(c, 4);
    // Text and unstretched kinds have no numeric position.
    c.mapping.SetTextMap({"A"}, {0});
    c.mode = M(ColourMappingMode::LegendText);
    EXPECT_EQ(c.MapValue(0.5), 0xABCDEFu);
    c.mapping.kind = static_cast<int32_t>(DataMappingKind::Unstretched);
    c.mode = M(ColourMappingMode::Linear);
    EXPECT_EQ(c.MapValue(0.5), 0xABCDEFu);
    // A legend range that does not hold the value.
    c.mapping.SetClosedRanges({0}, {1}, {0});
    c.mode = M(ColourMappingMode::LegendDiscrete);
    EXPECT_EQ(c.MapValue(3), 0xABCDEFu);
    // The upper bound belongs to a closed range, so 1 still maps while 3 does not.
    EXPECT_EQ(c.MapValue(1), 0u);
    // A custom step past the table.
    c.MapUserMap({{0, 0}, {10, 1}, {20, 9}}, 0);
    c.mode = M(ColourMappingMode::CustomStep);
    // A value takes the first step whose limit it does not pass: 5 falls under 10 and gives entry
    // 1. 25 is past the last limit and ends on entry 9, which a table of four lacks; -5 falls into
    // the first step.
    EXPECT_EQ(c.MapValue(5), 1u);
    EXPECT_EQ(c.MapValue(25), 0xABCDEFu);
    EXPECT_EQ(c.MapValue(-5), 0u);
}

TEST(ColourControl, ApplyColourInfoCopiesTheDescription)
{
    CColourControl c;
    TransformInfo info;
    ASSERT_TRUE(c.ApplyColourInfo(info).succeeded);
    EXPECT_EQ(c.mapping.kind, static_cast<int32_t>(DataMappingKind::Linear));
    EXPECT_FALSE(c.clipEnabled);
    EXPECT_EQ(c.clipType, 0);
    EXPECT_EQ(c.clipLow, 0.05);
    EXPECT_EQ(c.clipHigh, 0.95);
    EXPECT_FALSE(c.reverse);
    EXPECT_TRUE(c.hasNullColour);
    EXPECT_EQ(c.nullColour, 0xFFFFFFFFu);
    EXPECT_EQ(c.directMax, 8);

    // The description numbers its mappings differently from DataMappingKind, so they go through a
    // translation: 3 becomes 9, for example, not 4.
    const int32_t expectedKinds[] = {1, 2, 3, 9, 5};
    for (int32_t dataMapping = 0; dataMapping < 5; ++dataMapping)
    {
        info.dataMapping = dataMapping;
        c.ApplyColourInfo(info);
        EXPECT_EQ(c.mapping.kind, expectedKinds[dataMapping]) << dataMapping;
    }
    info.dataMapping = 17; // unknown: the kind stays
    c.ApplyColourInfo(info);
    EXPECT_EQ(c.mapping.kind, 5);

    info.paletteName = u"terrain.lut";
    info.hillshade = true;
    info.hillshadeShadow = 0.4;
    info.transparentColour = 0x00112233u;
    info.transparentColourVisible = false;
    info.nullColour = 0x00998877u; // the description's null colour is not used
    c.ApplyColourInfo(info);
    EXPECT_EQ(c.name, u"terrain.lut");
    EXPECT_TRUE(c.hillshade.hillshade);
    EXPECT_EQ(c.hillshade.shadow, 0.4);
    // The null colour is taken from transparentColour, and its visible flag decides hasNullColour.
    EXPECT_EQ(c.nullColour, 0x00112233u);
    EXPECT_FALSE(c.hasNullColour);
}

TEST(ColourControl, HslRampRunsHueStraight)
{
    // Hue runs straight from blue (2/3) down to red (0), so the midpoint is green, not magenta.
    CColourControl c;
    c.CreateRamp(kBlue16, kRed16, 3, 1);
    // Entry 1 of 3 is halfway, at hue (2/3 + 0) / 2 = 1/3, which is green. The shorter way round
    // the circle would pass 5/6, magenta.
    EXPECT_EQ(c.colourTable[1].colour, Rgb(0, 255, 0));
}

/*
 * Loads colour table files into a colour control and checks the status code, the table entries,
 * the mapping and the warnings that the load leaves behind. LoadColourTableFile picks a reader by
 * extension, while other cases call the .rcp, .leg or .lut reader directly. MapValue is then used
 * to show that the mapping and the table agree. The .rcp cases that succeed have the statistics
 * pointer set before the load, and the pointed-to object must stay alive as long as the control
 * may use it. Messages add up in a control across loads, so tests that count warnings mostly start
 * with a new one.
 */
#include <gtest/gtest.h>

#include "colour_test_support.h"
#include "host/rasterops/IRasterOps.h"
#include "vort/colour/ColourControl.h"
#include "vort/colour/ColourValues.h"
#include "vort/system/StringUtils.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

using ColourTest::Fixture;
using ColourTest::M;
using ColourTest::Rgb;
using ColourTest::StatisticsOver;
using namespace VORT::Colour;
using VORT::StringUtils::Utf8ToWide;

namespace
{

// Counts the messages of kind 520, the kind these tests take for a warning. It walks the whole log
// of the control, so the result is a total over all loads so far and not the number of the last
// load.
size_t CountWarnings(CColourControl& c)
{
    size_t n = 0;
    for (size_t i = 0; i < c.GetMessages().GetCount(); ++i)
        n += c.GetMessages().GetItem(i)->GetKind() == 520 ? 1 : 0;
    return n;
}

} // namespace

TEST(ColourFiles, DispatchByExtension)
{
    struct Case
    {
        const char* name;
        bool succeeded;
        // The two .txt rows show the order of the checks: both have an extension without a reader,
        // yet the missing one gives 20119 and the present one 20104, so existence is tested before
        // the extension.
        int32_t code;
    } cases[] = {
        {"gaps.lut", true, 0},         {"cmyk.tbl", true, 0},         {"plain.clr", true, 0},
        {"discrete.leg", true, 0},     {"notes.txt", false, 20104},   {"missing.txt", false, 20119},
        {"missing.lut", false, 20119}, {"missing.rcp", false, 20119},
    };
    for (const Case& k : cases)
    {
        CColourControl c;
        VORT::OperationStatus status = c.LoadColourTableFile(Fixture(k.name));
        EXPECT_EQ(status.succeeded, k.succeeded) << k.name;
        EXPECT_EQ(status.code, k.code) << k.name;
    }
    // Extensions compare without regard to case.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kx_colour_dispatch";
    std::filesystem::create_directories(folder);
    // The same .lut text is copied under three extensions. All of them end with tableKind 2, so
    // .lut, .tbl and .clr share one kind of table, whatever the case of the letters.
    for (const char* name : {"grey.Lut", "grey.TBL", "grey.clr"})
    {
        // Without overwrite_existing, copy_file throws when the target is there already, for
        // example after an earlier run that stopped before the folder was removed.
        std::filesystem::copy_file(std::string(KX_TEST_DATA_DIR) + "/colour/gaps.lut", folder / name,
                                   std::filesystem::copy_options::overwrite_existing);
        CColourControl c;
        EXPECT_TRUE(c.LoadColourTableFile(Utf8ToWide((folder / name).string())).succeeded) << name;
        EXPECT_EQ(c.tableKind, 2) << name;
    }
    std::filesystem::remove_all(folder);
}

TEST(ColourFiles, MalformedFilesGiveTheirCodes)
{
    struct Case
    {
        const char* name;
        bool succeeded;
        int32_t code;
        // Compared only when the load succeeds; in the rows that fail, the 0 takes no part in the
        // test.
        size_t entries;
    } cases[] = {
        {"capitals.rcp", false, 20118, 0},   {"empty.rcp", false, 20118, 0},
        {"bad_count.rcp", false, 20000, 0},  {"bad_field.rcp", false, 20000, 0},
        {"garbage.leg", true, 0, 0},         {"hostile.lut", true, 0, 3},
        {"hostile_map.clr", true, 0, 65535}, {"notes.txt", false, 20104, 0},
        {"huge_value.leg", true, 0, 1},
    };
    for (const Case& k : cases)
    {
        CColourControl c;
        const BandStatistics stats = StatisticsOver(0, 100);
        c.statistics = &stats;
        VORT::OperationStatus status = c.LoadColourTableFile(Fixture(k.name));
        EXPECT_EQ(status.succeeded, k.succeeded) << k.name;
        EXPECT_EQ(status.code, k.code) << k.name;
        // Success does not promise colours: garbage.leg loads with an empty table, so the status
        // alone does not tell whether there is anything to map to.
        if (k.succeeded)
        {
            EXPECT_EQ(c.colourTable.size(), k.entries) << k.name;
        }
    }
}

// /dev/zero never reaches an end, so a reader that simply read up to the end of the file would not
// return. The .rcp reader answers with its own code 20118, where the .lut and .leg readers give
// 20119.
TEST(ColourFiles, DevicesAndFoldersAreNoColourTables)
{
    CColourControl c;
    EXPECT_EQ(c.LoadLutFile(u"/dev/zero").code, 20119);
    EXPECT_EQ(c.LoadLegFile(u"/dev/null").code, 20119);
    EXPECT_EQ(c.LoadRcpFile(u"/dev/zero").code, 20118);
    // The folder carries the extension .lut so that the extension itself is accepted and the
    // refusal comes from its being a folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kx_colour_folder.lut";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(c.LoadColourTableFile(Utf8ToWide(folder.string())).code, 20119);
    std::filesystem::remove_all(folder);
}

TEST(ColourFiles, RcpSignaturesAndRows)
{
    const BandStatistics stats = StatisticsOver(0, 200);
    CColourControl c;
    c.statistics = &stats;
    ASSERT_TRUE(c.LoadRcpFile(Fixture("values.rcp")).succeeded);
    EXPECT_EQ(c.customMapping.valueKind, 0);
    EXPECT_TRUE(c.customMapping.interpolate);
    EXPECT_TRUE(c.customMapping.rgbInterpolation);
    ASSERT_EQ(c.customMapping.points.size(), 3u);
    EXPECT_EQ(c.customMapping.points[1].value, 50.0);
    EXPECT_EQ(c.customMapping.points[1].colour, Rgb(0, 255, 0));
    EXPECT_EQ(c.mode, M(ColourMappingMode::CustomRamp));
    ASSERT_EQ(c.colourTable.size(), 256u);
    // A value below the first point takes the first point's colour and does not become the null
    // colour, unlike a value outside the rows of a legend.
    EXPECT_EQ(c.MapValue(-1), Rgb(0, 0, 255));
    EXPECT_EQ(c.MapValue(100), Rgb(255, 0, 0));
    // 50 is the value of the middle point and lands on entry 128 of 256, halfway through the
    // table. The result is compared with that entry and not with pure green, because a ramp in 256
    // steps need not hit a point's colour exactly.
    EXPECT_EQ(c.MapValue(50), c.colourTable[128].colour);

    CColourControl p;
    p.statistics = &stats;
    ASSERT_TRUE(p.LoadRcpFile(Fixture("percentiles.rcp")).succeeded);
    // The kind of the point values comes from the file: this one sets 2, while values.rcp gives 0.
    EXPECT_EQ(p.customMapping.valueKind, 2);

    // No rows: the default blue-to-red ramp over the statistics.
    CColourControl zero;
    zero.statistics = &stats;
    ASSERT_TRUE(zero.LoadRcpFile(Fixture("zero_rows.rcp")).succeeded);
    EXPECT_EQ(zero.colourTable.size(), 256u);
    EXPECT_EQ(zero.tableKind, 1);
    EXPECT_EQ(zero.mode, M(ColourMappingMode::Linear));
    // The upper end is that of the statistics, which run from 0 to 200, because a file without
    // rows has no point to take it from. The mode is accordingly Linear and not CustomRamp.
    EXPECT_EQ(zero.mapping.maximum, 200.0);

    // Rows beyond the count and rows that are too short are skipped with a warning; a count
    // larger than the file reads what is there.
    struct Case
    {
        const char* name;
        size_t points;
    } cases[] = {{"extra_rows.rcp", 2}, {"short_row.rcp", 2}, {"large_count.rcp", 2}};
    for (const Case& k : cases)
    {
        CColourControl r;
        r.statistics = &stats;
        ASSERT_TRUE(r.LoadRcpFile(Fixture(k.name)).succeeded) << k.name;
        EXPECT_EQ(r.customMapping.points.size(), k.points) << k.name;
        // One warning is expected for large_count.rcp as well, so a count that the file does not
        // fulfil is reported even though the load succeeds.
        EXPECT_EQ(CountWarnings(r), 1u) << k.name;
    }
}

TEST(ColourFiles, LegendsNumericAndText)
{
    CColourControl discrete;
    ASSERT_TRUE(discrete.LoadLegFile(Fixture("discrete.leg")).succeeded);
    ASSERT_EQ(discrete.colourTable.size(), 2u);
    EXPECT_EQ(discrete.mode, M(ColourMappingMode::LegendDiscrete));
    // The boundary value 10 belongs to the lower row in a discrete legend, hence red. The
    // continuous legend further down gives green for the same value, and its upper end 20 already
    // falls to the null colour.
    EXPECT_EQ(discrete.MapValue(10), Rgb(255, 0, 0));
    EXPECT_EQ(discrete.MapValue(15), Rgb(0, 255, 0));
    EXPECT_EQ(discrete.MapValue(25), discrete.nullColour);
    EXPECT_TRUE(discrete.hasNullColour);
    EXPECT_EQ(discrete.nullColour, 0x808080u);
    const ColourTableEntry& first = discrete.colourTable[0];
    EXPECT_EQ(first.label, "low");
    EXPECT_EQ(first.value1, 1);
    EXPECT_EQ(first.value2, 2);
    EXPECT_EQ(first.value3, 0.5f);
    EXPECT_EQ(first.value4, 3);
    const ColourTableEntry& second = discrete.colourTable[1];
    EXPECT_EQ(second.label, "10 to 20");
    EXPECT_EQ(second.value1, 4);
    EXPECT_EQ(second.colour3, Rgb(255, 0, 0)); // kept from the previous row
    EXPECT_EQ(second.value4, 3);
    EXPECT_TRUE(discrete.mappingFromFile);
    EXPECT_EQ(discrete.tableKind, 3);
    EXPECT_EQ(discrete.tableFlags, (std::array<bool, 5>{false, true, true, true, true}));
    // The name is the file name without folder and extension, while tableFile and the mapping's
    // name keep the full path.
    EXPECT_EQ(discrete.name, u"discrete");
    EXPECT_EQ(discrete.tableFile, Fixture("discrete.leg"));
    EXPECT_EQ(discrete.mapping.name, Fixture("discrete.leg"));

    CColourControl continuous;
    ASSERT_TRUE(continuous.LoadLegFile(Fixture("continuous.leg")).succeeded);
    EXPECT_EQ(continuous.mode, M(ColourMappingMode::LegendContinuous));
    EXPECT_EQ(continuous.MapValue(10), Rgb(0, 255, 0));
    EXPECT_EQ(continuous.MapValue(20), continuous.nullColour);

    CColourControl text;
    ASSERT_TRUE(text.LoadLegFile(Fixture("text.leg")).succeeded);
    ASSERT_EQ(text.colourTable.size(), 3u);
    EXPECT_EQ(text.mode, M(ColourMappingMode::LegendText));
    EXPECT_EQ(text.colourTable[1].label, "sand");
    // Starts outside the range 0 to 1, so a lookup that returned true without writing a position
    // would show up.
    double v = -1;
    // The text map returns a position from 0 to 1, which is the entry's index divided by the last
    // index: sand is entry 1 of 0 to 2, so 1 / 2 = 0.5, and rock gives 2 / 2 = 1. The lookup uses
    // capitals, while the label keeps the small letters.
    EXPECT_TRUE(text.mapping.textMap.Lookup("SAND", v));
    EXPECT_DOUBLE_EQ(v, 0.5);
    EXPECT_TRUE(text.mapping.textMap.Lookup("ROCK", v));
    EXPECT_DOUBLE_EQ(v, 1.0);
    // Texts have no numeric position.
    EXPECT_EQ(text.MapValue(0.5), text.nullColour);
}

TEST(ColourFiles, LutRowsGapsAndRanges)
{
    CColourControl gaps;
    ASSERT_TRUE(gaps.LoadLutFile(Fixture("gaps.lut")).succeeded);
    ASSERT_EQ(gaps.colourTable.size(), 5u);
    // Even steps of 255 / 4 = 63.75, each rounded to the nearest whole number: 63.75 gives 64,
    // 127.5 gives 128 and 191.25 gives 191.
    const uint32_t greys[] = {0, 64, 128, 191, 255};
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(gaps.colourTable[i].colour, Rgb(greys[i], greys[i], greys[i])) << i;
        EXPECT_EQ(gaps.colourTable[i].colour2, gaps.colourTable[i].colour);
    }
    EXPECT_EQ(gaps.tableKind, 2);
    EXPECT_FALSE(gaps.mappingFromFile);
    EXPECT_EQ(gaps.name, u"gaps");

    CColourControl first3;
    ASSERT_TRUE(first3.LoadLutFile(Fixture("first_index3.lut")).succeeded);
    ASSERT_EQ(first3.colourTable.size(), 5u);
    // Entries below the first index named in the file are not left black but take the colour of
    // that first row, so entries 0 to 3 are equal.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(first3.colourTable[i].colour, Rgb(10, 20, 30));
    EXPECT_EQ(first3.colourTable[4].colour, Rgb(40, 50, 60));

    CColourControl hsl;
    ASSERT_TRUE(hsl.LoadLutFile(Fixture("hsl.lut")).succeeded);
    ASSERT_EQ(hsl.colourTable.size(), 3u);
    EXPECT_EQ(hsl.colourTable[0].colour, Rgb(255, 0, 0));
    EXPECT_EQ(hsl.colourTable[2].colour, Rgb(0, 0, 255));
    // Halfway from red (hue 0) to blue (hue 240) is hue 120, pure green. Steps in RGB would give a
    // purple here, and going the shorter way round the colour circle would give magenta.
    EXPECT_EQ(hsl.colourTable[1].colour, Rgb(0, 255, 0));

    CColourControl range;
    ASSERT_TRUE(range.LoadLutFile(Fixture("datarange.lut")).succeeded);
    EXPECT_TRUE(range.mappingFromFile);
    EXPECT_EQ(range.mode, M(ColourMappingMode::User));
    EXPECT_EQ(range.MapValue(100), Rgb(0, 0, 255));
    // The data range is 100 to 300, so 200 lies at (200 - 100) / 200 = 0.5. Of three entries that
    // is 0.5 * 3 = 1.5, which falls in entry 1.
    EXPECT_EQ(range.MapValue(200), range.colourTable[1].colour);
    EXPECT_EQ(range.MapValue(300), Rgb(255, 0, 0));
    EXPECT_EQ(range.colourTable[0].label, "100");
    EXPECT_EQ(range.colourTable[1].label, "300");
    EXPECT_EQ(range.colourTable[2].label, "300");

    CColourControl text;
    ASSERT_TRUE(text.LoadLutFile(Fixture("text_precolour.lut")).succeeded);
    EXPECT_EQ(text.mode, M(ColourMappingMode::LegendText));
    EXPECT_EQ(text.colourTable[0].label, "water");
    EXPECT_EQ(text.colourTable[1].label, "land");
    EXPECT_TRUE(text.mapping.textMap.Contains("LAND"));

    // Negative, huge and repeated indexes are skipped with a warning each.
    CColourControl hostile;
    ASSERT_TRUE(hostile.LoadLutFile(Fixture("hostile.lut")).succeeded);
    // The size follows from the accepted rows only. If a skipped huge index still counted, the
    // table would have to grow up to it.
    ASSERT_EQ(hostile.colourTable.size(), 3u);
    EXPECT_EQ(hostile.colourTable[0].colour, Rgb(10, 10, 10));
    EXPECT_EQ(hostile.colourTable[1].colour, Rgb(40, 40, 40));
    EXPECT_EQ(hostile.colourTable[2].colour, Rgb(60, 60, 60));
    EXPECT_EQ(CountWarnings(hostile), 4u);
}

TEST(ColourFiles, ClrRowsAndColourMaps)
{
    CColourControl plain;
    ASSERT_TRUE(plain.LoadLutFile(Fixture("plain.clr")).succeeded);
    ASSERT_EQ(plain.colourTable.size(), 3u);
    EXPECT_EQ(plain.colourTable[1].colour, Rgb(0, 255, 0));

    CColourControl map;
    ASSERT_TRUE(map.LoadLutFile(Fixture("colourmap.clr")).succeeded);
    ASSERT_EQ(map.colourTable.size(), 256u);
    EXPECT_EQ(map.colourTable.front().colour, Rgb(0, 0, 255));
    EXPECT_EQ(map.colourTable.back().colour, Rgb(255, 0, 0));
    EXPECT_EQ(map.mode, -1); // no mapping is set

    // Rows at 50 and 60 gain rows at 0 and 100 with the end colours.
    CColourControl partial;
    ASSERT_TRUE(partial.LoadLutFile(Fixture("partial_map.clr")).succeeded);
    ASSERT_EQ(partial.colourTable.size(), 256u);
    // The 256 entries span 0 to 100. Entry 10 stands near 3.9, below the row at 50, and entry 200
    // near 78.4, above the row at 60, so both lie in the flat parts made by the added rows.
    EXPECT_EQ(partial.colourTable[10].colour, Rgb(0, 0, 255));
    EXPECT_EQ(partial.colourTable[200].colour, Rgb(255, 0, 0));
}

TEST(ColourFiles, TblCmykCmyAndRgb)
{
    CColourControl cmyk;
    ASSERT_TRUE(cmyk.LoadLutFile(Fixture("cmyk.tbl")).succeeded);
    ASSERT_EQ(cmyk.colourTable.size(), 3u);
    // Inks take light away: no ink gives white, full black gives 0 in each channel, and full cyan
    // removes only the red.
    EXPECT_EQ(cmyk.colourTable[0].colour, Rgb(255, 255, 255));
    EXPECT_EQ(cmyk.colourTable[1].colour, Rgb(0, 0, 0));
    EXPECT_EQ(cmyk.colourTable[2].colour, Rgb(0, 255, 255));

    CColourControl rgb;
    ASSERT_TRUE(rgb.LoadLutFile(Fixture("rgb.tbl")).succeeded);
    ASSERT_EQ(rgb.colourTable.size(), 1u);
    EXPECT_EQ(rgb.colourTable[0].colour, Rgb(255, 128, 0));

    CColourControl cmy;
    ASSERT_TRUE(cmy.LoadLutFile(Fixture("cmy.tbl")).succeeded);
    ASSERT_EQ(cmy.colourTable.size(), 1u);
    // This is the complement of the 255, 128, 0 that rgb.tbl gives: 255 - 255 = 0, 255 - 128 = 127
    // and 255 - 0 = 255.
    EXPECT_EQ(cmy.colourTable[0].colour, Rgb(0, 127, 255));
    EXPECT_EQ(cmy.MapValue(0.5), cmy.colourTable[0].colour);
}

TEST(ColourFiles, EveryFixtureIsProbedByIndex)
{
    const BandStatistics stats = StatisticsOver(0, 100);
    for (const char* name :
         {"values.rcp", "percentiles.rcp", "discrete.leg", "continuous.leg", "text.leg", "gaps.lut",
          "first_index3.lut", "hsl.lut", "datarange.lut", "text_precolour.lut", "plain.clr", "colourmap.clr",
          "partial_map.clr", "cmyk.tbl", "rgb.tbl", "cmy.tbl"})
    {
        CColourControl c;
        c.statistics = &stats;
        ASSERT_TRUE(c.LoadColourTableFile(Fixture(name)).succeeded) << name;
        ASSERT_FALSE(c.colourTable.empty()) << name;
        // Replaces the mapping that the file brought along. After this call a value is taken as a
        // table index, so legends, ramps and plain tables can all be checked in the same way.
        c.SetIndexMapping();
        const int n = static_cast<int>(c.colourTable.size());
        // Adding 0.5 puts the value in the middle of the unit that belongs to entry i, so the test
        // does not depend on which neighbour a whole number falls to.
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(c.MapValue(i + 0.5), c.colourTable[static_cast<size_t>(i)].colour) << name << " " << i;
        // An index past the end stays on the last entry and does not become the null colour.
        EXPECT_EQ(c.MapValue(n + 3), c.colourTable.back().colour) << name;
    }
}

TEST(ColourFiles, LutRowsWithoutADataValueKeepTheOthersInStep)
{
    // Row 1 names no data value (four fields after the colour are legal): the value 5 of row 2
    // still belongs to row 2's red, not to the green entry between.
    CColourControl numbers;
    ASSERT_TRUE(numbers.LoadLutFile(Fixture("postcolour_gaps.lut")).succeeded);
    ASSERT_EQ(numbers.colourTable.size(), 3u);
    EXPECT_EQ(numbers.mode, M(ColourMappingMode::User));
    EXPECT_EQ(numbers.mapping.breaks, (std::vector<double>{0, 5}));
    // The table holds positions and not indexes: red is entry 2 of 0 to 2, so 2 / 2 = 1. Only the
    // two rows that name a value have a break, and breaks and table must stay the same length and
    // in the same order.
    EXPECT_EQ(numbers.mapping.table, (std::vector<double>{0, 1}));
    EXPECT_EQ(numbers.MapValue(0), Rgb(0, 0, 0));
    EXPECT_EQ(numbers.MapValue(5), Rgb(255, 0, 0));
    // 2.5 is halfway between the breaks 0 and 5, so its position is 0.5 and 0.5 * 3 = 1.5 falls in
    // entry 1, the green row without a value of its own.
    EXPECT_EQ(numbers.MapValue(2.5), Rgb(0, 255, 0));
    EXPECT_EQ(numbers.colourTable[2].label, "5");

    // The same with texts: "lava" names the red entry.
    CColourControl texts;
    ASSERT_TRUE(texts.LoadLutFile(Fixture("postcolour_text.lut")).succeeded);
    EXPECT_EQ(texts.mode, M(ColourMappingMode::LegendText));
    double f = -1;
    ASSERT_TRUE(texts.mapping.textMap.Lookup("LAVA", f));
    EXPECT_EQ(f, 1.0);
    ASSERT_TRUE(texts.mapping.textMap.Lookup("WATER", f));
    EXPECT_EQ(f, 0.0);
    EXPECT_EQ(texts.colourTable[2].label, "lava");
}

TEST(ColourFiles, ValuesThatAreNoFiniteNumbersAreSkippedWithAWarning)
{
    const BandStatistics stats = StatisticsOver(0, 100);
    struct Case
    {
        const char* name;
        size_t warnings;
        // Must return nothing, because a failing ASSERT leaves by a plain return. It leaves only
        // the lambda, so the finite-number checks and the remaining cases still run.
        std::function<void(const CColourControl&)> check;
    } cases[] = {
        {"nonfinite.rcp", 3,
         [](const CColourControl& c)
         {
             ASSERT_EQ(c.customMapping.points.size(), 2u);
             EXPECT_EQ(c.customMapping.points[0].value, 0.0);
             EXPECT_EQ(c.customMapping.points[1].value, 100.0);
         }},
        {"nonfinite.lut", 2,
         [](const CColourControl& c)
         {
             // Rows 1 and 2 are gone: entries 1 and 2 are interpolated from row 0 to row 3.
             ASSERT_EQ(c.colourTable.size(), 4u);
             EXPECT_EQ(c.mapping.breaks, (std::vector<double>{0, 10}));
             EXPECT_EQ(c.MapValue(10), Rgb(255, 0, 0));
         }},
        {"nonfinite.leg", 3,
         [](const CColourControl& c)
         {
             // The rows "no number", "endless" and "high" (whose value3 is nan) are gone.
             ASSERT_EQ(c.colourTable.size(), 2u);
             EXPECT_EQ(c.colourTable[1].label, "top");
             // A bad row is dropped as a whole, so the lows, the highs and the table entries still
             // match by position. The gap between 10 and 30 stays a gap.
             EXPECT_EQ(c.mapping.lows, (std::vector<double>{0, 30}));
             EXPECT_EQ(c.mapping.highs, (std::vector<double>{10, 40}));
             for (const ColourTableEntry& e : c.colourTable)
                 EXPECT_TRUE(std::isfinite(e.value3));
         }},
    };
    for (const Case& k : cases)
    {
        CColourControl c;
        c.statistics = &stats;
        ASSERT_TRUE(c.LoadColourTableFile(Fixture(k.name)).succeeded) << k.name;
        EXPECT_EQ(CountWarnings(c), k.warnings) << k.name;
        k.check(c);
        // Nothing that is not a number reaches the mapping.
        for (double x : c.mapping.breaks)
            EXPECT_TRUE(std::isfinite(x)) << k.name;
        for (double x : c.mapping.table)
            EXPECT_TRUE(std::isfinite(x)) << k.name;
    }
}

TEST(ColourFiles, WarningsOfOneLoadAreCapped)
{
    // Every row after the first repeats index 0: one warning each, of which only the first
    // hundred are kept, then one that counts the rest.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("kx_colour_many_warnings_" + std::to_string(::getpid()) + ".lut");
    {
        // The inner block closes the stream, and so writes out its buffer, before the file is
        // loaded.
        std::ofstream out(path);
        out << "SCALE BYTE\nLUT\n";
        for (int i = 0; i < 5000; ++i)
            out << "0 1 2 3\n";
    }
    CColourControl c;
    ASSERT_TRUE(c.LoadLutFile(Utf8ToWide(path.string())).succeeded);
    // 5000 rows make 4999 repeats of index 0. 100 warnings are kept and the other 4899 are summed
    // up in one closing message, which is also of kind 520: 100 + 1 = 101.
    EXPECT_EQ(CountWarnings(c), 101u);
    EXPECT_EQ(c.GetMessages().GetLast()->GetText(), u"4899 further warnings of this load were left out.");

    // The cap holds per load: a second load keeps its own hundred.
    ASSERT_TRUE(c.LoadLutFile(Utf8ToWide(path.string())).succeeded);
    // The log is not emptied between loads, so the second load adds another 101 to the first.
    EXPECT_EQ(CountWarnings(c), 202u);
    std::filesystem::remove(path);

    // A load with few warnings posts no count.
    CColourControl few;
    ASSERT_TRUE(few.LoadLutFile(Fixture("hostile.lut")).succeeded);
    EXPECT_EQ(CountWarnings(few), 4u);
}

TEST(ColourFiles, LutStepsInRgbArePackedStraightTo8Bits)
{
    // Red runs from 8 to 255 over two steps: the middle entry is 131.5, which rounds half away
    // from zero to 132 (a detour through 16-bit channels gave 131).
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("kx_colour_rgb_steps_" + std::to_string(::getpid()) + ".lut");
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // the load below opens it.
    std::ofstream(path) << "SCALE BYTE\nINTERPOLATION RGB\nLUT\n0 8 136 0\n2 255 127 255\n";
    CColourControl c;
    ASSERT_TRUE(c.LoadLutFile(Utf8ToWide(path.string())).succeeded);
    std::filesystem::remove(path);
    ASSERT_EQ(c.colourTable.size(), 3u);
    // Green falls from 136 to 127 and also meets 131.5, so rounding must give 132 in both
    // directions. Blue is 255 / 2 = 127.5, which gives 128.
    EXPECT_EQ(c.colourTable[1].colour, Rgb(132, 132, 128));
}

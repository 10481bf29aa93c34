/*
 * Checks the text block in which a CColourControl saves its colour table, null colour, reverse
 * flag and mapping. Write sends the block line by line to a sink that keeps it in memory; the text
 * is then put into a temporary file, which Read parses into a second control. Most tests compare
 * the two controls and write the second one again, expecting identical text. Others feed
 * hand-written blocks to Read to pin down short forms, broken blocks, limits and numbers that are
 * not finite.
 */
#include <gtest/gtest.h>

#include "colour_test_support.h"
#include "vort/colour/ColourControl.h"
#include "vort/file/TextFile.h"
#include "vort/system/FileStream.h"
#include "vort/system/StringUtils.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

using ColourTest::Fixture;
using ColourTest::FixturePath;
using ColourTest::kBlue16;
using ColourTest::kRed16;
using namespace VORT::Colour;
using VORT::StringUtils::Utf8ToWide;

namespace
{

// Collects the lines handed to WriteLineA.
class LineSink : public VORT::System::CMemFileStream
{
public:
    // Keeps each line as a separate entry instead of passing it to the memory stream, so the
    // caller can check line ends one by one, and reports success to Write.
    bool WriteLineA(const std::string& text) override
    {
        lines.push_back(text);
        return true;
    }
    // Joins the lines with nothing between them: each newline in the result was put there by
    // Write.
    std::string Text() const
    {
        std::string all;
        for (const std::string& line : lines)
            all += line;
        return all;
    }
    std::vector<std::string> lines;
};

std::string WriteBlock(CColourControl& control)
{
    LineSink sink;
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_TRUE(control.Write(sink));
    for (const std::string& line : sink.lines)
        EXPECT_EQ(line.back(), '\n');
    return sink.Text();
}

class TextBlock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test's name is part of the folder name, so two tests of this fixture do not
        // overwrite each other's block file.
        folder = std::filesystem::temp_directory_path() /
                 ("kx_colour_block_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                  "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    // Runs after the test body has returned, when the body's local CTextFile objects have already
    // been destroyed.
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Reads a block from text put inside a larger file.
    bool ReadBlock(const std::string& text, CColourControl& control, std::string& error)
    {
        const std::filesystem::path path = folder / "block.txt";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before CTextFile opens it. Each call replaces the previous content. The extra
        // lines make Read find a block that is neither first nor last in its file.
        std::ofstream(path) << "Other Section Begin\nOther Section End\n" << text << "Trailing line\n";
        VORT::File::CTextFile file(Utf8ToWide(path.string()));
        EXPECT_TRUE(file.IsOpen());
        // The result is handed on unchecked, because some tests expect Read to return false.
        return control.Read(file, error);
    }

    // Writes, reads back and writes again: both texts must agree.
    CColourControl RoundTrip(CColourControl& control)
    {
        // Comparing text with text finds whatever Write emits and Read loses, without naming
        // fields. State that Write leaves out is not covered, so callers compare that on the
        // returned control.
        const std::string first = WriteBlock(control);
        CColourControl back;
        std::string error;
        EXPECT_TRUE(ReadBlock(first, back, error)) << first;
        EXPECT_EQ(error, "");
        EXPECT_EQ(WriteBlock(back), first);
        return back;
    }

    std::filesystem::path folder;
};

TEST_F(TextBlock, FiveLineExampleByteForByte)
{
    CColourControl c;
    c.CreateRamp(kBlue16, kRed16, 256, 1);
    // The clip type and bounds appear in the block although clipping is off, so they survive a
    // round trip as well. Type 2 is written as Percentile.
    c.SetLinearMapping(0, 100, false, 2, 0.05, 0.95);
    const std::string expected = "\tColourControl Begin\n"
                                 "\t\tColourTable = HSL,RGBT(0,0,255,0),RGBT(255,0,0,0),256\n"
                                 "\t\tReverseColour = FALSE\n"
                                 "\t\tMapping = Linear,0,100,FALSE,Percentile,0.05,0.95\n"
                                 "\tColourControl End\n";
    EXPECT_EQ(WriteBlock(c), expected);

    // A process locale with a decimal comma changes nothing.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    {
        // setlocale returns null for a locale that is not installed, so this runs only where one
        // of the two exists. A number formatted by that locale would read 0,05, and the comma
        // already separates the fields of a line.
        EXPECT_EQ(WriteBlock(c), expected);
        // The locale belongs to the whole process, so it is set back before other tests run.
        std::setlocale(LC_NUMERIC, "C");
    }

    CColourControl back = RoundTrip(c);
    ASSERT_EQ(back.colourTable.size(), 256u);
    EXPECT_EQ(back.colourTable, c.colourTable);
    EXPECT_EQ(back.tableKind, 1);
    EXPECT_EQ(back.mode, static_cast<int32_t>(ColourMappingMode::Linear));
    EXPECT_EQ(back.mapping.minimum, 0.0);
    EXPECT_EQ(back.mapping.maximum, 100.0);
    EXPECT_FALSE(back.clipEnabled);
    EXPECT_EQ(back.clipType, 2);
    EXPECT_EQ(back.clipLow, 0.05);
    EXPECT_EQ(back.clipHigh, 0.95);
}

TEST_F(TextBlock, EveryModeRoundTrips)
{
    struct Case
    {
        const char* name;
        std::function<void(CColourControl&)> setUp;
        // Searched for inside the block, so tabs and newline have to match too. The auto forms
        // have no range: the line goes from the word Linear straight to the clip flag, and for Log
        // to base and threshold.
        const char* mappingLine;
    } cases[] = {
        {"index", [](CColourControl& c) { c.SetIndexMapping(); }, "\t\tMapping = Index\n"},
        {"direct0", [](CColourControl& c) { c.SetDirectMapping(0); }, "\t\tMapping = Direct,Colour\n"},
        {"direct1", [](CColourControl& c) { c.SetDirectMapping(1); }, "\t\tMapping = Direct,Colour8\n"},
        {"direct2", [](CColourControl& c) { c.SetDirectMapping(2); }, "\t\tMapping = Direct,Colour16\n"},
        {"direct3", [](CColourControl& c) { c.SetDirectMapping(3); }, "\t\tMapping = Direct,Colour24\n"},
        {"direct4", [](CColourControl& c) { c.SetDirectMapping(4); }, "\t\tMapping = Direct,Colour32\n"},
        // The range as it was set: reading clips it once more to -1 .. 500000.
        {"linear", [](CColourControl& c) { c.SetLinearMapping(-2.5, 1e6, true, 0, -1, 5e5); },
         "\t\tMapping = Linear,-2.5,1000000,TRUE,Absolute,-1,500000\n"},
        {"linearAuto", [](CColourControl& c) { c.SetLinearAutoMapping(true, 1, 0.1, 0.9); },
         "\t\tMapping = Linear,TRUE,Percentage,0.1,0.9\n"},
        {"log", [](CColourControl& c) { c.SetLogMapping(1, 1000, 10, 1, false, 2, 0.05, 0.95); },
         "\t\tMapping = Log,1,1000,10,1,FALSE,Percentile,0.05,0.95\n"},
        {"logAuto", [](CColourControl& c) { c.SetLogAutoMapping(10, 1, false, 2, 0.05, 0.95); },
         "\t\tMapping = Log,10,1,FALSE,Percentile,0.05,0.95\n"},
        {"equalAreaAuto", [](CColourControl& c) { c.SetEqualAreaAutoMapping(true, 2, 0.02, 0.98); },
         "\t\tMapping = EqualArea,TRUE,Percentile,0.02,0.98\n"},
        {"user",
         [](CColourControl& c) {
             // A user mapping writes its pairs as rows of a map table and no clip fields on the
             // mapping line.
             c.MapUserMap({{0, 0}, {10, 0.25}, {20.5, 1}}, 1);
         },
         "\t\tMapping = User\n\t\tMapTable Begin\n\t\t\t0,0\n\t\t\t10,0.25\n\t\t\t20.5,1\n\t\tMapTable "
         "End\n"},
    };
    for (const Case& k : cases)
    {
        CColourControl c;
        c.CreateRamp(kBlue16, kRed16, 16, 0);
        c.hasNullColour = true;
        // Red is the lowest byte and transparency the highest, so 0x80010203 is written as
        // RGBT(3,2,1,128).
        c.nullColour = 0x80010203u;
        k.setUp(c);
        // Set after the mapping, so the expected TRUE does not depend on what a setter does to the
        // flag.
        c.reverse = true;
        const std::string text = WriteBlock(c);
        EXPECT_NE(text.find("\t\tNullColour = RGBT(3,2,1,128)\n\t\tReverseColour = TRUE\n"),
                  std::string::npos)
            << k.name;
        EXPECT_NE(text.find(k.mappingLine), std::string::npos) << k.name << "\n" << text;
        CColourControl back = RoundTrip(c);
        EXPECT_EQ(back.mode, c.mode) << k.name;
        EXPECT_EQ(back.mapping.kind, c.mapping.kind) << k.name;
        EXPECT_EQ(back.mapping.minimum, c.mapping.minimum) << k.name;
        EXPECT_EQ(back.mapping.maximum, c.mapping.maximum) << k.name;
        EXPECT_EQ(back.rangeFromData, c.rangeFromData) << k.name;
        EXPECT_EQ(back.nullColour, c.nullColour) << k.name;
        EXPECT_TRUE(back.reverse) << k.name;
        // The samples fall before, inside and beyond the ranges. For the index mapping, 15 is the
        // last entry of the 16-colour ramp and 250 lies past its end.
        for (double x : {-3.0, 0.0, 7.0, 15.0, 250.0, 1e5})
            EXPECT_EQ(back.MapValue(x), c.MapValue(x)) << k.name << " " << x;
    }
}

TEST_F(TextBlock, TableKindsRoundTrip)
{
    CColourControl rgb;
    // Ramp ends have 16 bits per channel and the block has 8: 0xFFFF is written as 255. Black and
    // white lose nothing by this, so the table read back can be compared exactly.
    rgb.CreateRamp(0x0000000000000000ull, 0x0000FFFFFFFFFFFFull, 3, 0);
    EXPECT_NE(WriteBlock(rgb).find("\t\tColourTable = RGB,RGBT(0,0,0,0),RGBT(255,255,255,0),3\n"),
              std::string::npos);
    EXPECT_EQ(RoundTrip(rgb).colourTable, rgb.colourTable);

    CColourControl leg;
    // A legend block stores the file's path and not its colours, so reading it loads the file
    // again. No Mapping line is needed, because the discrete mapping comes with the legend.
    ASSERT_TRUE(leg.LoadLegFile(Fixture("discrete.leg")).succeeded);
    const std::string legText = WriteBlock(leg);
    EXPECT_NE(legText.find("\t\tColourTable = LEG,\"" + FixturePath("discrete.leg") + "\"\n"),
              std::string::npos);
    EXPECT_EQ(legText.find("Mapping"), std::string::npos);
    CColourControl legBack = RoundTrip(leg);
    EXPECT_EQ(legBack.mode, static_cast<int32_t>(ColourMappingMode::LegendDiscrete));
    EXPECT_EQ(legBack.MapValue(10), leg.MapValue(10));
    EXPECT_EQ(legBack.colourTable, leg.colourTable);

    CColourControl lut;
    // This file brings its own mapping, which reading the block restores along with the table.
    ASSERT_TRUE(lut.LoadLutFile(Fixture("datarange.lut")).succeeded);
    CColourControl lutBack = RoundTrip(lut);
    EXPECT_EQ(lutBack.colourTable, lut.colourTable);
    EXPECT_EQ(lutBack.MapValue(200), lut.MapValue(200));
    EXPECT_TRUE(lutBack.mappingFromFile);

    CColourControl plainLut;
    ASSERT_TRUE(plainLut.LoadLutFile(Fixture("gaps.lut")).succeeded);
    // Here the mapping is set by the caller after the load, and reading the block must still give
    // the table from the file.
    plainLut.SetLinearMapping(0, 10, false, 1, 0.05, 0.95);
    EXPECT_EQ(RoundTrip(plainLut).colourTable, plainLut.colourTable);

    CColourControl tab;
    // Kind and name are filled in directly, so Write can be tested without loading a file.
    tab.tableKind = static_cast<int32_t>(ColourTableKind::TabName);
    tab.tableFile = u"classes.tab";
    const std::string tabText = WriteBlock(tab);
    EXPECT_NE(tabText.find("\t\tColourTable = TAB,\"classes.tab\"\n"), std::string::npos);
    CColourControl tabBack;
    std::string error;
    ASSERT_TRUE(ReadBlock(tabText, tabBack, error));
    EXPECT_EQ(tabBack.tableFile, u"classes.tab");
    EXPECT_EQ(tabBack.tableKind, -1); // a TAB name loads nothing
}

TEST_F(TextBlock, ReadingEdgeCases)
{
    std::string error;
    // A short Linear line.
    CColourControl shortLinear;
    ASSERT_TRUE(
        ReadBlock("ColourControl Begin\nMapping = Linear,TRUE,Percentage,0.1,0.9\nColourControl End\n",
                  shortLinear, error));
    // The short form holds no range, and the limits come out as 0 and 1 with rangeFromData set.
    // The block is also accepted without the tabs that Write puts in front of its lines.
    EXPECT_TRUE(shortLinear.rangeFromData);
    EXPECT_TRUE(shortLinear.clipEnabled);
    EXPECT_EQ(shortLinear.clipType, 1);
    EXPECT_EQ(shortLinear.clipLow, 0.1);
    EXPECT_EQ(shortLinear.clipHigh, 0.9);
    EXPECT_EQ(shortLinear.mapping.minimum, 0.0);
    EXPECT_EQ(shortLinear.mapping.maximum, 1.0);

    // Direct without a depth word gives depth 1.
    CColourControl direct;
    ASSERT_TRUE(ReadBlock("ColourControl Begin\nMapping = Direct\nColourControl End\n", direct, error));
    EXPECT_EQ(direct.directDepth, 1);

    // A missing LUT file sets the error and the rest is still read.
    CColourControl missing;
    ASSERT_TRUE(
        ReadBlock("ColourControl Begin\nColourTable = LUT,\"/no/such/table.lut\"\nReverseColour = ON\n"
                  "ColourControl End\n",
                  missing, error));
    // Read has returned true all the same, so a caller must look at the error text as well as at
    // the result. The name of the missing file is kept in the control.
    EXPECT_EQ(error, "Failed to initialise colour table from LUT file /no/such/table.lut");
    EXPECT_TRUE(missing.reverse);
    EXPECT_EQ(missing.tableFile, u"/no/such/table.lut");

    // No end line: false, and what was read stays.
    CColourControl open;
    EXPECT_FALSE(
        ReadBlock("ColourControl Begin\nReverseColour = TRUE\nNullColour = RGB(1,2,3)\n", open, error));
    EXPECT_TRUE(open.reverse);
    EXPECT_TRUE(open.hasNullColour);
    // With red in the lowest byte, RGB(1,2,3) is 1 + 2 * 256 + 3 * 65536 = 0x030201; without a
    // transparency part the top byte is 0.
    EXPECT_EQ(open.nullColour, 0x030201u);

    // Another ColourControl line inside the block ends it with false.
    CColourControl nested;
    EXPECT_FALSE(ReadBlock("ColourControl Begin\nColourControl Begin\nColourControl End\n", nested, error));

    // An EqualArea line followed by an empty map table keeps the auto form.
    CColourControl equalArea;
    ASSERT_TRUE(ReadBlock("ColourControl Begin\nMapping = EqualArea,TRUE,Absolute,2,8\nMapTable Begin\n"
                          "MapTable End\nColourControl End\n",
                          equalArea, error));
    EXPECT_EQ(equalArea.mode, static_cast<int32_t>(ColourMappingMode::EqualArea));
    EXPECT_TRUE(equalArea.rangeFromData);
    EXPECT_EQ(equalArea.clipType, 0);
    EXPECT_EQ(equalArea.clipHigh, 8.0);

    // An EqualArea mapping with rows installs a user mapping at the table's end.
    CColourControl rows;
    ASSERT_TRUE(ReadBlock("ColourControl Begin\nMapping = EqualArea\nMapTable Begin\n0,0.1\n10,0.5 20,1\n"
                          "MapTable End\nColourControl End\n",
                          rows, error));
    EXPECT_EQ(rows.mode, static_cast<int32_t>(ColourMappingMode::User));
    // The second row holds two pairs separated by a space, and both count, so two lines give three
    // breaks.
    EXPECT_EQ(rows.mapping.breaks, (std::vector<double>{0, 10, 20}));

    // Default ramp when a ramp line names nothing; a hostile count stays bounded.
    CColourControl ramp;
    ASSERT_TRUE(ReadBlock("ColourControl Begin\nColourTable = HSL\nColourControl End\n", ramp, error));
    EXPECT_EQ(ramp.colourTable.size(), 256u);
    // In this byte order 0xFF0000 is pure blue, the start of the default ramp.
    EXPECT_EQ(ramp.colourTable.front().colour, 0xFF0000u);
    CColourControl huge;
    ASSERT_TRUE(
        ReadBlock("ColourControl Begin\nColourTable = RGB,Black,White,-1\nColourControl End\n", huge, error));
    // The entry count is held between 1 and 65536: -1 gives one entry, and 2000000000 below gives
    // 65536, so a number in the text cannot demand a table of unlimited size. The second read into
    // the same control replaces the first table.
    EXPECT_EQ(huge.colourTable.size(), 1u);
    ASSERT_TRUE(ReadBlock(
        "ColourControl Begin\nColourTable = RGB,Black,White,2000000000\nColourControl End\n", huge, error));
    EXPECT_EQ(huge.colourTable.size(), 65536u);

    // A Log line with too few numbers reads its fields but installs nothing.
    CColourControl partialLog;
    ASSERT_TRUE(ReadBlock("ColourControl Begin\nMapping = Log,5\nColourControl End\n", partialLog, error));
    // A mode of -1 means that no mapping has been installed.
    EXPECT_EQ(partialLog.mode, -1);
}

TEST_F(TextBlock, ReadStartsWithTheCurrentLine)
{
    const std::filesystem::path path = folder / "current.txt";
    std::ofstream(path) << "ColourControl Begin\nReverseColour = YES\nColourControl End\n";
    VORT::File::CTextFile file(Utf8ToWide(path.string()));
    ASSERT_TRUE(file.ReadTokens()); // the caller has read the begin line already
    CColourControl c;
    std::string error;
    // Read must examine the line the file already holds before it moves on. Advancing first would
    // pass over the only begin line in this file.
    EXPECT_TRUE(c.Read(file, error));
    EXPECT_TRUE(c.reverse);
}

// Saving and reading a block ten times keeps the mapping's range for every clip kind: the block
// holds the range as it was set, and reading clips it once.
TEST_F(TextBlock, TenRoundTripsKeepTheRangeForEveryClipKind)
{
    constexpr int32_t kAbsolute = 0, kPercentage = 1, kPercentile = 2;
    // Cumulative shares of ten bins over 0 .. 200.
    const std::vector<double> histogram = {0.01, 0.04, 0.1, 0.2, 0.4, 0.6, 0.8, 0.9, 0.97, 1.0};
    // The pairs are unevenly spaced, so the clip types choose different ends: 0.1 to 0.9 as a
    // percentage means the values 20 to 180, but as a percentile it keeps the pairs from 50 to
    // 180.
    const MappingPairs pairs = {{0, 0}, {20, 0.1}, {50, 0.3}, {120, 0.7}, {180, 0.9}, {200, 1}};
    struct Case
    {
        std::string name;
        std::function<void(CColourControl&)> setUp;
        double minimum, maximum; // the clipped range in data values
    };
    // Ten bins over 0 to 200 are 20 wide. In the histogram 0.05 falls in bin 2, shares 0.04 to
    // 0.1, and 0.95 in bin 8, shares 0.9 to 0.97. Both bins are kept, so the range runs from 2 *
    // 20 = 40 to 9 * 20 = 180. Without a histogram a percentile is a fraction of the range, and
    // 0.25 gives 50.
    std::vector<Case> cases = {
        {"linear off", [](CColourControl& c) { c.SetLinearMapping(0, 200, false, kPercentage, 0.05, 0.95); },
         0, 200},
        {"linear absolute", [](CColourControl& c) { c.SetLinearMapping(0, 200, true, kAbsolute, 30, 170); },
         30, 170},
        {"linear percentage",
         [](CColourControl& c) { c.SetLinearMapping(0, 200, true, kPercentage, 0.05, 0.95); }, 10, 190},
        {"linear percentile",
         [](CColourControl& c) { c.SetLinearMapping(0, 200, true, kPercentile, 0.25, 0.75); }, 50, 150},
        {"linear percentile of a histogram",
         [&](CColourControl& c)
         { c.SetLinearMappingFromHistogram(0, 200, histogram, true, kPercentile, 0.05, 0.95); },
         40, 180},
        {"log absolute", [](CColourControl& c) { c.SetLogMapping(1, 1000, 10, 1, true, kAbsolute, 10, 100); },
         10, 100},
        {"log percentage",
         [](CColourControl& c) { c.SetLogMapping(0, 200, 10, 1, true, kPercentage, 0.05, 0.95); }, 10, 190},
        {"log percentile",
         [](CColourControl& c) { c.SetLogMapping(0, 200, 10, 1, true, kPercentile, 0.25, 0.75); }, 50, 150},
        {"log percentile of a histogram",
         [&](CColourControl& c)
         { c.SetLogMappingFromHistogram(0, 200, histogram, 10, 1, true, kPercentile, 0.05, 0.95); },
         40, 180},
        {"user absolute", [&](CColourControl& c) { c.SetUserMapping(pairs, true, kAbsolute, 20, 180); }, 20,
         180},
        {"user percentage", [&](CColourControl& c) { c.SetUserMapping(pairs, true, kPercentage, 0.1, 0.9); },
         20, 180},
        // 0.1 is the share up to the second pair: the clip starts with the third.
        {"user percentile", [&](CColourControl& c) { c.SetUserMapping(pairs, true, kPercentile, 0.1, 0.9); },
         50, 180},
    };
    for (const Case& k : cases)
    {
        CColourControl original;
        original.CreateRamp(kBlue16, kRed16, 64, 0);
        k.setUp(original);
        // The getters return data values for log mappings too, whose stored limits are on the log
        // scale, so one pair of expected numbers suits each kind of mapping.
        ASSERT_NEAR(original.mapping.GetMinimum(), k.minimum, 1e-9) << k.name;
        ASSERT_NEAR(original.mapping.GetMaximum(), k.maximum, 1e-9) << k.name;
        const std::string first = WriteBlock(original);
        std::string text = first;
        // Each trip reads what the previous one wrote, so small losses would add up. Writing the
        // clipped range instead of the original would show at once: 0.05 to 0.95 of 10 to 190
        // shrinks to 19 to 181.
        for (int trip = 1; trip <= 10; ++trip)
        {
            CColourControl back;
            std::string error;
            ASSERT_TRUE(ReadBlock(text, back, error)) << k.name << "\n" << text;
            EXPECT_EQ(back.mode, original.mode) << k.name << " trip " << trip;
            EXPECT_EQ(back.mapping.kind, original.mapping.kind) << k.name << " trip " << trip;
            EXPECT_EQ(back.mapping.minimum, original.mapping.minimum) << k.name << " trip " << trip;
            EXPECT_EQ(back.mapping.maximum, original.mapping.maximum) << k.name << " trip " << trip;
            EXPECT_EQ(back.mapping.breaks, original.mapping.breaks) << k.name << " trip " << trip;
            // Table values are shares, written with ten significant digits.
            ASSERT_EQ(back.mapping.table.size(), original.mapping.table.size()) << k.name;
            // For a share of at most 1, ten significant digits leave an error of no more than
            // 5e-11, which the tolerance covers.
            for (size_t i = 0; i < back.mapping.table.size(); ++i)
                EXPECT_NEAR(back.mapping.table[i], original.mapping.table[i], 1e-10)
                    << k.name << " trip " << trip;
            // Mode 5 is the user mapping. Its block carries pairs that are already clipped and no
            // clip fields, so it reads back with clipping off.
            EXPECT_EQ(back.clipEnabled, original.clipEnabled && original.mode != 5) << k.name;
            // Samples off the break values, where a share written with ten digits could tip a
            // position onto the neighbouring entry.
            for (double x = -9.7; x <= 210; x += 2.5)
                ASSERT_EQ(back.MapValue(x), original.MapValue(x))
                    << k.name << " trip " << trip << " at " << x;
            text = WriteBlock(back);
            ASSERT_EQ(text, first) << k.name << " trip " << trip;
        }
    }
}

// Clip settings a colour description copies in after the set-up did not make the range: the
// block keeps the clip that did, so the range reads back unchanged.
TEST_F(TextBlock, ClipSettingsChangedAfterTheSetUpDoNotMoveTheRange)
{
    CColourControl c;
    c.CreateRamp(kBlue16, kRed16, 16, 0);
    c.SetLinearMapping(0, 200, false, 1, 0.05, 0.95);
    TransformInfo description;
    description.bandpass = true;
    description.bandpassType = 1;
    description.bandpassLow = 0.25;
    description.bandpassHigh = 0.5;
    // Applying the description changes the clip fields but not the mapping made above. If the
    // block held the new values, reading it would clip 0 to 200 down to 50 to 100; Write therefore
    // emits the clip that was in force when the range was set.
    ASSERT_TRUE(c.ApplyColourInfo(description).succeeded);
    ASSERT_TRUE(c.clipEnabled);
    const std::string text = WriteBlock(c);
    EXPECT_NE(text.find("\t\tMapping = Linear,0,200,FALSE,Percentage,0.05,0.95\n"), std::string::npos)
        << text;
    CColourControl back;
    std::string error;
    ASSERT_TRUE(ReadBlock(text, back, error));
    EXPECT_EQ(back.mapping.minimum, 0.0);
    EXPECT_EQ(back.mapping.maximum, 200.0);
}

TEST_F(TextBlock, NumbersThatAreNotFiniteAreNeitherReadNorWritten)
{
    // Lines with such numbers install nothing, each with a warning; the other lines still count.
    struct ReadCase
    {
        const char* lines;
        // The expected mode is -1 where the mapping line is refused and 5 where a user mapping
        // survives with its usable rows. The text 1e999 belongs here because it exceeds the
        // largest double, about 1.8e308.
        int32_t mode;
    } reads[] = {
        {"Mapping = Linear,nan,100,TRUE,Percentage,0.1,0.9\n", -1},
        {"Mapping = Linear,0,100,TRUE,Percentage,inf,0.9\n", -1},
        {"Mapping = Linear,TRUE,Percentage,0.1,NAN\n", -1},
        {"Mapping = Log,1,1e999,10,1,FALSE,Percentile,0.05,0.95\n", -1},
        {"Mapping = Log,1,1000,nan,1,FALSE,Percentile,0.05,0.95\n", -1},
        {"Mapping = EqualArea,TRUE,Absolute,-inf,8\n", -1},
        {"Mapping = User\nMapTable Begin\n0,0\nnan,0.5\n10,inf\n20,1\nMapTable End\n", 5},
    };
    for (const ReadCase& k : reads)
    {
        CColourControl c;
        std::string error;
        ASSERT_TRUE(ReadBlock(std::string("ColourControl Begin\nReverseColour = TRUE\n") + k.lines +
                                  "ColourControl End\n",
                              c, error))
            << k.lines;
        EXPECT_EQ(c.mode, k.mode) << k.lines;
        EXPECT_TRUE(c.reverse) << k.lines;
        // Refusing a number is not a failed read: the result stays true, and the warning is found
        // in the control's messages.
        EXPECT_GE(c.GetMessages().GetCount(), 1u) << k.lines;
        // A refused line must not leave its bad bound behind in the clip fields either.
        EXPECT_TRUE(std::isfinite(c.clipLow) && std::isfinite(c.clipHigh)) << k.lines;
        for (double x : c.mapping.breaks)
            EXPECT_TRUE(std::isfinite(x)) << k.lines;
        if (k.mode == 5)
        {
            // Rows are judged one at a time. A bad value (nan,0.5) and a bad share (10,inf) each
            // drop their own row, and the rows for 0 and 20 remain.
            EXPECT_EQ(c.mapping.breaks, (std::vector<double>{0, 20}));
        }
    }

    // Controls that were handed such numbers write no "nan" or "inf", and their blocks read back.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Between them the set-ups spoil a range limit, a clip bound, the log base, the log threshold
    // and a pair's value, numbers that would otherwise go into the block.
    const std::function<void(CColourControl&)> setUps[] = {
        [&](CColourControl& c) { c.SetLinearMapping(nan, 100, false, 1, 0.05, 0.95); },
        [&](CColourControl& c) { c.SetLinearMapping(0, inf, false, 1, 0.05, 0.95); },
        [&](CColourControl& c) { c.SetLinearAutoMapping(true, 1, nan, 0.9); },
        [&](CColourControl& c) { c.SetLogMapping(1, 1000, nan, 1, false, 2, 0.05, 0.95); },
        [&](CColourControl& c) { c.SetLogAutoMapping(10, inf, false, 2, 0.05, 0.95); },
        [&](CColourControl& c) { c.SetEqualAreaAutoMapping(true, 0, -inf, 8); },
        [&](CColourControl& c) {
            c.MapUserMap({{0, 0}, {nan, 0.5}, {20, 1}}, 1);
        },
    };
    for (const auto& setUp : setUps)
    {
        CColourControl c;
        c.CreateRamp(kBlue16, kRed16, 4, 0);
        setUp(c);
        std::string text = WriteBlock(c);
        // Lower case lets one search catch spellings such as NaN and INF. The lambda takes an
        // unsigned char because tolower is undefined for negative values other than EOF.
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_EQ(lower.find("nan"), std::string::npos) << text;
        EXPECT_EQ(lower.find("inf"), std::string::npos) << text;
        CColourControl back;
        std::string error;
        // Only the result of Read is checked, since the original numbers cannot come back and
        // there is no equal mapping to expect.
        EXPECT_TRUE(ReadBlock(text, back, error)) << text;
    }
}

} // namespace

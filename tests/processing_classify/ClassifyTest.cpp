// Classify, reclassify and value breaks end to end: outputs against numpy (searchsorted, a class
// look-up, exact minimum and maximum) through `kxraster`, class tables and colours read back by
// GDAL, the colour document read back through the serialiser, the validation codes from tables
// of cases, and the faults of a run (damaged input, output onto its input, progress over bands).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ClassifyTestSupport.h"
#include "tests/support/KillMidRun.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/classify/ClassRanges.h"
#include "processing/run/HostLibrary.h"
#include "vort/colour/ColourSerializer.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessTracker.h"

using namespace ptest;
using namespace classifytest;

namespace
{
// The ranges of the DEM's tests: touching ranges, a gap between 165 and 170.125, values below
// 60 and from 230 in no range.
const std::vector<std::string> kRanges = {
    "60:85.5:1:ff0000:Low",   "85.5:110.25:2:00ff00:Lower", "110.25:140:3:0000ff:Middle",
    "140:165:4:ffff00:Upper", "170.125:200:5:00ffff:High",  "200:230:6:102030:Top",
};

std::string Join(const std::vector<std::string>& parts, const std::string& prefix)
{
    std::string s;
    for (const auto& p : parts)
        s += " " + prefix + "'" + p + "'";
    return s;
}

ClassifyRange Range(float minimum, float maximum, float value, const std::u16string& label,
                    uint32_t colour = 0)
{
    ClassifyRange r{};
    r.minimum = minimum;
    r.maximum = maximum;
    r.value = value;
    std::copy(label.begin(), label.end(), r.label);
    r.colour = colour;
    return r;
}

} // namespace

// The look-up of a value's range: [minimum, maximum), a minimum hit exactly, the four-decimal
// window at the minimum of the nearest range below, of the first range and of the highest range,
// gaps, maxima, the other class and no class.
TEST(ClassRangeIndex, FindsTheRangeOfEachValue)
{
    const std::vector<ClassifyRange> ranges = {
        Range(1.00005f, 2, 0, u"first"),   Range(10, 20, 0, u"a"), Range(30, 40, 0, u"b"),
        Range(30, 35, 0, u"same minimum"), Range(5, 8, 0, u"c"),   Range(50.00005f, 60, 0, u"top")};
    const Classify::CRangeIndex index(ranges.data(), static_cast<uint32_t>(ranges.size()));
    struct Case
    {
        float value;
        int64_t withOther, withoutOther;
    };
    const Case cases[] = {
        {1.00001f, 0, 0}, // below the first range, its four decimals
        {1.00005f, 0, 0},  {1.5f, 0, 0},       {0.5f, -1, -2},      {2.0f, -1, -2}, // a maximum alone
        {5.00009f, 4, 4},  {4.99999f, -1, -2}, {8.0f, -1, -2},      {9.99999f, -1, -2}, {10.0f, 1, 1},
        {10.00009f, 1, 1}, {19.99f, 1, 1},     {20.0f, -1, -2},     {30.0f, 2, 2},      {35.0f, 2, 2},
        {39.9f, 2, 2},     {40.0f, -1, -2},    {29.99999f, -1, -2}, // only the nearest range below counts
        {50.00002f, 5, 5},                                          // the highest range's four decimals
        {59.999f, 5, 5},   {60.0f, -1, -2},    {45.0f, -1, -2},
    };
    for (const Case& k : cases)
    {
        EXPECT_EQ(index.Find(k.value, false), k.withOther) << k.value;
        EXPECT_EQ(index.Find(k.value, true), k.withoutOther) << k.value;
    }
}

// A numeric output equals numpy's searchsorted over the Float32 DEM, with the other class and
// without one (cells in no range then lose their value).
TEST(Classify, NumericEqualsSearchsorted)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string dem = fx / "dem.tif";
    for (const std::string other : {"none", "-7.5:808080:Elsewhere"})
    {
        SCOPED_TRACE(other);
        const std::string out = dir / "numeric.tif";
        std::filesystem::remove(out);
        ASSERT_EQ(Kx("classify " + dem + " " + out + " GTiff" + Join(kRanges, "--range ") +
                     (other == "none" ? "" : " --other '" + other + "'")),
                  0);
        const std::string answer =
            Reference("classify " + out + " " + dem + " numeric all '" + other + "'" + Join(kRanges, ""));
        EXPECT_EQ(answer.substr(0, 3), "ok ") << answer;
        RasterData data;
        ASSERT_TRUE(ReadRaster(out, data));
        EXPECT_EQ(data.types[0], GDT_Float32);
    }
}

// Every band of a three-band field is classified into its own band; a chosen band gives a one-band
// output of that band.
TEST(Classify, EveryBandOrTheChosenBand)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string in = fx / "bands.tif";
    struct Case
    {
        const char* option;
        const char* band;
        size_t bands;
    };
    for (const Case& k : {Case{"", "all", 3}, Case{" --band 3", "3", 1}, Case{" --band 1:2", "2", 1}})
    {
        SCOPED_TRACE(k.band);
        const std::string out = dir / (std::string("bands_") + k.band + ".tif");
        ASSERT_EQ(
            Kx("classify " + in + " " + out + " GTiff" + Join(kRanges, "--range ") + " --other 0" + k.option),
            0);
        RasterData data;
        ASSERT_TRUE(ReadRaster(out, data));
        EXPECT_EQ(data.values.size(), k.bands);
        const std::string answer =
            Reference("classify " + out + " " + in + " numeric " + k.band + " 0" + Join(kRanges, ""));
        EXPECT_EQ(answer.substr(0, 3), "ok ") << answer;
    }
}

// A classified output holds class numbers (searchsorted's index; the other class after the last),
// reads back in GDAL with the three class-table columns, labels and colours, and a colour table of
// the same colours.
TEST(Classify, ClassifiedOutputReadsBackWithItsClassTable)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string dem = fx / "dem.tif", out = dir / "classes.tif";
    ASSERT_EQ(Kx("classify " + dem + " " + out + " GTiff --classified" + Join(kRanges, "--range ") +
                 " --other '0:80808040:Elsewhere'"),
              0);
    const std::string answer =
        Reference("classify " + out + " " + dem + " classified all '0:808080:Elsewhere'" + Join(kRanges, ""));
    EXPECT_EQ(answer.substr(0, 3), "ok ") << answer;
    const std::string table = Reference("classtable " + out);
    EXPECT_EQ(table, "columns Value/0/32 Label/3/82 RGB/2/109\n"
                     "record 1|Low|ff000000\n"
                     "record 2|Lower|00ff0000\n"
                     "record 3|Middle|0000ff00\n"
                     "record 4|Upper|ffff0000\n"
                     "record 5|High|00ffff00\n"
                     "record 6|Top|10203000\n"
                     "record 7|Elsewhere|80804080\n"
                     "colour 0 255,0,0,255\n"
                     "colour 1 0,255,0,255\n"
                     "colour 2 0,0,255,255\n"
                     "colour 3 255,255,0,255\n"
                     "colour 4 0,255,255,255\n"
                     "colour 5 16,32,48,255\n"
                     "colour 6 128,128,64,255\n"
                     "type Byte\n");
}

// The data type of a classified output: UInt8 up to 255 classes with the other class, UInt32 above.
TEST(Classify, ClassifiedTypeByClassCount)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string dem = fx / "dem.tif";
    for (const auto& [count, other, type] :
         {std::tuple{255u, false, GDT_Byte}, std::tuple{255u, true, GDT_UInt32},
          std::tuple{254u, true, GDT_Byte}})
    {
        std::vector<ClassifyRange> ranges;
        for (uint32_t i = 0; i < count; ++i)
            ranges.push_back(
                Range(float(i), float(i + 1), float(i), u"c" + std::u16string(1, u'a' + i % 26)));
        const std::string out = dir / ("count" + std::to_string(count) + (other ? "o" : "") + ".tif");
        CKXRasterAnalysis product;
        ASSERT_EQ(product.ClassifyGrid(U(dem).c_str(), 1, count, ranges.data(), U(out).c_str(), u"GTiff", 0,
                                       -1, !other, 0, u"Other", 0, false, nullptr, 0),
                  0u);
        RasterData data;
        ASSERT_TRUE(ReadRaster(out, data));
        EXPECT_EQ(data.types[0], type) << count << (other ? " with the other class" : "");
    }
}

// A numeric output asked for its colour document gets one beside it, named by the host, holding
// each class value's colour opaque, in ascending value order, read back through the serialiser.
TEST(Classify, ColourDocumentReadsBack)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string dem = fx / "dem.tif", out = dir / "coloured.tif";
    // Class values out of order, so that the document's order is its own.
    ASSERT_EQ(Kx("classify " + dem + " " + out +
                 " GTiff --colour-file --range 60:100:5:ff0000 --range "
                 "100:150:2:00ff00 --range 150:230:9:0000ff --other -1:ffffff"),
              0);
    const std::string document = dir / "coloured_tif.ghx";
    ASSERT_TRUE(std::filesystem::exists(document));
    VORT::Colour::TransformInfo info;
    ASSERT_TRUE(
        VORT::Colour::ColourSerializer::DeserializeColourInfo(U(document), "Transform1", info).succeeded);
    EXPECT_TRUE(info.userDefinedMapping);
    EXPECT_TRUE(info.customMapping.interpolate);
    EXPECT_TRUE(info.customMapping.rgbInterpolation);
    EXPECT_EQ(info.customMapping.valueKind, 0);
    const std::vector<VORT::Colour::CustomMappingPoint> expected = {
        {-1, 0xFFFFFFFFu}, {2, 0xFF00FF00u}, {5, 0xFF0000FFu}, {9, 0xFFFF0000u}};
    EXPECT_EQ(info.customMapping.points, expected);

    // One class alone: no interpolation.
    const std::string single = dir / "single.tif";
    ASSERT_EQ(Kx("classify " + dem + " " + single + " GTiff --colour-file --range 60:230:1:123456"), 0);
    info = VORT::Colour::TransformInfo{};
    ASSERT_TRUE(
        VORT::Colour::ColourSerializer::DeserializeColourInfo(U(dir / "single_tif.ghx"), "", info).succeeded);
    EXPECT_FALSE(info.customMapping.interpolate);
    ASSERT_EQ(info.customMapping.points.size(), 1u);
    EXPECT_EQ(info.customMapping.points[0].colour, 0xFF563412u);
}

// A numeric output into a ".GRD" file is stored in a type that holds every class value and the
// other value; any other extension stores Float32.
TEST(Classify, GridFileStoredTypeHoldsEveryClassValue)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string dem = fx / "dem.tif";
    struct Case
    {
        const char* name;
        std::string args;
        GDALDataType type;
    };
    const Case cases[] = {
        {"small", "--range 60:100:1 --range 100:150:2 --range 150:230:3", GDT_UInt16},
        {"above 65535", "--range 60:100:1 --range 100:230:70000", GDT_UInt32},
        {"negative", "--range 60:230:-5", GDT_Int16},
        {"negative other", "--range 60:230:7 --other -70000", GDT_Int32},
        {"fraction", "--range 60:100:1 --range 100:230:2.5", GDT_Float32},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const std::string out = dir / (std::string(k.name) + ".grd");
        const std::string tif = dir / (std::string(k.name) + ".tif");
        ASSERT_EQ(Kx("classify " + dem + " '" + out + "' GTiff " + k.args), 0);
        ASSERT_EQ(Kx("classify " + dem + " '" + tif + "' GTiff " + k.args), 0);
        RasterData grd, plain;
        ASSERT_TRUE(ReadRaster(out, grd));
        ASSERT_TRUE(ReadRaster(tif, plain));
        EXPECT_EQ(grd.types[0], k.type);
        EXPECT_EQ(plain.types[0], GDT_Float32);
        ASSERT_EQ(grd.valid, plain.valid);
        for (size_t i = 0; i < plain.values[0].size(); ++i)
            if (plain.valid[0][i])
            {
                ASSERT_EQ(grd.values[0][i], plain.values[0][i]) << i;
            }
    }
}

// A Classified input in numeric mode: each cell's class value (its record's value column) is
// classified.
TEST(Classify, ClassifiedInputIsClassifiedByItsClassValues)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string dem = fx / "dem.tif", classes = dir / "classes.tif", out = dir / "values.tif";
    ASSERT_EQ(Kx("classify " + dem + " " + classes + " GTiff --classified" + Join(kRanges, "--range ")), 0);
    // Class values are 1..6: 1-3 become 10, 4 and 5 become 20, 6 falls in no range.
    ASSERT_EQ(
        Kx("classify " + classes + " " + out + " GTiff --range 0.5:3.5:10 --range 3.5:5.5:20 --other 99"), 0);
    RasterData in, result;
    ASSERT_TRUE(ReadRaster(classes, in));
    ASSERT_TRUE(ReadRaster(out, result));
    ASSERT_EQ(result.values.size(), 1u);
    size_t checked = 0;
    for (size_t i = 0; i < in.values[0].size(); ++i)
    {
        ASSERT_EQ(result.valid[0][i], in.valid[0][i]) << i;
        if (!in.valid[0][i])
            continue;
        const double value = in.values[0][i] + 1;
        const double expected = value < 3.5 ? 10 : value < 5.5 ? 20 : 99;
        ASSERT_EQ(result.values[0][i], expected) << i;
        ++checked;
    }
    EXPECT_GT(checked, 50000u);
}

// The validation codes of classify, each from a run that leaves no output.
TEST(Classify, ValidationCodes)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string dem = fx / "dem.tif", bands = fx / "bands.tif", palette = dir / "palette.tif",
                      gridInput = dir / "input.grc", classes = dir / "classes.tif";
    Grid g;
    g.columns = 30;
    g.rows = 20;
    MakeRaster(palette, Kind::PaletteByte, g);
    std::ofstream(gridInput) << "not a raster";
    ASSERT_EQ(Kx("classify " + dem + " " + classes + " GTiff --classified --range 0:1000:1:ff0000:All"), 0);
    const std::u16string longLabel(255, u'x'), fullLabel(254, u'x');
    struct Case
    {
        const char* name;
        std::string input;
        const char* output; // file name in the test's folder
        int32_t mode;
        std::vector<ClassifyRange> ranges;
        bool noOther;
        const char16_t* otherLabel;
        uint32_t field;
        int32_t band;
        unsigned code;
    };
    const ClassifyRange a = Range(0, 10, 1, u"A"), b = Range(10, 20, 2, u"B");
    const Case cases[] = {
        {"unknown mode", dem, "o.tif", 2, {a}, true, nullptr, 0, -1, 20001},
        {"negative mode", dem, "o.tif", -1, {a}, true, nullptr, 0, -1, 20001},
        {"no classes", dem, "o.tif", 0, {}, true, nullptr, 0, -1, 40002},
        {"numeric into a grid", dem, "o.grc", 0, {a}, true, nullptr, 0, -1, 40003},
        {"grid onto a grid", gridInput, "o.GRC", 1, {a}, true, nullptr, 0, -1, 40003},
        {"empty label", dem, "o.tif", 1, {a, Range(10, 20, 2, u"")}, true, nullptr, 0, -1, 40007},
        {"blank label", dem, "o.tif", 1, {a, Range(10, 20, 2, u" \t ")}, true, nullptr, 0, -1, 40007},
        {"grid value above 65535",
         dem,
         "o.grc",
         1,
         {a, Range(10, 20, 65536, u"B")},
         true,
         nullptr,
         0,
         -1,
         40008},
        {"other label missing", dem, "o.tif", 1, {a}, false, nullptr, 0, -1, 40007},
        {"other label blank", dem, "o.tif", 1, {a}, false, u"  ", 0, -1, 40007},
        {"other label too long", dem, "o.tif", 1, {a}, false, longLabel.c_str(), 0, -1, 40007},
        {"other label at its limit", dem, "o.tif", 1, {a}, false, fullLabel.c_str(), 0, -1, 0},
        {"minimum above maximum", dem, "o.tif", 0, {a, Range(30, 20, 2, u"B")}, true, nullptr, 0, -1, 40006},
        {"overlap", dem, "o.tif", 0, {a, b, Range(5, 6, 3, u"C")}, true, nullptr, 0, -1, 40016},
        {"overlap before minimum above maximum",
         dem,
         "o.tif",
         0,
         {a, Range(5, 6, 3, u"C"), Range(9, 8, 3, u"D")},
         true,
         nullptr,
         0,
         -1,
         40016},
        {"touching ranges", dem, "o.tif", 0, {a, b}, true, nullptr, 0, -1, 0},
        {"field", dem, "o.tif", 0, {a}, true, nullptr, 1, -1, 20009},
        {"band", bands, "o.tif", 0, {a}, true, nullptr, 0, 3, 20010},
        {"band below -1", bands, "o.tif", 0, {a}, true, nullptr, 0, -2, 20010},
        {"classified input, classified mode", classes, "o.tif", 1, {a}, true, nullptr, 0, -1, 40003},
        {"classified input, band 1", classes, "o.tif", 0, {a}, true, nullptr, 0, 1, 20010},
        {"palette input", palette, "o.tif", 0, {a}, true, nullptr, 0, -1, 30039},
        {"output onto its input", dem, "", 0, {a}, true, nullptr, 0, -1, 20128},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const std::string out = *k.output ? dir / k.output : k.input;
        CKXRasterAnalysis product;
        const unsigned code =
            product.ClassifyGrid(U(k.input).c_str(), k.mode, static_cast<uint32_t>(k.ranges.size()),
                                 k.ranges.empty() ? nullptr : k.ranges.data(), U(out).c_str(), u"GTiff",
                                 k.field, k.band, k.noOther, 0, k.otherLabel, 0, false, nullptr, 0);
        EXPECT_EQ(code, k.code);
        if (k.code != 0 && *k.output)
        {
            EXPECT_FALSE(std::filesystem::exists(out));
        }
        std::filesystem::remove(out.size() && *k.output ? out : dir / "none");
    }
    RasterData unchanged;
    ASSERT_TRUE(ReadRaster(dem, unchanged)) << "the input onto which the output was refused still reads";
}

// A damaged input (its file cut short) fails the run with the host's code and leaves nothing at
// the output path, whatever stood there before stays.
TEST(Classify, DamagedInputFailsAndKeepsTheOldOutput)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string dem = dir / "dem.tif", out = dir / "out.tif";
    ASSERT_EQ(RunCommand("gdal_translate -co TILED=YES -co COMPRESS=DEFLATE " + (fx / "dem.tif") + " " + dem),
              0);
    std::filesystem::resize_file(dem, std::filesystem::file_size(dem) * 2 / 3);
    std::ofstream(out) << "the old output";
    const std::string text =
        CaptureOutput(kTool + " classify " + dem + " " + out + " GTiff --quiet" + Join(kRanges, "--range "));
    EXPECT_EQ(text.find("result 0:"), std::string::npos) << text;
    EXPECT_NE(text.find("result 21"), std::string::npos) << text;
    std::ifstream f(out);
    const std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "the old output");
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        EXPECT_TRUE(e.path().filename() == "dem.tif" || e.path().filename() == "out.tif") << e.path();
}

namespace
{
struct ProgressLog
{
    static std::mutex mutex;
    static std::vector<double> values;
    static void Callback(VORT::User::TrackerCallbackRecord* r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (r && r->type == 0)
            values.push_back(r->overallProgress);
    }
};
std::mutex ProgressLog::mutex;
std::vector<double> ProgressLog::values;
} // namespace

// The progress of a run over several bands only grows, and ends complete.
TEST(Classify, ProgressGrowsOverSeveralBands)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    const int32_t id = api->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = api->GetTracker(id);
    ASSERT_NE(tracker, nullptr);
    tracker->SetCallback(&ProgressLog::Callback, id);
    const std::vector<ClassifyRange> ranges = {Range(0, 100, 1, u"a"), Range(100, 300, 2, u"b")};
    const std::string out = dir / "bands.tif";
    CKXRasterAnalysis product;
    EXPECT_EQ(product.ClassifyGrid(U(fx / "bands.tif").c_str(), 0, 2, ranges.data(), U(out).c_str(), u"GTiff",
                                   0, -1, true, 0, nullptr, 0, false, nullptr, id),
              0u);
    api->ReleaseTracker(id);
    std::lock_guard<std::mutex> lock(ProgressLog::mutex);
    ASSERT_FALSE(ProgressLog::values.empty());
    EXPECT_TRUE(std::is_sorted(ProgressLog::values.begin(), ProgressLog::values.end()));
    EXPECT_DOUBLE_EQ(ProgressLog::values.back(), 1.0);
}

// The overlap check refuses indexes out of order or past the ranges instead of reading past them.
TEST(ClassRangeIndex, OverlapCheckValidatesItsIndexes)
{
    const std::vector<ClassifyRange> ranges = {Range(0, 10, 1, u"a"), Range(10, 20, 2, u"b"),
                                               Range(15, 16, 3, u"c")};
    struct Case
    {
        uint32_t j, i;
        uint32_t code;
    };
    for (const Case& k : {Case{0, 1, 0}, Case{1, 2, 40016}, Case{0, 2, 0}, Case{2, 1, 40001},
                          Case{0, 3, 40001}, Case{3, 3, 40001}, Case{1, 1, 0}, Case{0, 0, 0}})
        EXPECT_EQ(Classify::CheckRangeOverlap(ranges.data(), 3, k.j, k.i), k.code) << k.j << " " << k.i;
}

// As a user would try it: a full file system, a name that is not UTF-8, and a kill in the middle of
// the run. The old output stays whole, nothing is left under the final name, the code is not 0.
TEST(Classify, FullDiskStrangeNameAndKill)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string dem = fx / "dem.tif";
    const std::string ranges = Join(kRanges, "--range ");

    const std::string big = dir / "big.tif", killed = dir / "killed.tif";
    ASSERT_EQ(RunCommand("gdal_translate -outsize 1500 1500 -co TILED=YES " + dem + " " + big), 0);
    const auto holdsOld = [](const std::string& path)
    {
        std::ifstream f(path);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()) == "old";
    };

    // A file-size limit (16 KiB, the output needs more) stands for the full disk.
    const std::string full = dir / "full.tif";
    std::ofstream(full) << "old";
    EXPECT_NE(RunCommand("trap '' XFSZ; ulimit -f 16; " + kTool + " classify " + big + " " + full +
                         " GTiff --quiet" + ranges),
              0);
    EXPECT_TRUE(holdsOld(full));

    // A name with a byte that is no UTF-8 keeps its bytes.
    const std::string strange = dir / "caf\xe9.tif";
    ASSERT_EQ(Kx("classify " + dem + " '" + strange + "' GTiff" + ranges), 0);
    EXPECT_TRUE(std::filesystem::exists(strange));

    // A kill once the output is being written.
    std::ofstream(killed) << "old";
    std::vector<std::string> args = {kTool, "classify", big, killed, "GTiff", "--quiet"};
    for (const std::string& r : kRanges)
        args.insert(args.end(), {"--range", r});
    const KXTestSupport::CKilledRun run = KXTestSupport::KillOnceWriting(args, dir.path);
    ASSERT_TRUE(run.spawned);
    EXPECT_TRUE(run.started) << "the run never began its output";
    EXPECT_TRUE(holdsOld(killed));
}

// Vector to grid: the cell rules on a small tile with overlapping features; presence, sum and
// highest index against gdal_rasterize on the same grid; the other aggregates against a numpy
// reduction of the features burnt one by one; classified outputs and their class tables as GDAL
// reads them; a table in another coordinate system; several batches against one; the result
// codes of bad input; a full disk, a strange name and a kill.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "processing/KXRasterProcessing.h"
#include "processing/ProcessingTestSupport.h"
#include "processing/vectortogrid/KXRasterVectorToGrid.h"
#include "processing/run/HostLibrary.h"
#include "processing/vectortogrid/VectorToGridCellRules.h"
#include "support/ForwardingRasterOps.h"
#include "tests/support/InProcessCommand.h"
#include "tests/support/KillMidRun.h"

using namespace ptest;
using namespace VectorToGrid;
using VORT::Algorithm::tpip::CTPIP2D;
using VORT::Algorithm::tpip::Point;

namespace
{
const std::string kTool = std::string(KX_BIN_DIR) + "/kxraster";
const std::string kReference = "/usr/bin/python3 " + std::string(KX_SOURCE_DIR) +
                               "/tests/processing_vectortogrid/vectortogrid_reference.py";
// UTM zone 33 north on WGS 84, the system of the projected fixtures.
const std::string kUtm33 = "CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0";

std::string Num(double v)
{
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

int Kx(const std::string& args)
{
    return RunCommand(kTool + " " + args + " --quiet");
}

// The fixture tables, made once.
const TempDir& Fixtures()
{
    static TempDir dir;
    static bool made = false;
    if (!made)
    {
        made = true;
        for (const char* kind : {"regions", "mixed", "points", "narrow", "parcels", "reals", "singles"})
            EXPECT_EQ(
                RunCommand(kReference + " table " + dir / (std::string(kind) + ".tab") + " 32633 " + kind), 0)
                << kind;
        EXPECT_EQ(RunCommand(kReference + " table " + dir / "geographic.tab" + " 4326 geographic"), 0);
    }
    return dir;
}

// gdal_rasterize on the grid of one of our outputs.
std::string OnGridOf(const RasterData& r)
{
    return " -te " + Num(r.gt[0]) + " " + Num(r.gt[3] + r.rows * r.gt[5]) + " " +
           Num(r.gt[0] + r.columns * r.gt[1]) + " " + Num(r.gt[3]) + " -ts " + std::to_string(r.columns) +
           " " + std::to_string(r.rows) + " ";
}

size_t CellsDiffering(const RasterData& a, const RasterData& b)
{
    if (a.values.size() != b.values.size() || a.values.empty() || a.values[0].size() != b.values[0].size())
        return std::numeric_limits<size_t>::max();
    size_t n = 0;
    for (size_t i = 0; i < a.values[0].size(); ++i)
        if (a.valid[0][i] != b.valid[0][i] || (a.valid[0][i] && a.values[0][i] != b.values[0][i]))
            ++n;
    return n;
}

bool HoldsText(const std::string& path, const std::string& text)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()) == text;
}

// ---- the cell rules on one tile ----

// A tile of 8 x 2 cells of 1 unit, centres at (x + 0.5, y + 0.5). Row 0: cell 0 is covered by
// features of values 3, 1, 2 (ids 0, 1, 2), cell 3 by 4 and 1, cell 5 by 7, cell 6 by -5 and -2,
// cell 7 by nothing. Row 1: a region of value 9 with a hole over cell 7 covers cells 5 and 6.
CFeatureBatch RuleBatch()
{
    CFeatureBatch b;
    auto box = [&](double x0, double y0, double x1, double y1, double value)
    {
        b.rings.push_back({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}});
        b.boxes.push_back({x0, y0, x1, y1});
        b.values.push_back(value);
    };
    box(0.1, 0.1, 0.9, 0.9, 3);
    box(0.2, 0.2, 2.0, 0.8, 1);
    box(0.05, 0.3, 0.95, 0.7, 2);
    box(2.6, 0.1, 4.9, 0.9, 4);
    box(3.1, 0.2, 3.9, 0.8, 1);
    box(5.1, 0.1, 5.9, 0.9, 7);
    box(6.1, 0.1, 6.9, 0.9, -5);
    box(6.2, 0.2, 6.8, 0.8, -2);
    // Outer ring, its first point, the hole, the hole's first point, the outer first point.
    b.rings.push_back({{5.1, 1.1},
                       {7.9, 1.1},
                       {7.9, 1.9},
                       {5.1, 1.9},
                       {5.1, 1.1},
                       {7.2, 1.2},
                       {7.8, 1.2},
                       {7.8, 1.8},
                       {7.2, 1.8},
                       {7.2, 1.2},
                       {5.1, 1.1}});
    b.boxes.push_back({5.1, 1.1, 7.9, 1.9});
    b.values.push_back(9);
    // Classes: values 3, 1, 2, 4, 1, 7, -5, -2, 9 as class numbers (1 for value 1, ...).
    b.classNumbers = {1, 2, 3, 4, 2, 5, 6, 7, 8};
    return b;
}

constexpr double kNull = std::numeric_limits<double>::quiet_NaN();
// Probe cells (column, row) and the expected value there (NaN: no value).
constexpr int kProbes[][2] = {{0, 0}, {3, 0}, {5, 0}, {6, 0}, {7, 0}, {6, 1}, {7, 1}, {0, 1}};

struct RuleCase
{
    const char* name;
    int32_t mode;
    int32_t method;
    bool classified;
    bool nullOutside;
    double expected[8];
};

const RuleCase kRuleCases[] = {
    {"HoleMaskBackground", HoleMask, First, false, false, {kNull, kNull, kNull, kNull, -1, kNull, -1, -1}},
    {"HoleMaskNullOutside",
     HoleMask,
     First,
     false,
     true,
     {kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull}},
    {"Presence", Presence, First, false, false, {5, 5, 5, 5, -1, 5, -1, -1}},
    {"PresenceNullOutside", Presence, First, false, true, {5, 5, 5, 5, kNull, 5, kNull, kNull}},
    {"HighestIndex", Attribute, HighestIndex, false, false, {2, 1, 7, -2, -1, 9, -1, -1}},
    {"Minimum", Attribute, Minimum, false, false, {1, 1, 7, -5, -1, 9, -1, -1}},
    {"Maximum", Attribute, Maximum, false, false, {3, 4, 7, -2, -1, 9, -1, -1}},
    {"Mean", Attribute, Mean, false, false, {2, 2.5, 7, -3.5, -1, 9, -1, -1}},
    {"Sum", Attribute, Sum, false, true, {6, 5, 7, -7, kNull, 9, kNull, kNull}},
    {"Median", Attribute, Median, false, false, {2, 2.5, 7, -3.5, -1, 9, -1, -1}},
    {"Range", Attribute, Range, false, false, {2, 3, 7, 3, -1, 9, -1, -1}},
};

class CellRules : public ::testing::TestWithParam<RuleCase>
{
};

// Runs the engine over the tile's centres in the mode the settings ask for and fills the tile.
template <class T>
bool FillRuleTile(const CCellSettings& s, const CFeatureBatch& b, std::vector<T>& data,
                  std::vector<uint8_t>& valid)
{
    CTPIP2D engine;
    engine.resultKind = EngineResultKind(s);
    for (size_t k = 0; k < b.Count(); ++k)
        EXPECT_TRUE(engine.AddPolygon(b.rings[k], k, 0));
    engine.mode = CTPIP2D::ModeGridRows;
    engine.originX = 0.5;
    engine.originY = 0.5;
    engine.stepX = engine.stepY = 1;
    engine.columns = 8;
    engine.rows = 2;
    EXPECT_TRUE(engine.Process());
    data.assign(16, T(0));
    valid.assign(16, 7);
    return FillTile(s, engine, b, 16, data.data(), valid.data());
}

TEST_P(CellRules, ProbeCells)
{
    const RuleCase& c = GetParam();
    CCellSettings s;
    s.mode = c.mode;
    s.method = c.method;
    s.nullOutside = c.nullOutside;
    s.burnValue = 5;
    s.backgroundValue = -1;
    const CFeatureBatch batch = RuleBatch();
    std::vector<float> data;
    std::vector<uint8_t> valid;
    const bool mark = FillRuleTile(s, batch, data, valid);
    // Written when a cell is covered or the background is a value.
    EXPECT_TRUE(mark);
    for (size_t p = 0; p < std::size(kProbes); ++p)
    {
        const size_t cell = size_t(kProbes[p][1]) * 8 + size_t(kProbes[p][0]);
        SCOPED_TRACE(std::to_string(kProbes[p][0]) + "," + std::to_string(kProbes[p][1]));
        if (std::isnan(c.expected[p]))
            EXPECT_EQ(valid[cell], 0);
        else
        {
            EXPECT_EQ(valid[cell], 1);
            EXPECT_EQ(data[cell], float(c.expected[p]));
        }
    }
    for (uint8_t v : valid)
        EXPECT_LE(v, 1) << "every cell of the tile is filled";
}

INSTANTIATE_TEST_SUITE_P(Rules, CellRules, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& info)
                         { return std::string(info.param.name); });

} // namespace

TEST(CellRules, FirstAndClassTakeACoveringFeatureAndUntouchedTilesStayUnwritten)
{
    const CFeatureBatch batch = RuleBatch();
    CCellSettings s;
    s.mode = Attribute;
    s.method = First;
    s.backgroundValue = -1;
    std::vector<float> data;
    std::vector<uint8_t> valid;
    FillRuleTile(s, batch, data, valid);
    EXPECT_TRUE(data[0] == 3 || data[0] == 1 || data[0] == 2) << data[0];
    EXPECT_TRUE(data[3] == 4 || data[3] == 1) << data[3];
    EXPECT_EQ(data[5], 7);
    EXPECT_EQ(data[8 + 6], 9);
    EXPECT_EQ(valid[8 + 7], 1); // the hole: background
    EXPECT_EQ(data[8 + 7], -1);

    // Classified: the record (class - 1) of the first feature found; uncovered cells stay null.
    s.classified = true;
    s.nullOutside = true;
    std::vector<uint32_t> records;
    EXPECT_TRUE(FillRuleTile(s, batch, records, valid));
    EXPECT_TRUE(records[0] == 0 || records[0] == 1 || records[0] == 2) << records[0];
    EXPECT_EQ(records[5], 4u);
    EXPECT_EQ(records[8 + 6], 7u);
    EXPECT_EQ(valid[7], 0);
    EXPECT_EQ(valid[8 + 7], 0);

    // A tile no feature reaches, uncovered cells null: nothing to write.
    CFeatureBatch far;
    far.rings.push_back({{50, 50}, {51, 50}, {51, 51}, {50, 50}});
    far.boxes.push_back({50, 50, 51, 51});
    far.values.push_back(1);
    CCellSettings p;
    p.mode = Presence;
    p.nullOutside = true;
    EXPECT_FALSE(FillRuleTile(p, far, data, valid));
    p.nullOutside = false;
    EXPECT_TRUE(FillRuleTile(p, far, data, valid));
}

TEST(VectorToGrid, EveryValueGetsAClassWithOneKeyPerNumber)
{
    CClassList classes;
    const uint32_t red = 0x0000FF, blue = 0xFF0000;
    // A value met first without a fill takes black, then the colour of the first feature with one.
    EXPECT_EQ(classes.Register(u"a", nullptr), 1);
    EXPECT_EQ(classes.Register(u"b", &red), 2);
    EXPECT_EQ(classes.Register(u"a", &blue), 1);
    EXPECT_EQ(classes.Register(u"a", &red), 1);
    EXPECT_EQ(classes.Register(u"b", &blue), 2);
    EXPECT_EQ(classes.Register(u"c", nullptr), 3);
    ASSERT_EQ(classes.Size(), 3u);
    EXPECT_EQ(classes.Counter(), 4);
    const auto& order = classes.Ordered();
    EXPECT_EQ(order[0]->first, u"a");
    EXPECT_EQ(order[0]->second.colour, blue);
    EXPECT_EQ(order[1]->second.colour, red);
    EXPECT_EQ(order[2]->second.colour, 0u);
    // An integer column's 3 and a real column's 3.0 are one class; the text has ten digits.
    EXPECT_EQ(NumericClassKey(3), u"3");
    EXPECT_EQ(NumericClassKey(3.0), NumericClassKey(double(int32_t(3))));
    EXPECT_EQ(NumericClassKey(-1.5), u"-1.5");
    EXPECT_EQ(NumericClassKey(1.0 / 3), u"0.3333333333");
}

TEST(VectorToGrid, BatchesAreRowsOfTilesOrPartsOfOneRow)
{
    using Batch = CKXRasterVectorToGrid::CBatch;
    auto shape = [](const std::vector<Batch>& bs)
    {
        std::string s;
        for (const Batch& b : bs)
            s += std::to_string(b.firstTileColumn) + "," + std::to_string(b.firstTileRow) + ":" +
                 std::to_string(b.tileColumns) + "x" + std::to_string(b.tileRows) + " ";
        return s;
    };
    // 32,000,000 cells of 1024 x 1024 tiles are 30 tiles.
    const uint64_t perBatch = CKXRasterVectorToGrid::kBatchCellLimit / (1024 * 1024);
    EXPECT_EQ(perBatch, 30u);
    EXPECT_EQ(shape(CKXRasterVectorToGrid::PlanBatches(20, 3, perBatch)), "0,0:20x1 0,1:20x1 0,2:20x1 ");
    EXPECT_EQ(shape(CKXRasterVectorToGrid::PlanBatches(50, 2, perBatch)),
              "0,0:30x1 30,0:20x1 0,1:30x1 30,1:20x1 ");
    EXPECT_EQ(shape(CKXRasterVectorToGrid::PlanBatches(10, 7, perBatch)), "0,0:10x3 0,3:10x3 0,6:10x1 ");
    EXPECT_EQ(shape(CKXRasterVectorToGrid::PlanBatches(3, 2, 0)),
              "0,0:1x1 1,0:1x1 2,0:1x1 0,1:1x1 1,1:1x1 2,1:1x1 ");
    EXPECT_EQ(shape(CKXRasterVectorToGrid::PlanBatches(3, 2, 100)), "0,0:3x2 ");
}

// ---- end to end against GDAL ----

struct RasterizeCase
{
    const char* name;
    const char* table;
    const char* ours; // mode and options of kxraster vectortogrid
    const char* gdal; // gdal_rasterize's burning options
};

class AgainstGdalRasterize : public ::testing::TestWithParam<RasterizeCase>
{
};

TEST_P(AgainstGdalRasterize, EveryCellEqual)
{
    const RasterizeCase& c = GetParam();
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string out = dir / "out.tif", ref = dir / "ref.tif";
    ASSERT_EQ(Kx("vectortogrid " + fx / c.table + " " + out + " GTiff 10 10 " + c.ours), 0);
    RasterData ours, theirs;
    ASSERT_TRUE(ReadRaster(out, ours));
    EXPECT_EQ(ours.columns, 1099);
    EXPECT_EQ(ours.rows, 600);
    // Points, lines and rows without an object are not regions: gdal_rasterize is kept to the regions.
    ASSERT_EQ(
        RunCommand("gdal_rasterize -where \"NAME NOT IN ('point','line','none')\" -init 0 -ot Float32 " +
                   std::string(c.gdal) + OnGridOf(ours) + fx / c.table + " " + ref),
        0);
    ASSERT_TRUE(ReadRaster(ref, theirs));
    theirs.valid = ours.valid; // ours has every cell (the background 0), theirs has no mask
    size_t covered = 0;
    for (size_t i = 0; i < ours.values[0].size(); ++i)
    {
        EXPECT_EQ(ours.valid[0][i], 1);
        covered += theirs.values[0][i] != 0;
    }
    EXPECT_GT(covered, 100000u);
    EXPECT_EQ(CellsDiffering(ours, theirs), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgainstGdalRasterize,
    ::testing::Values(
        RasterizeCase{"Presence", "regions.tab", "presence --burn 1", "-burn 1"},
        RasterizeCase{"PresenceBurnValue", "mixed.tab", "presence --burn 7.25", "-burn 7.25"},
        RasterizeCase{"Sum", "regions.tab", "attribute --column 2 --method sum", "-add -a VAL"},
        RasterizeCase{"SumIntegerColumn", "mixed.tab", "attribute --column 3 --method sum", "-add -a ID"},
        RasterizeCase{"HighestIndex", "regions.tab", "attribute --column 2 --method highest", "-a VAL"},
        RasterizeCase{"HighestIndexSkippingOthers", "mixed.tab", "attribute --column 3 --method highest",
                      "-a ID"}),
    [](const ::testing::TestParamInfo<RasterizeCase>& info) { return std::string(info.param.name); });

TEST(VectorToGrid, AggregatesEqualANumpyReductionOfTheFeatures)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    for (const char* method : {"minimum", "maximum", "mean", "median", "range"})
    {
        SCOPED_TRACE(method);
        const std::string out = dir / (std::string(method) + ".tif");
        ASSERT_EQ(Kx("vectortogrid " + fx / "regions.tab" + " " + out +
                     " GTiff 10 10 attribute --column 2 --method " + method + " --null-outside"),
                  0);
        const std::string answer =
            CaptureOutput(kReference + " reduce " + out + " " + fx / "regions.tab" + " " + method + " VAL");
        EXPECT_EQ(answer.substr(0, 3), "ok ") << answer;
    }
}

// Ids of an Integer column past 2^24 are kept: 16777217, 123456789 and 2147483647 were written
// as 16777216, 123456792 and 2147483648 (single precision always). gdal_rasterize into Int32 on
// the same grid gives every cell.
TEST(VectorToGrid, IntegerColumnsKeepEveryId)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string out = dir / "ids.tif", ref = dir / "ref.tif";
    for (const char* method : {"first", "highest", "maximum"})
    {
        SCOPED_TRACE(method);
        ASSERT_EQ(Kx("vectortogrid " + fx / "parcels.tab" + " " + out +
                     " GTiff 10 10 attribute --column 3 --method " + method),
                  0);
        RasterData ours, theirs;
        ASSERT_TRUE(ReadRaster(out, ours));
        ASSERT_EQ(RunCommand("gdal_rasterize -q -init 0 -ot Int32 -a ID" + OnGridOf(ours) +
                             fx / "parcels.tab" + " " + ref),
                  0);
        ASSERT_TRUE(ReadRaster(ref, theirs));
        theirs.valid = ours.valid; // ours has every cell (the background 0), theirs has no mask
        size_t covered = 0;
        for (const double v : theirs.values[0])
            covered += v > 16777216;
        EXPECT_GT(covered, 20u);
        EXPECT_EQ(CellsDiffering(ours, theirs), 0u);
    }
}

// Values of a Real column that single precision does not hold are kept: 0.1, 1e39 and 16777217.5
// were written as 0.10000000149011612, an infinity and 16777218. Such a column gives a Float64
// output with a warning; one whose values single precision holds stays Float32, without one. The
// type and every cell are what numpy's float32 of the values and GDAL's burn of each region say.
TEST(VectorToGrid, RealColumnsKeepEveryValue)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    for (const char* kind : {"reals", "singles"})
    {
        SCOPED_TRACE(kind);
        const std::string table = fx / (std::string(kind) + ".tab"), out = dir / (std::string(kind) + ".tif");
        const std::string said = CaptureOutput("(" + kTool + " vectortogrid " + table + " " + out + " " +
                                               KXTestSupport::GeoTiffWriter() +
                                               " 10 10 attribute --column 2 --method first 2>&1)");
        const std::string answer = CaptureOutput(kReference + " values " + out + " " + table + " VAL");
        ASSERT_EQ(answer.substr(0, 3), "ok ") << answer << "\nthe run said:\n" << said;
        const bool wide = answer.find("Float64") != std::string::npos;
        EXPECT_EQ(said.find("written as Float64") != std::string::npos, wide) << said;
    }
}

TEST(VectorToGrid, ClassifiedOutputHasItsClassTableInGdal)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    struct Case
    {
        const char* column;
        const char* field;
        const char* records; // classes: the distinct values of the regions
    };
    for (const Case& c : {Case{"1", "NAME", "4"}, Case{"2", "VAL", "6"}})
    {
        SCOPED_TRACE(c.field);
        const std::string out = dir / (std::string(c.field) + ".tif");
        ASSERT_EQ(Kx("vectortogrid " + fx / "regions.tab" + " " + out +
                     " GTiff 10 10 attribute --classified --column " + c.column),
                  0);
        const std::string answer =
            CaptureOutput(kReference + " classes " + out + " " + fx / "regions.tab" + " " + c.field);
        EXPECT_EQ(answer.substr(0, 3), "ok ") << answer;
        EXPECT_NE(answer.find(std::string(" UInt32 ") + c.records), std::string::npos) << answer;
    }
}

TEST(VectorToGrid, TableInAnotherSystemLandsWhereOgr2ogrPutsIt)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string out = dir / "out.tif", carried = dir / "carried.geojson", ref = dir / "ref.tif";
    ASSERT_EQ(Kx("vectortogrid " + fx / "geographic.tab" + " " + out +
                 " GTiff 10 10 attribute --column 2 --method highest"
                 " --coordsys '" +
                 kUtm33 + "'"),
              0);
    RasterData ours, theirs;
    ASSERT_TRUE(ReadRaster(out, ours));
    ASSERT_EQ(RunCommand("ogr2ogr -f GeoJSON -t_srs EPSG:32633 " + carried + " " + fx / "geographic.tab"), 0);
    ASSERT_EQ(RunCommand("gdal_rasterize -init 0 -ot Float32 -a VAL" + OnGridOf(ours) + carried + " " + ref),
              0);
    ASSERT_TRUE(ReadRaster(ref, theirs));
    theirs.valid = ours.valid;
    // The output covers the carried extent: about the projected fixture's 1099 x 600 cells.
    EXPECT_NEAR(ours.columns, 1099, 15);
    EXPECT_NEAR(ours.rows, 600, 15);
    // Up to a few cells whose centre lies within the transform's rounding of an edge.
    EXPECT_LE(CellsDiffering(ours, theirs), 3u);
    // A blank clause keeps the table's own system: nothing is carried.
    const std::string same = dir / "same.tif";
    ASSERT_EQ(Kx("vectortogrid " + fx / "geographic.tab" + " " + same +
                 " GTiff 0.001 0.001 presence --coordsys '   '"),
              0);
    RasterData geo;
    ASSERT_TRUE(ReadRaster(same, geo));
    EXPECT_LT(std::fabs(geo.gt[0] - 15.0), 0.5) << "the table's own longitudes";
}

TEST(VectorToGrid, SeveralBatchesEqualOneBatch)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    // The raster's 3 x 2 tiles of 512 cells in one batch, then a batch per tile, then two tiles a batch.
    auto settings = [&](const std::string& name, const std::string& cells)
    {
        std::filesystem::create_directories(dir.path / name / "tessary");
        std::ofstream(dir / (name + "/tessary/raster.ini"))
            << "[Software\\Tessary\\Tessary\\Raster\\300]\nVectorToGridBatchCells=" << cells << "\n";
        return "XDG_CONFIG_HOME=" + dir / name + " ";
    };
    const std::string one = settings("one", "32000000"), tile = settings("tile", "1"),
                      pair = settings("pair", "600000");
    for (const char* options : {"attribute --column 2 --method highest", "attribute --column 2 --method mean",
                                "attribute --column 1 --classified", "presence --null-outside"})
    {
        SCOPED_TRACE(options);
        RasterData a, b, c;
        const std::string base = " vectortogrid " + fx / "regions.tab" + " ";
        ASSERT_EQ(RunCommand(one + kTool + base + dir / "a.tif GTiff 10 10 " + options), 0);
        ASSERT_EQ(RunCommand(tile + kTool + base + dir / "b.tif GTiff 10 10 " + options), 0);
        ASSERT_EQ(RunCommand(pair + kTool + base + dir / "c.tif GTiff 10 10 " + options), 0);
        ASSERT_TRUE(ReadRaster(dir / "a.tif", a));
        ASSERT_TRUE(ReadRaster(dir / "b.tif", b));
        ASSERT_TRUE(ReadRaster(dir / "c.tif", c));
        EXPECT_EQ(CellsDiffering(a, b), 0u);
        EXPECT_EQ(CellsDiffering(a, c), 0u);
    }
}

// ---- bad input ----

TEST(VectorToGrid, ResultCodesOfBadInput)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string regions = fx / "regions.tab", out = dir / "out.tif";
    const std::string damaged = dir / "damaged.tab";
    std::ofstream(damaged)
        << "!table\n!version 300\nDefinition Table\n  Type NATIVE Charset \"Neutral\"\n  Fields 9";
    const std::string longClause = kUtm33 + std::string(300, ' ') + "x";
    struct Case
    {
        const char* name;
        std::string table;
        bool classified;
        std::string clause;
        double cellSize;
        int32_t mode, column, method;
        unsigned expected;
    };
    const Case cases[] = {
        {"cell size 0", regions, false, "", 0, Presence, 0, 0, 20050},
        {"a cell size that is not a number", regions, false, "", std::nan(""), Presence, 0, 0, 20050},
        {"classified without the attribute mode", regions, true, "", 10, Presence, 1, 0, 30009},
        {"attribute mode without a column", regions, false, "", 10, Attribute, 0, 0, 20058},
        {"a column past the table's", regions, false, "", 10, Attribute, 4, 0, 20058},
        {"a text column without a classified output", regions, false, "", 10, Attribute, 1, 0, 20057},
        {"an unknown mode", regions, false, "", 10, 3, 0, 0, 20001},
        {"an unknown method", regions, false, "", 10, Attribute, 2, 8, 20001},
        {"a clause longer than a raster holds", regions, false, longClause, 10, Presence, 0, 0, 20001},
        {"a table of points and lines only", fx / "points.tab", false, "", 10, Presence, 0, 0, 30045},
        {"an extent narrower than two cells", fx / "narrow.tab", false, "", 10, Presence, 0, 0, 20050},
        {"a missing table", dir / "missing.tab", false, "", 10, Presence, 0, 0, 20117},
        {"a damaged table", damaged, false, "", 10, Presence, 0, 0, 20121},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(out);
        CKXRasterProcessing product;
        RasterOutputOptions options;
        const std::u16string clause = U(c.clause);
        const unsigned r =
            product.VectorToGrid(U(c.table).c_str(), U(out).c_str(), u"GTiff", c.classified,
                                 c.clause.empty() ? nullptr : clause.c_str(), -1, c.cellSize, c.cellSize,
                                 c.mode, 1, c.column, c.method, false, 0, &options, 0);
        EXPECT_EQ(r, c.expected);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // Nothing but the damaged table is left in the folder (no temporary files).
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(VectorToGrid, OutputOnAFileOfTheTableIsRefusedAndTheTableKept)
{
    TempDir dir;
    ASSERT_EQ(RunCommand(kReference + " table " + dir / "t.tab" + " 32633 regions"), 0);
    for (const char* file : {"t.tab", "t.dat", "t.map", "t.id"})
    {
        SCOPED_TRACE(file);
        std::ifstream in(dir / file, std::ios::binary);
        const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(before.empty());
        CKXRasterProcessing product;
        RasterOutputOptions options;
        EXPECT_EQ(product.VectorToGrid(U(dir / "t.tab").c_str(), U(dir / file).c_str(), u"GTiff", false,
                                       nullptr, -1, 10, 10, Presence, 1, 0, 0, false, 0, &options, 0),
                  20128u);
        EXPECT_TRUE(HoldsText(dir / file, before));
    }
    // The table still reads.
    EXPECT_EQ(Kx("vectortogrid " + dir / "t.tab" + " " + dir / "ok.tif GTiff 10 10 presence"), 0);
}

namespace
{
// The real host with one call answering a failure.
class CFailingOps : public KXTest::CForwardingRasterOps
{
public:
    CFailingOps(std::shared_ptr<IRasterOps> to, std::string call)
        : CForwardingRasterOps(std::move(to)), failing(std::move(call))
    {
    }
    static constexpr int kCode = 21777;
    int WriteBlock(uint32_t w, uint32_t b, int64_t c, int64_t r, int64_t width, int64_t height, const void* d,
                   const uint8_t* v, uint32_t t) override
    {
        return failing == "WriteBlock" ? kCode : inner->WriteBlock(w, b, c, r, width, height, d, v, t);
    }
    int CellToWorld(uint32_t id, uint32_t f, int32_t l, double c, double r, double* x, double* y) override
    {
        return failing == "CellToWorld" ? kCode : inner->CellToWorld(id, f, l, c, r, x, y);
    }
    int AddClassTableColumn(uint32_t id, uint32_t f, uint32_t k, const char16_t* n, uint32_t t,
                            uint32_t x) override
    {
        return failing == "AddClassTableColumn" ? kCode : inner->AddClassTableColumn(id, f, k, n, t, x);
    }
    int SetClassTableRecordCount(uint32_t id, uint32_t f, uint32_t n) override
    {
        return failing == "SetClassTableRecordCount" ? kCode : inner->SetClassTableRecordCount(id, f, n);
    }
    int WriteClassTableCell(uint32_t id, uint32_t f, uint32_t c, uint32_t r, const void* v, uint32_t t,
                            uint32_t n) override
    {
        return failing == "WriteClassTableCell" ? kCode : inner->WriteClassTableCell(id, f, c, r, v, t, n);
    }
    std::string failing;
};

class CFailingFactory : public IRasterOpsFactory
{
public:
    explicit CFailingFactory(std::string call) : failing(std::move(call))
    {
        LoadRasterOpsFactory(kHostRasterLibraryName, real);
    }
    std::shared_ptr<IRasterOps> CreateRasterOps() override
    {
        return std::make_shared<CFailingOps>(real->CreateRasterOps(), failing);
    }
    std::shared_ptr<IRasterOpsFactory> real;
    std::string failing;
};
} // namespace

// Host calls whose answers the run acts on: a failure ends the run with the host's code and
// leaves no output.
TEST(VectorToGrid, FailedHostCallsFailTheRun)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string out = dir / "out.tif";
    const std::u16string table = U(fx / "regions.tab"), output = U(out);
    for (const char* call : {"WriteBlock", "CellToWorld", "AddClassTableColumn", "SetClassTableRecordCount",
                             "WriteClassTableCell"})
    {
        SCOPED_TRACE(call);
        auto factory = std::make_shared<CFailingFactory>(call);
        ASSERT_TRUE(factory->real);
        CKXRasterVectorToGrid task(table.c_str(), output.c_str(), u"GTiff", true, nullptr, -1, 10, 10,
                                   Attribute, 1, 1, First, true, 0, factory, RasterOutputOptions(), 0);
        EXPECT_EQ(task.Run(), unsigned(CFailingOps::kCode));
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // The same run with the real host succeeds.
    auto factory = std::make_shared<CFailingFactory>("");
    CKXRasterVectorToGrid task(table.c_str(), output.c_str(), u"GTiff", true, nullptr, -1, 10, 10, Attribute,
                               1, 1, First, true, 0, factory, RasterOutputOptions(), 0);
    EXPECT_EQ(task.Run(), 0u);
    EXPECT_TRUE(std::filesystem::exists(out));
}

// As a user would try it: a full disk, a name that is not UTF-8, a kill in the middle of the run.
// The old output stays whole, nothing is left under the final name, the code is not 0.
TEST(VectorToGrid, FullDiskStrangeNameAndKill)
{
    const TempDir& fx = Fixtures();
    TempDir dir;
    const std::string full = dir / "full.tif", killed = dir / "killed.tif";
    std::ofstream(full) << "old";
    EXPECT_NE(RunCommand("trap '' XFSZ; ulimit -f 16; " + kTool + " vectortogrid " + fx / "regions.tab" +
                         " " + full + " GTiff 10 10 presence --quiet"),
              0);
    EXPECT_TRUE(HoldsText(full, "old"));

    const std::string strange = dir / "r\xe9gions.tif";
    ASSERT_EQ(Kx("vectortogrid " + fx / "regions.tab" + " '" + strange + "' GTiff 10 10 presence"), 0);
    EXPECT_TRUE(std::filesystem::exists(strange));
    // A table under a name that is not UTF-8.
    const std::string strangeTable = dir / "t\xe9.tab";
    ASSERT_EQ(RunCommand(kReference + " table " + dir / "plain.tab" + " 32633 regions"), 0);
    for (const char* ext : {".tab", ".dat", ".map", ".id"})
        std::filesystem::rename(dir / (std::string("plain") + ext), dir / (std::string("t\xe9") + ext));
    ASSERT_EQ(Kx("vectortogrid '" + strangeTable + "' " + dir / "from_strange.tif GTiff 10 10 presence"), 0);

    // A kill once the output is being written: a fine grid keeps the run busy.
    std::ofstream(killed) << "old";
    const KXTestSupport::CKilledRun run =
        KXTestSupport::KillOnceWriting({kTool, "vectortogrid", fx / "regions.tab", killed, "GTiff", "1", "1",
                                        "attribute", "--column", "2", "--method", "median", "--quiet"},
                                       dir.path);
    ASSERT_TRUE(run.spawned);
    EXPECT_TRUE(run.started) << "the run never began its output";
    EXPECT_TRUE(HoldsText(killed, "old"));
}

TEST(VectorToGrid, ToolHelpByCommandAndByOperationName)
{
    for (const char* name : {"vectortogrid", "VectorToGrid"})
        EXPECT_EQ(RunCommand(kTool + " " + name + " --help"), 0) << name;
}

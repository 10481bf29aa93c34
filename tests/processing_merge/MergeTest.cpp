// Merge and clip raster to raster end to end: the priority rule against gdalwarp of the same
// inputs in order (one in another coordinate system), the other cell rules and the clip masks
// against numpy over the aligned stack, merged class tables read back through GDAL, the
// multi-resolution output of the native driver, and the result codes of bad arguments.
#include <gtest/gtest.h>

#include <gdal_priv.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <cstring>
#include <sstream>

#include "processing/KXRasterProcessing.h"
#include "processing/ProcessingTestSupport.h"
#include "processing/merge/KXRasterMerge.h"
#include "processing/merge/MergeCellRules.h"
#include "tests/processing_merge/MergeTestSupport.h"
#include "tests/support/CommandText.h"
#include "tests/support/PythonWorker.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;
using KXTestSupport::Num;
using KXTestSupport::Quoted;
using mergetest::HavePythonGdal;
using mergetest::kReference;

namespace
{
struct Layout
{
    const char* srs = "EPSG:32633";
    double west = 500000, north = 5000000, cell = 10;
    int columns = 150, rows = 120;
    GDALDataType type = GDT_Float32;
    int seed = 1;
    bool holes = true; // some cells without a value (nodata -9999)
    bool projection = true;
};

// A north-up GeoTIFF, tiled 64 x 64, whose values depend on the seed.
void MakeInput(const std::string& path, const Layout& l)
{
    GDALAllRegister();
    char** opts = nullptr;
    opts = CSLSetNameValue(opts, "TILED", "YES");
    opts = CSLSetNameValue(opts, "BLOCKXSIZE", "64");
    opts = CSLSetNameValue(opts, "BLOCKYSIZE", "64");
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), l.columns,
                                                                               l.rows, 1, l.type, opts);
    CSLDestroy(opts);
    ASSERT_NE(ds, nullptr);
    double gt[6] = {l.west, l.cell, 0, l.north, 0, -l.cell};
    ds->SetGeoTransform(gt);
    if (l.projection)
        ds->SetProjection(l.srs);
    std::vector<double> v(static_cast<size_t>(l.columns) * l.rows);
    for (int r = 0; r < l.rows; ++r)
        for (int c = 0; c < l.columns; ++c)
        {
            double x = l.seed * 100.0 + 40.0 * std::sin(c * 0.07 * l.seed) * std::cos(r * 0.05) + 0.37 * c -
                       0.11 * r;
            if (l.type == GDT_Int32)
                x = 16777217.0 + l.seed * 1000003.0 + c * 7 + r * 13; // past a float's mantissa
            if (l.holes && (c * 7 + r * 3 + l.seed * 5) % 23 == 0)
                x = -9999;
            v[static_cast<size_t>(r) * l.columns + c] = x;
        }
    GDALRasterBand* band = ds->GetRasterBand(1);
    ASSERT_EQ(
        band->RasterIO(GF_Write, 0, 0, l.columns, l.rows, v.data(), l.columns, l.rows, GDT_Float64, 0, 0),
        CE_None);
    band->SetNoDataValue(-9999);
    GDALClose(ds);
}

// Cell-by-cell comparison of two rasters on the same grid: validity and values.
void ExpectSameCells(const RasterData& ours, const RasterData& theirs, const std::string& what)
{
    ASSERT_EQ(ours.columns, theirs.columns) << what;
    ASSERT_EQ(ours.rows, theirs.rows) << what;
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(ours.gt[i], theirs.gt[i], 1e-6) << what << " geotransform " << i;
    size_t masks = 0, values = 0, valid = 0, first = SIZE_MAX;
    for (size_t i = 0; i < ours.values[0].size(); ++i)
    {
        valid += ours.valid[0][i];
        if (ours.valid[0][i] != theirs.valid[0][i])
            ++masks, first = std::min(first, i);
        else if (ours.valid[0][i] && ours.values[0][i] != theirs.values[0][i])
            ++values, first = std::min(first, i);
    }
    EXPECT_GT(valid, ours.values[0].size() / 2) << what;
    EXPECT_EQ(masks, 0u) << what << " first " << first;
    EXPECT_EQ(values, 0u) << what << " first " << first;
}

// gdalwarp of the inputs in order onto the grid of our output (nearest, exact transforms: the
// approximation gdalwarp takes by default moves cells by its chunks).
void WarpOntoGrid(const RasterData& ours, const std::vector<std::string>& inputs, const std::string& ref,
                  RasterData& theirs)
{
    const double west = ours.gt[0], north = ours.gt[3];
    const double east = west + ours.columns * ours.gt[1], south = north + ours.rows * ours.gt[5];
    std::string warp = "gdalwarp -q -et 0 -r near -t_srs EPSG:32633 -dstnodata -9999 -te " + Num(west) + " " +
                       Num(south) + " " + Num(east) + " " + Num(north) + " -ts " +
                       std::to_string(ours.columns) + " " + std::to_string(ours.rows);
    for (const auto& in : inputs)
        warp += " " + Quoted(in);
    ASSERT_EQ(RunCommand(warp + " " + Quoted(ref)), 0);
    ASSERT_TRUE(ReadRaster(ref, theirs));
}

std::string MergeCommand(const std::string& out, const std::vector<std::string>& inputs,
                         const std::string& options = "", const std::string& driver = "GTiff")
{
    std::string cmd = KXTestSupport::ToolPath() + " merge " + Quoted(out) + " " + driver;
    for (const auto& in : inputs)
        cmd += " " + Quoted(in);
    return cmd + " --quiet " + options;
}

} // namespace

// Three overlapping inputs on three grids, the last in longitude/latitude: the priority rule
// takes, at every cell, the last input in the list that has a value there, as gdalwarp does
// when it warps the same inputs in order onto the output grid.
TEST(MergeAgainstGdal, PriorityEqualsGdalwarpOfTheInputsInOrder)
{
    TempDir dir;
    const std::string a = dir / "a.tif", b = dir / "b.tif", c = dir / "c.tif";
    MakeInput(a, Layout{});
    Layout lb;
    lb.west = 500803;
    lb.north = 4999481;
    lb.cell = 7;
    lb.columns = 140;
    lb.rows = 110;
    lb.seed = 2;
    MakeInput(b, lb);
    Layout lc;
    lc.srs = "EPSG:4326";
    lc.west = 15.008;
    lc.north = 45.149;
    lc.cell = 0.0001;
    lc.columns = 180;
    lc.rows = 120;
    lc.seed = 3;
    MakeInput(c, lc);

    for (const auto& order : std::vector<std::vector<std::string>>{{a, b, c}, {c, b, a}})
    {
        const std::string out = dir / "out.tif", ref = dir / "ref.tif";
        std::filesystem::remove(out);
        std::filesystem::remove(ref);
        // The reference input is the one in EPSG:32633 that comes first in the list.
        const std::string refIndex = order[0] == a ? "1" : "3";
        ASSERT_EQ(RunCommand(MergeCommand(out, order, "--reference " + refIndex)), 0);
        RasterData ours, theirs;
        ASSERT_TRUE(ReadRaster(out, ours));
        ASSERT_EQ(ours.types[0], GDT_Float32);
        const double west = ours.gt[0], north = ours.gt[3];
        const double east = west + ours.columns * ours.gt[1], south = north + ours.rows * ours.gt[5];
        // The output covers the union of the three footprints on the reference grid.
        EXPECT_EQ(west, 500000);
        EXPECT_EQ(north, 5000000);
        EXPECT_GT(east, 501900);
        EXPECT_LT(south, 4998800);
        ASSERT_NO_FATAL_FAILURE(WarpOntoGrid(ours, order, ref, theirs));
        ExpectSameCells(ours, theirs, order[0] == a ? "a b c" : "c b a");
    }
}

// An input that starts inside the last column of the output's first tile (tiles of 64 cells, as
// the reference's) covers that column: the tile's box reaches the far corner of its last cell.
TEST(MergeAgainstGdal, InputInsideTheLastColumnOfATileContributes)
{
    TempDir dir;
    const std::string a = dir / "a.tif", b = dir / "b.tif", out = dir / "out.tif", ref = dir / "ref.tif";
    MakeInput(a, Layout{});
    Layout lb;
    lb.west = 500000 + 632; // inside output column 63, the last of the first tile
    lb.north = 5000000 - 100;
    lb.cell = 20;
    lb.columns = 1;
    lb.rows = 40;
    lb.seed = 2;
    lb.holes = false;
    MakeInput(b, lb);
    ASSERT_EQ(RunCommand(MergeCommand(out, {a, b})), 0);
    RasterData ours, theirs;
    ASSERT_TRUE(ReadRaster(out, ours));
    ASSERT_NO_FATAL_FAILURE(WarpOntoGrid(ours, {a, b}, ref, theirs));
    ExpectSameCells(ours, theirs, "b at the tile's edge");
    // Row 20 from the north lies inside b: both columns it covers take b's cells.
    EXPECT_EQ(ours.values[0][20 * ours.columns + 63], theirs.values[0][20 * ours.columns + 63]);
    EXPECT_NEAR(ours.values[0][20 * ours.columns + 63], 200 - 0.11 * 5, 1e-3);
}

// Minimum, maximum, mean, sum, median, midrange and count against numpy over the aligned stack,
// with an offset per input (count takes none).
TEST(MergeAgainstNumpy, CellRulesEqualNumpyOverTheAlignedStack)
{
    if (!HavePythonGdal())
        GTEST_SKIP() << "/usr/bin/python3 with numpy and GDAL is not installed";
    TempDir dir;
    const std::string a = dir / "a.tif", b = dir / "b.tif", c = dir / "c.tif";
    MakeInput(a, Layout{});
    Layout lb;
    lb.west += 40 * 10;
    lb.north -= 30 * 10;
    lb.columns = 130;
    lb.rows = 100;
    lb.seed = 2;
    MakeInput(b, lb);
    Layout lc;
    lc.west += 80 * 10;
    lc.north += 20 * 10;
    lc.columns = 100;
    lc.rows = 90;
    lc.seed = 3;
    MakeInput(c, lc);
    const std::string offsets = "0,2.5,-7.25";
    for (const char* method :
         {"minimum", "maximum", "mean", "sum", "median", "midrange", "count", "priority"})
    {
        SCOPED_TRACE(method);
        const std::string out = dir / (std::string(method) + ".tif");
        ASSERT_EQ(RunCommand(MergeCommand(out, {a, b, c},
                                          std::string("--method ") + method + " --offsets " + offsets)),
                  0);
        const std::string answer =
            CaptureOutput("/usr/bin/python3 " + Quoted(kReference) + " merge " + Quoted(out) + " " + method +
                          " " + offsets + " " + Quoted(a) + " " + Quoted(b) + " " + Quoted(c));
        EXPECT_EQ(answer.substr(0, 2), "0\n") << answer;
    }
}

// Values past a float's 24-bit mantissa stay exact: 32-bit integer inputs are merged in double
// precision, so neither their sum nor the winning cell passes through a float.
TEST(MergeAgainstNumpy, WideIntegersAreMergedInDoublePrecision)
{
    TempDir dir;
    const std::string a = dir / "a.tif", b = dir / "b.tif", out = dir / "out.tif", sum = dir / "sum.tif";
    Layout la;
    la.type = GDT_Int32;
    la.holes = false;
    la.columns = 40;
    la.rows = 30;
    MakeInput(a, la);
    Layout lb = la;
    lb.seed = 2;
    MakeInput(b, lb);
    ASSERT_EQ(RunCommand(MergeCommand(out, {a, b})), 0);
    ASSERT_EQ(RunCommand(MergeCommand(sum, {a, b}, "--method sum --offsets 0,0")), 0);
    RasterData o, s, ia, ib;
    ASSERT_TRUE(ReadRaster(out, o));
    ASSERT_TRUE(ReadRaster(sum, s));
    ASSERT_TRUE(ReadRaster(a, ia));
    ASSERT_TRUE(ReadRaster(b, ib));
    EXPECT_EQ(o.types[0], GDT_Int32);
    ASSERT_EQ(o.values[0].size(), ib.values[0].size());
    for (size_t i = 0; i < o.values[0].size(); ++i)
    {
        ASSERT_EQ(o.values[0][i], ib.values[0][i]) << i;
        ASSERT_EQ(s.values[0][i], ia.values[0][i] + ib.values[0][i]) << i;
    }
}

// Minimum, maximum and midrange take values at and past +-1e32 like any other: a cell whose only
// contributor is -2e32, -FLT_MAX, -inf (or Float64's -1e300) keeps it, and so do their positive
// twins, beside cells where two such values meet; numpy's nanmin and nanmax over the masked
// stack, in the inputs' own type, say what each cell holds. The averages (mean, median, midrange)
// of finite values near the type's ends, whose sum the type cannot hold, are finite: numpy's
// average in long double, rounded to the type.
TEST(MergeAgainstNumpy, ExtremeValuesAreValuesLikeAnyOther)
{
    TempDir dir;
    const double inf = std::numeric_limits<double>::infinity(), big = DBL_MAX;
    GDALAllRegister();
    for (const GDALDataType type : {GDT_Float32, GDT_Float64})
    {
        const double top = type == GDT_Float32 ? double(FLT_MAX) : big;
        const double far = type == GDT_Float32 ? -3e38 : -1e300;
        // Two of these sum past the type's end.
        const double high = type == GDT_Float32 ? 2e38 : 1.7e308,
                     low = type == GDT_Float32 ? -3.4e38 : -1.79e308;
        // Per cell: input a's value and input b's (-9999 is empty).
        const std::vector<std::pair<double, double>> cells = {
            {-2e32, -9999}, {-9999, -2e32}, {-top, -9999},  {-inf, -9999},  {far, -9999},   {2e32, -9999},
            {top, -9999},   {inf, -9999},   {-1e32, -9999}, {1e32, -9999},  {-2e32, -3e32}, {-top, -2e32},
            {2e32, 3e32},   {-inf, -top},   {inf, 5},       {-9999, -9999}, {1, 2},         {-5e32, 7e33},
            {high, high},   {low, low},     {high, top},    {-top, low},
        };
        const int n = static_cast<int>(cells.size());
        const std::string a = dir / "a.tif", b = dir / "b.tif";
        for (int k = 0; k < 2; ++k)
        {
            GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
                (k ? b : a).c_str(), n, 1, 1, type, nullptr));
            ASSERT_TRUE(ds);
            double gt[6] = {500000, 10, 0, 5000000, 0, -10};
            ds->SetGeoTransform(gt);
            ds->SetProjection("EPSG:32633");
            std::vector<double> v;
            for (const auto& c : cells)
                v.push_back(k ? c.second : c.first);
            ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, n, 1, v.data(), n, 1, GDT_Float64, 0, 0),
                      CE_None);
            ds->GetRasterBand(1)->SetNoDataValue(-9999);
        }
        CKXRasterProcessing product;
        const std::u16string ua = U(a), ub = U(b);
        const char16_t* inputs[] = {ua.c_str(), ub.c_str()};
        RasterCompressionOptions compression;
        for (const auto& [method, name] :
             {std::pair{MergeMinimum, "minimum"}, std::pair{MergeMaximum, "maximum"},
              std::pair{MergeMidrange, "midrange"}, std::pair{MergeMean, "mean"},
              std::pair{MergeMedian, "median"}})
        {
            SCOPED_TRACE(std::string(GDALGetDataTypeName(type)) + " " + name);
            const std::string out = dir / (std::string(name) + ".tif");
            ASSERT_EQ(product.Merge(inputs, 2, 0, U(out).c_str(), u"GTiff", nullptr, method, 0, 0, false, 0,
                                    0, 0, 0, 0, &compression, RasterCloseFlags(), 0),
                      0u);
            std::string answer, errors;
            ASSERT_EQ(KXTestSupport::CPythonWorker::Instance().Run(kReference, {"extremes", out, name, a, b},
                                                                   answer, errors),
                      0)
                << errors;
            EXPECT_EQ(answer.substr(0, 2), "0\n") << answer;
        }
    }
}

// The output type of a band whose inputs differ in type.
TEST(MergeTypes, TypeMapChoosesTheFirstTypeThatHoldsEveryInput)
{
    CKXRasterMerge merge(nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, false, 0, 0, 0, 0, 0,
                         nullptr, RasterCloseFlags(), 0);
    merge.BuildDataTypeCompatibilityMap();
    const struct
    {
        std::vector<uint32_t> types;
        uint32_t expected;
    } cases[] = {
        {{30, 40}, 41}, {{30, 51}, 51}, {{32, 51}, 52}, {{42, 51}, 52}, {{31, 30}, 31},
        {{33, 40}, 0},  {{43, 51}, 0},  {{43, 52}, 0},  {{40, 41}, 41}, {{109, 110}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(merge.FindCompatibleOutputType(c.types), c.expected) << c.types[0] << "+" << c.types[1];
}

// The rules on hand-made blocks: the cases where one input, several or none has a value.
TEST(MergeRulesTable, RulesOnSmallBlocks)
{
    using namespace MergeRules;
    const float v1[1] = {1}, v2[1] = {3}, v3[1] = {9}, v4[1] = {10}, v5[1] = {2}, big[1] = {2e32f};
    const uint8_t on[1] = {1}, off[1] = {0};
    const auto run = [](int32_t method, std::vector<CContributor<float>> in, uint8_t& valid)
    {
        float out = -5;
        valid = 7;
        MergeCells<float>(method, in, {&out, &valid, 1, 1, 1});
        return out;
    };
    const struct
    {
        int32_t method;
        std::vector<CContributor<float>> in;
        float value;
        uint8_t valid;
    } cases[] = {
        {MergePriority, {{v1, on}, {v2, on}}, 3, 1},
        {MergePriority, {{v1, on}, {v2, off}}, 1, 1},
        {MergeMinimum, {{v1, on}, {v2, on}}, 1, 1},
        {MergeMaximum, {{v1, on}, {v2, on}}, 3, 1},
        {MergeMean, {{v1, on}, {v2, on}}, 2, 1},
        {MergeSum, {{v1, on}, {v2, on}}, 4, 1},
        {MergeMedian, {{v1, on}, {v2, on}}, 2, 1},
        {MergeMedian, {{v1, on}, {v5, on}, {v3, on}, {v4, on}}, 5.5f, 1},
        {MergeMedian, {{v1, on}, {v3, on}, {v5, on}}, 2, 1},
        {MergeMidrange, {{v1, on}, {v2, on}}, 2, 1},
        {MergeCount, {{v1, on}, {v2, on}}, 2, 1},
        {MergeCount, {{v1, off}, {v2, off}}, 1, 0}, // no value is null, not 0
        {MergeMean, {{v1, off}}, 1, 0},
        {MergeMinimum, {{big, on}}, 2e32f, 1}, // a value however large is a value
        {MergeMaximum, {{big, on}}, 2e32f, 1},
        {MergeSum, {{v1, on, 0.5f}}, 1.5f, 1},
    };
    for (const auto& c : cases)
    {
        uint8_t valid = 0;
        const float value = run(c.method, c.in, valid);
        EXPECT_EQ(valid, c.valid) << c.method;
        EXPECT_EQ(value, c.value) << c.method;
    }

    // Integer priority: the offset is cut toward zero.
    const uint32_t packed[1] = {100};
    uint32_t out = 0;
    uint8_t valid = 0;
    MergeCellsPriorityInteger({{packed, on}}, {2.7f}, {&out, &valid, 1, 1, 1});
    EXPECT_EQ(out, 102u);
    MergeCellsPriorityInteger({{packed, on}}, {-2.7f}, {&out, &valid, 1, 1, 1});
    EXPECT_EQ(out, 98u);

    // Class priority: a class the input does not have gives no value, never a read past its list.
    const std::vector<uint32_t> map = {4, 5};
    for (float cls : {-1.0f, 2.0f, NAN, 1e9f})
    {
        const float in[1] = {cls};
        float o = 0;
        uint8_t ok = 9;
        MergeCellsPriorityClass<float>({{in, on, 0, &map}}, {&o, &ok, 1, 1, 1});
        EXPECT_EQ(ok, 0) << cls;
    }
    const float one[1] = {1};
    float o = 0;
    uint8_t ok = 0;
    MergeCellsPriorityClass<float>({{one, on, 0, &map}}, {&o, &ok, 1, 1, 1});
    EXPECT_EQ(o, 5);
    EXPECT_EQ(ok, 1);
}

// A factor above 1 computes every f-th row and column; the cells between stay without a value.
TEST(MergeRulesTable, BlockFactorVisitsEveryFthCellAndLeavesTheRestEmpty)
{
    using namespace MergeRules;
    std::vector<float> in(64, 3), out(64, 0);
    std::vector<uint8_t> valid(64, 1), outValid(64, 0);
    MergeCells<float>(MergeMean, {{in.data(), valid.data()}}, {out.data(), outValid.data(), 8, 8, 4});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(outValid[y * 8 + x], x % 4 == 0 && y % 4 == 0 ? 1 : 0) << x << "," << y;

    const struct
    {
        uint32_t w, h;
        std::vector<double> sizes;
        int32_t rule;
        uint32_t factor;
    } cases[] = {
        {512, 512, {3}, CellSizeSmallest, 4},
        {256, 256, {2.4}, CellSizeSmallest, 2},
        {300, 200, {3}, CellSizeSmallest, 1},
        {256, 256, {1, 4}, CellSizeSmallest, 1},
        {256, 256, {1, 4}, CellSizeLargest, 4},
        {256, 256, {4, 2}, CellSizeLast, 2},
        {256, 256, {4}, 7, 1},
        {256, 256, {1e12}, CellSizeSmallest, 256},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelectBlockFactor(c.w, c.h, c.sizes, c.rule), c.factor)
            << c.w << "x" << c.h << " " << c.sizes[0];
    std::vector<double> sizes = {20, 10, 40, 10};
    EXPECT_EQ(NormaliseCellSizes(sizes), 10);
    EXPECT_EQ(sizes, (std::vector<double>{2, 1, 4, 1}));
}

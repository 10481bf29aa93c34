// Clip to a rectangle and resample end to end through the command-line host and the product,
// compared with gdal_translate -srcwin and gdalwarp on the same inputs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ProcessingTestSupport.h"
#include "processing/run/HostLibrary.h"
#include "processing/KXRasterProcessing.h"
#include "vort/user/ProcessTracker.h"
#include "tests/support/CommandText.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;
using KXTestSupport::Num;

namespace
{
// Compares two rasters cell by cell: the same cells have values, and those values agree.
void ExpectSameCells(const RasterData& ours, const RasterData& theirs, double tolerance,
                     const std::string& what)
{
    ASSERT_EQ(ours.columns, theirs.columns) << what;
    ASSERT_EQ(ours.rows, theirs.rows) << what;
    ASSERT_EQ(ours.values.size(), theirs.values.size()) << what;
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(ours.gt[i], theirs.gt[i], 1e-6) << what << " geotransform " << i;
    for (size_t b = 0; b < ours.values.size(); ++b)
    {
        size_t valueMismatch = 0, maskMismatch = 0, first = SIZE_MAX;
        for (size_t i = 0; i < ours.values[b].size(); ++i)
        {
            if (ours.valid[b][i] != theirs.valid[b][i])
            {
                ++maskMismatch;
                first = std::min(first, i);
                continue;
            }
            if (ours.valid[b][i] && std::fabs(ours.values[b][i] - theirs.values[b][i]) > tolerance)
            {
                ++valueMismatch;
                first = std::min(first, i);
            }
        }
        EXPECT_EQ(maskMismatch, 0u) << what << " band " << b << " first cell " << first;
        EXPECT_EQ(valueMismatch, 0u) << what << " band " << b << " first cell " << first
                                     << (first != SIZE_MAX ? " ours " + Num(ours.values[b][first]) +
                                                                 " theirs " + Num(theirs.values[b][first])
                                                           : std::string());
    }
}

// Resamples in to cell size cs with the tool, then warps in with gdalwarp onto the grid of our
// output; both outputs are read back.
void ResampleBoth(const TempDir& dir, const std::string& in, double cs, const std::string& method,
                  RasterData& ours, RasterData& theirs)
{
    const std::string out = dir / "out.tif", ref = dir / "ref.tif";
    ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " resample " + in + " " + out + " GTiff " + Num(cs) +
                         " " + Num(cs) + " " + method + " --quiet"),
              0);
    ASSERT_TRUE(ReadRaster(out, ours));
    const double west = ours.gt[0], north = ours.gt[3];
    const double east = west + ours.columns * ours.gt[1], south = north + ours.rows * ours.gt[5];
    ASSERT_EQ(RunCommand("gdalwarp -r " + std::string(method == "nearest" ? "near" : method) + " -te " +
                         Num(west) + " " + Num(south) + " " + Num(east) + " " + Num(north) + " -ts " +
                         std::to_string(ours.columns) + " " + std::to_string(ours.rows) + " " + in + " " +
                         ref),
              0);
    ASSERT_TRUE(ReadRaster(ref, theirs));
}

struct ClipCase
{
    Kind kind;
};

// Rectangle corners in cells of the grid (columns from the west, rows from the south).
constexpr double kC1 = 23.4, kR1 = 31.7, kC2 = 187.2, kR2 = 150.1;
} // namespace

class ClipAgainstGdal : public ::testing::TestWithParam<Kind>
{
};

TEST_P(ClipAgainstGdal, CutModeEqualsSourceWindow)
{
    TempDir dir;
    const Grid g;
    const std::string in = dir / "in.tif", out = dir / "out.tif", ref = dir / "ref.tif";
    MakeRaster(in, GetParam(), g);
    const double south = g.topY - g.rows * g.cellSize;
    const double x1 = g.originX + kC1 * g.cellSize, y1 = south + kR1 * g.cellSize;
    const double x2 = g.originX + kC2 * g.cellSize, y2 = south + kR2 * g.cellSize;
    ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " clip " + in + " " + out + " GTiff " + Num(x1) + " " +
                         Num(y1) + " " + Num(x2) + " " + Num(y2) + " --quiet"),
              0);
    // The clip rule: floor of the first corner, ceiling of the second, rows counted from the south.
    const int c0 = 23, r0 = 31, c1 = 188, r1 = 151;
    ASSERT_EQ(RunCommand("gdal_translate -srcwin " + std::to_string(c0) + " " + std::to_string(g.rows - r1) +
                         " " + std::to_string(c1 - c0) + " " + std::to_string(r1 - r0) + " " + in + " " +
                         ref),
              0);
    RasterData ours, theirs;
    ASSERT_TRUE(ReadRaster(out, ours));
    ASSERT_TRUE(ReadRaster(ref, theirs));
    ExpectSameCells(ours, theirs, 0.0, KindName(GetParam()));
    if (GetParam() == Kind::PaletteByte)
    {
        EXPECT_GE(ours.colourCount[0], 6) << "the class table travels with the field";
    }
}

TEST_P(ClipAgainstGdal, KeepExtentLeavesWindowOut)
{
    TempDir dir;
    const Grid g;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeRaster(in, GetParam(), g);
    const double south = g.topY - g.rows * g.cellSize;
    const double x1 = g.originX + kC1 * g.cellSize, y1 = south + kR1 * g.cellSize;
    const double x2 = g.originX + kC2 * g.cellSize, y2 = south + kR2 * g.cellSize;
    ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " clip " + in + " " + out + " GTiff " + Num(x1) + " " +
                         Num(y1) + " " + Num(x2) + " " + Num(y2) + " --keep-extent --quiet"),
              0);
    RasterData ours, input;
    ASSERT_TRUE(ReadRaster(out, ours));
    ASSERT_TRUE(ReadRaster(in, input));
    ASSERT_EQ(ours.columns, input.columns);
    ASSERT_EQ(ours.rows, input.rows);
    ASSERT_EQ(ours.values.size(), input.values.size());
    const int c0 = 23, r0 = 31, c1 = 188, r1 = 151;
    for (size_t b = 0; b < ours.values.size(); ++b)
    {
        size_t insideValid = 0, outsideMismatch = 0;
        for (int row = 0; row < ours.rows; ++row)
            for (int col = 0; col < ours.columns; ++col)
            {
                const size_t i = static_cast<size_t>(row) * ours.columns + col;
                const int southRow = ours.rows - 1 - row;
                const bool inside = col >= c0 && col < c1 && southRow >= r0 && southRow < r1;
                if (inside)
                    insideValid += ours.valid[b][i];
                else if (ours.valid[b][i] != input.valid[b][i] ||
                         (input.valid[b][i] && ours.values[b][i] != input.values[b][i]))
                    ++outsideMismatch;
            }
        EXPECT_EQ(insideValid, 0u) << KindName(GetParam()) << " band " << b;
        EXPECT_EQ(outsideMismatch, 0u) << KindName(GetParam()) << " band " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClipAgainstGdal,
                         ::testing::Values(Kind::Float32Nodata, Kind::Int16, Kind::PaletteByte, Kind::Rgb),
                         [](const auto& info) { return std::string(KindName(info.param)); });

struct ResampleCase
{
    Kind kind;
    double factor; // output cell size / input cell size
    const char* method;
};

class ResampleAgainstGdal : public ::testing::TestWithParam<ResampleCase>
{
};

TEST_P(ResampleAgainstGdal, EqualsGdalwarpOnAlignedGrid)
{
    const ResampleCase c = GetParam();
    TempDir dir;
    const Grid g;
    const std::string in = dir / "in.tif";
    MakeRaster(in, c.kind, g);
    RasterData ours, theirs;
    ResampleBoth(dir, in, g.cellSize * c.factor, c.method, ours, theirs);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(ours.columns, static_cast<int>(g.columns / c.factor + 0.5));
    EXPECT_EQ(ours.rows, static_cast<int>(g.rows / c.factor + 0.5));
    for (size_t b = 0; b < ours.types.size() && b < theirs.types.size(); ++b)
        EXPECT_EQ(ours.types[b], theirs.types[b]) << "each band keeps its own data type";
    ExpectSameCells(ours, theirs, std::string(c.method) == "bilinear" ? 1e-6 : 0.0,
                    std::string(KindName(c.kind)) + " x" + Num(c.factor) + " " + c.method);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResampleAgainstGdal,
    ::testing::Values(
        ResampleCase{Kind::Float32Nodata, 0.5, "nearest"}, ResampleCase{Kind::Float32Nodata, 2, "nearest"},
        ResampleCase{Kind::Float32Nodata, 0.5, "bilinear"}, ResampleCase{Kind::Float32Nodata, 2, "bilinear"},
        ResampleCase{Kind::Int16, 0.5, "nearest"}, ResampleCase{Kind::Int16, 2, "nearest"},
        ResampleCase{Kind::Int16, 2, "bilinear"}, ResampleCase{Kind::PaletteByte, 0.5, "nearest"},
        ResampleCase{Kind::PaletteByte, 2, "nearest"}, ResampleCase{Kind::Rgb, 0.5, "nearest"},
        ResampleCase{Kind::Rgb, 2, "nearest"}, ResampleCase{Kind::Rgb, 2, "bilinear"}),
    [](const auto& info)
    {
        std::string n = std::string(KindName(info.param.kind)) + "_" +
                        (info.param.factor < 1 ? "half" : "double") + "_" + info.param.method;
        return n;
    });

// Resampling reads same-system grids straight from the source with the warper's rules; these
// cases reach each rule that the kinds above do not: reals without nodata (the warper's unmasked
// formula), doubles and unsigned integers with nodata, several bands, enlargement by four; and
// an output two whole tiles wide, written tile by tile past the block cache.
struct TypedCase
{
    GDALDataType type;
    const char* typeName;
    bool nodata;
    int bands;
    double factor;
    const char* method;
};

namespace
{
// Values with cells of nodata scattered through, on a grid that divides evenly by the factors.
void MakeTypedRaster(const std::string& path, const TypedCase& c)
{
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    const int columns = 64, rows = 32;
    GDALDataset* ds = drv->Create(path.c_str(), columns, rows, c.bands, c.type, nullptr);
    ASSERT_NE(ds, nullptr);
    double gt[6] = {1000, 10, 0, 9000, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    for (int b = 1; b <= c.bands; ++b)
    {
        std::vector<double> v(static_cast<size_t>(columns) * rows);
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < columns; ++k)
            {
                double x = 120.0 + 60.0 * std::sin(k * 0.3 + b) * std::cos(r * 0.2) + 0.37 * k;
                if (c.nodata && (k * 5 + r * 3 + b) % 17 == 0)
                    x = 7;
                v[static_cast<size_t>(r) * columns + k] = x;
            }
        GDALRasterBand* band = ds->GetRasterBand(b);
        ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, columns, rows, v.data(), columns, rows, GDT_Float64, 0, 0),
                  CE_None);
        if (c.nodata)
            band->SetNoDataValue(7);
    }
    GDALClose(ds);
}
} // namespace

class ResampleTypesAgainstGdal : public ::testing::TestWithParam<TypedCase>
{
};

TEST_P(ResampleTypesAgainstGdal, EqualsGdalwarp)
{
    const TypedCase c = GetParam();
    TempDir dir;
    const std::string in = dir / "in.tif";
    MakeTypedRaster(in, c);
    RasterData ours, theirs;
    ResampleBoth(dir, in, 10 * c.factor, c.method, ours, theirs);
    if (HasFatalFailure())
        return;
    ExpectSameCells(ours, theirs, std::string(c.method) == "bilinear" ? 1e-6 : 0.0,
                    std::string(c.typeName) + " x" + Num(c.factor) + " " + c.method);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResampleTypesAgainstGdal,
                         ::testing::Values(TypedCase{GDT_Float32, "Float32", false, 1, 0.5, "bilinear"},
                                           TypedCase{GDT_Float32, "Float32", false, 1, 0.25, "bilinear"},
                                           TypedCase{GDT_Float32, "Float32", true, 1, 0.0625, "bilinear"},
                                           TypedCase{GDT_Float32, "Float32", true, 1, 0.25, "bilinear"},
                                           TypedCase{GDT_Float64, "Float64", true, 1, 0.5, "bilinear"},
                                           TypedCase{GDT_Float64, "Float64", false, 1, 0.5, "bilinear"},
                                           TypedCase{GDT_UInt16, "UInt16", true, 1, 0.5, "nearest"},
                                           TypedCase{GDT_Int32, "Int32", false, 1, 0.25, "nearest"},
                                           TypedCase{GDT_Float32, "Float32", false, 2, 0.5, "nearest"},
                                           TypedCase{GDT_Float32, "Float32", false, 2, 0.5, "bilinear"},
                                           TypedCase{GDT_Int16, "Int16", true, 1, 2, "nearest"}),
                         [](const auto& info)
                         {
                             const TypedCase& c = info.param;
                             return std::string(c.typeName) + (c.nodata ? "_nodata_" : "_") +
                                    std::to_string(c.bands) + "bands_" +
                                    (c.factor < 1 ? "x" + std::to_string(int(1 / c.factor)) : "half") + "_" +
                                    c.method;
                         });

// The mode of cells a float does not hold: 32-bit integers past 2^24 and doubles such as 0.1.
// GDAL's warper counts the mode's values in single precision: 16777217 failed the read (20204)
// and 0.1 came out as 0.10000000149011612. Each 2 x 2 window of the input holds one value three
// times and another once; numpy's most frequent value of each window, from GDAL's reading of the
// input, is what every cell of the output holds, as GDAL reads it from the file alone.
TEST(ModeAgainstNumpy, ModeKeepsValuesAFloatDoesNotHold)
{
    const struct
    {
        GDALDataType type;
        std::vector<double> values;
    } cases[] = {
        {GDT_Int32, {16777217, 16777219, 2147483000, -2147483000}},
        {GDT_UInt32, {16777217, 4294967000, 33554433, 7}},
        {GDT_Float64, {0.1, 0.3, 1.0 / 3, 1e300}},
    };
    TempDir dir;
    const std::string script = dir / "mode.py";
    {
        std::ofstream py(script);
        py << "import sys\nimport numpy as np\nfrom osgeo import gdal\n"
              "def read(p):\n"
              "    ds = gdal.Open(p)  # the dataset must outlive its band\n"
              "    b = ds.GetRasterBand(1)\n"
              "    return b.ReadAsArray(), b.GetMaskBand().ReadAsArray() != 0\n"
              "a, _ = read(sys.argv[1])\n"
              "o, ok = read(sys.argv[2])\n"
              "blocks = a.reshape(a.shape[0] // 2, 2, a.shape[1] // 2, 2).swapaxes(1, 2).reshape(-1, 4)\n"
              "want = []\n"
              "for w in blocks:\n"
              "    u, n = np.unique(w, return_counts=True)\n"
              "    want.append(u[np.argmax(n)])\n"
              "want = np.array(want, dtype=a.dtype).reshape(o.shape)\n"
              "bad = int((~ok).sum() + (o != want).sum())\n"
              "print('ok' if bad == 0 else 'differ at %d cells: %r against %r' % (bad, o.tolist(), "
              "want.tolist()))\n";
    }
    GDALAllRegister();
    for (const auto& c : cases)
    {
        const std::string name = GDALGetDataTypeName(c.type);
        SCOPED_TRACE(name);
        const std::string in = dir / (name + ".tif"), out = dir / (name + "_mode.tif");
        const int side = 8;
        std::vector<double> cells(size_t(side) * side);
        for (int r = 0; r < side; ++r)
            for (int k = 0; k < side; ++k)
            {
                const int bx = k / 2, by = r / 2, most = (bx + by) % 4, once = (most + 1 + by % 3) % 4;
                const bool single = (r % 2) * 2 + k % 2 == (bx + by) % 4;
                cells[size_t(r) * side + k] = c.values[size_t(single ? once : most)];
            }
        {
            GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
                in.c_str(), side, side, 1, c.type, nullptr));
            ASSERT_TRUE(ds);
            double gt[6] = {1000, 10, 0, 9000, 0, -10};
            ds->SetGeoTransform(gt);
            ds->SetProjection("EPSG:32633");
            ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, side, side, cells.data(), side, side,
                                                     GDT_Float64, 0, 0),
                      CE_None);
        }
        ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " resample " + in + " " + out +
                             " GTiff 20 20 mode --quiet"),
                  0);
        EXPECT_EQ(CaptureOutput("/usr/bin/python3 " + script + " " + in + " " + out), "ok\n");
    }
}

// ---- windows one cell wide ------------------------------------------------------------------

// Windows one row or one column high (and a rectangle inside one cell) give that row, column or
// cell, through every operation that cuts a window: clip, clip to polygons, merge, the
// calculator's window, clip raster to raster, and the clip of 1 x 1 and 1 x 7 rasters to their own
// extents. Each output equals gdal_translate -srcwin of the window it should hold.
TEST(ThinWindows, OneRowColumnOrCellEqualsTheSourceWindow)
{
    TempDir dir;
    const Grid g; // 300 x 200 cells of 10 from (1000, 7000)
    const std::string in = dir / "in.tif";
    MakeRaster(in, Kind::Float32Nodata, g);
    const double south = g.topY - g.rows * g.cellSize;
    const auto x = [&](double column) { return Num(g.originX + column * g.cellSize); };
    const auto y = [&](double row) { return Num(south + row * g.cellSize); };
    // Small rasters cut from the input by GDAL: a cell, a column of 7 cells, a row of 40 cells.
    const auto cut = [&](const std::string& name, int column, int southRow, int columns, int rows)
    {
        const std::string path = dir / name;
        EXPECT_EQ(RunCommand("gdal_translate -srcwin " + std::to_string(column) + " " +
                             std::to_string(g.rows - southRow - rows) + " " + std::to_string(columns) + " " +
                             std::to_string(rows) + " " + in + " " + path),
                  0);
        return path;
    };
    const std::string cell = cut("cell.tif", 23, 31, 1, 1), column7 = cut("column7.tif", 23, 31, 1, 7),
                      row40 = cut("row40.tif", 23, 31, 40, 1);
    const std::string thin = dir / "thin.tab";
    ASSERT_TRUE(MakeTableOfFeatures(
        thin, R"({"type":"Feature","properties":{"id":1},"geometry":{"type":"Polygon","coordinates":[[[)" +
                  x(23) + "," + y(31.2) + "],[" + x(80) + "," + y(31.2) + "],[" + x(80) + "," + y(31.8) +
                  "],[" + x(23) + "," + y(31.8) + "],[" + x(23) + "," + y(31.2) + "]]]}}"));
    const std::string tool = KXTestSupport::ToolPath();
    const auto clip = [&](const std::string& raster, double c1, double r1, double c2, double r2)
    { return " clip " + raster + " @ GTiff " + x(c1) + " " + y(r1) + " " + x(c2) + " " + y(r2); };
    const auto extent = [&](double c1, double r1, double c2, double r2)
    { return " --extent=" + x(c1) + "," + y(r1) + "," + x(c2) + "," + y(r2); };
    const struct
    {
        const char* what;
        std::string command; // "@" stands for the output
        int column, southRow, columns, rows;
    } cases[] = {
        {"clip to one row on cell edges", clip(in, 23, 31, 80, 32), 23, 31, 57, 1},
        {"clip to one row inside it", clip(in, 23, 31.2, 80, 31.8), 23, 31, 57, 1},
        {"clip to one column", clip(in, 23.2, 31, 23.8, 50), 23, 31, 1, 19},
        {"clip to a rectangle inside one cell", clip(in, 23.2, 31.2, 23.8, 31.8), 23, 31, 1, 1},
        {"clip of a 1 x 1 raster to its extent", clip(cell, 23, 31, 24, 32), 23, 31, 1, 1},
        {"clip of a 1 x 7 raster to its extent", clip(column7, 23, 31, 24, 38), 23, 31, 1, 7},
        {"clip to a region within one row", " cliptopolygons " + in + " @ GTiff " + thin, 23, 31, 57, 1},
        {"merge with a window inside one cell", " merge @ GTiff " + in + extent(23.2, 31.2, 23.8, 31.8), 23,
         31, 1, 1},
        {"merge with a window of one row", " merge @ GTiff " + in + extent(23, 31.2, 80, 31.8), 23, 31, 57,
         1},
        {"merge of a 1 x 1 raster", " merge @ GTiff " + cell, 23, 31, 1, 1},
        {"calculator window of one row", " calc @ GTiff a a=" + in + extent(23, 31, 80, 32), 23, 31, 57, 1},
        {"calculator window inside one cell", " calc @ GTiff a a=" + in + extent(23.2, 31.2, 23.8, 31.8), 23,
         31, 1, 1},
        {"clip to a raster of one row", " cliptoraster " + in + " " + row40 + " @ GTiff", 23, 31, 40, 1},
        {"clip to a raster of one cell", " cliptoraster " + in + " " + cell + " @ GTiff", 23, 31, 1, 1},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string out = dir / ("out" + std::to_string(n) + ".tif"),
                          ref = dir / ("ref" + std::to_string(n) + ".tif");
        ++n;
        std::string command = c.command;
        command.replace(command.find('@'), 1, out);
        ASSERT_EQ(RunCommand(tool + command + " --quiet"), 0) << command;
        ASSERT_EQ(RunCommand("gdal_translate -srcwin " + std::to_string(c.column) + " " +
                             std::to_string(g.rows - c.southRow - c.rows) + " " + std::to_string(c.columns) +
                             " " + std::to_string(c.rows) + " " + in + " " + ref),
                  0);
        RasterData ours, theirs;
        ASSERT_TRUE(ReadRaster(out, ours));
        ASSERT_TRUE(ReadRaster(ref, theirs));
        ExpectSameCells(ours, theirs, 0.0, c.what);
    }
}

// ---- the command-line host ------------------------------------------------------------------

TEST(KxrasterTool, ResultCodeAndExitStatus)
{
    TempDir dir;
    const Grid g;
    const std::string in = dir / "in.tif";
    MakeRaster(in, Kind::Int16, g);
    // A rectangle that misses the raster: result 30002 and a failing exit status, no output.
    const std::string out = dir / "miss.tif";
    const std::string cmd =
        KXTestSupport::ToolPath() + " clip " + in + " " + out + " GTiff 0 0 10 10 --quiet";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[512] = {};
    std::string text;
    while (fgets(buffer, sizeof buffer, p))
        text += buffer;
    const int status = pclose(p);
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(text.find("result 30002"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(RunCommand(KXTestSupport::ToolPath() + " clip --help"), 0);
    EXPECT_EQ(RunCommand(KXTestSupport::ToolPath() + " resample " + in + " " + (dir / "r.tif") +
                         " GTiff 0 10 nearest --quiet"),
              1)
        << "a cell size of 0 is refused with a code";
    EXPECT_EQ(RunCommand(KXTestSupport::ToolPath() + " nosuch"), 2);
}

// ---- stop from another thread --------------------------------------------------------------

TEST(ProcessingRun, StopFromAnotherThreadEndsWithCancelledAndLeavesNoOutput)
{
    TempDir dir;
    Grid g;
    g.columns = 1500;
    g.rows = 1500;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeRaster(in, Kind::Float32Nodata, g);

    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    const int32_t trackerId = api->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
    ASSERT_NE(tracker, nullptr);

    for (int op = 0; op < 2; ++op)
    {
        tracker->Reset();
        tracker->ResetState();
        // Paused before the run: the run holds at its first phase until the stop arrives.
        tracker->Pause();
        std::thread stopper(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                tracker->Stop();
            });
        CKXRasterProcessing product;
        RasterOutputOptions options;
        unsigned r = 0;
        if (op == 0)
            r = product.ClipToRectangle(U(in).c_str(), U(out).c_str(), u"GTiff", 1000, 1000, 1e9, 1e9, true,
                                        &options, trackerId);
        else
            r = product.Resample(U(in).c_str(), U(out).c_str(), u"GTiff", 5, 5, 0, false, &options,
                                 trackerId);
        stopper.join();
        EXPECT_EQ(r, RESULT_CANCELLED) << (op == 0 ? "clip" : "resample");
        EXPECT_FALSE(std::filesystem::exists(out)) << "no output is left behind";
    }
    api->ReleaseTracker(trackerId);
}

// An operation that keeps the input's coordinate system writes it as the input had it: resample
// of a CH1903 / LV03 raster keeps the file's three-parameter shift (the catalogue holds a
// seven-parameter one), clip of an oblique stereographic raster on WGS 84 keeps the datum's
// name. GDAL's own comparison (IsSame) and gdalsrsinfo's PROJ text decide.
TEST(CoordinateSystems, OperationsThatKeepTheSystemKeepItsTerms)
{
    TempDir dir;
    const struct
    {
        const char* name;
        const char* srs; // as osr reads it
        double x0, y0;
        std::string command; // the operation on in.tif, "OUT" for the output
    } cases[] = {
        {"EPSG:21781 through resample", "EPSG:21781", 600000, 200000,
         "resample in.tif OUT GTiff 50 50 nearest"},
        {"oblique stereographic on WGS 84 through clip",
         "+proj=sterea +lat_0=52.15616055555555 +lon_0=5.38763888888889 +k=0.9999079 +x_0=155000 "
         "+y_0=463000 +datum=WGS84 +units=m +no_defs",
         150000, 460000, "clip in.tif OUT GTiff 150100 459200 150800 459800"},
        {"EPSG:21781 through calc", "EPSG:21781", 600000, 200000, "calc OUT GTiff 'a*2' a=in.tif"},
    };
    int i = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string sub = dir / std::to_string(i++);
        std::filesystem::create_directories(sub);
        const std::string in = sub + "/in.tif", out = sub + "/out.tif";
        ASSERT_EQ(
            RunCommand("/usr/bin/python3 -c \"from osgeo import gdal,osr;import numpy as np;"
                       "d=gdal.GetDriverByName('GTiff').Create('" +
                       in + "',50,40,1,gdal.GDT_Float32);d.SetGeoTransform((" + Num(c.x0) + ",25,0," +
                       Num(c.y0) + ",0,-25));s=osr.SpatialReference();s.SetFromUserInput('" + c.srs +
                       "');d.SetSpatialRef(s);d.GetRasterBand(1).WriteArray(np.arange(2000.0).reshape(40,"
                       "50));d=None\""),
            0);
        std::string command = c.command;
        command.replace(command.find("OUT"), 3, out);
        ASSERT_EQ(RunCommand("cd " + sub + " && " + KXTestSupport::ToolPath() + " " + command + " --quiet"),
                  0);
        EXPECT_EQ(CaptureOutput("gdalsrsinfo -o proj4 " + out), CaptureOutput("gdalsrsinfo -o proj4 " + in));
        EXPECT_EQ(
            CaptureOutput("/usr/bin/python3 -c \"from osgeo import gdal;a=gdal.Open('" + in +
                          "').GetSpatialRef();b=gdal.Open('" + out +
                          "').GetSpatialRef();print(a.IsSame(b),b.GetAttrValue('DATUM'),"
                          "a.GetAttrValue('DATUM'))\""),
            CaptureOutput("/usr/bin/python3 -c \"from osgeo import gdal;a=gdal.Open('" + in +
                          "').GetSpatialRef();print(1,a.GetAttrValue('DATUM'),a.GetAttrValue('DATUM'))\""));
    }
}

// A raster placed only by ground control points (GDAL reads no geotransform from it, only its
// GCPs and their coordinate system) has no grid of its own: every operation that reads it as a
// grid refuses it with 21020 (merge with 20028, its code for any input it cannot describe, a
// rotated one too) and leaves nothing at its output, instead of writing cells placed on a grid of
// unit cells from (0, rows) with no GCPs and no coordinate system. Copy takes its files as they
// are.
TEST(ControlPoints, RastersPlacedOnlyByGcpsAreRefusedAndLeaveNothing)
{
    TempDir dir;
    const std::string in = dir / "gcp.tif";
    {
        GDALAllRegister();
        GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
            in.c_str(), 6, 6, 1, GDT_Float32, nullptr));
        ASSERT_TRUE(ds);
        std::vector<float> v(36);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = float(i) * 1.5f;
        ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 6, 6, v.data(), 6, 6, GDT_Float32, 0, 0),
                  CE_None);
        GDAL_GCP gcps[3];
        GDALInitGCPs(3, gcps);
        const double at[3][4] = {{0, 0, 500000, 4000060}, {6, 0, 500060, 4000060}, {0, 6, 500000, 4000000}};
        for (int k = 0; k < 3; ++k)
        {
            gcps[k].dfGCPPixel = at[k][0];
            gcps[k].dfGCPLine = at[k][1];
            gcps[k].dfGCPX = at[k][2];
            gcps[k].dfGCPY = at[k][3];
        }
        OGRSpatialReference srs;
        srs.importFromEPSG(32633);
        ASSERT_EQ(ds->SetGCPs(3, gcps, &srs), CE_None);
        GDALDeinitGCPs(3, gcps);
    }
    {
        // What GDAL reads from the file alone: GCPs, and no geotransform.
        GDALDatasetUniquePtr ds(GDALDataset::Open(in.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        ASSERT_TRUE(ds);
        double gt[6];
        ASSERT_NE(ds->GetGeoTransform(gt), CE_None);
        ASSERT_EQ(ds->GetGCPCount(), 3);
    }
    CKXRasterProcessing p;
    RasterOutputOptions options;
    const std::u16string uin = U(in);
    const double kernel[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    AsciiGridExOptions grid;
    grid.nullValue = -9999;
    grid.precision = 6;
    ExportToTabOptions tab;
    RasterCompressionOptions compression;
    const char16_t* inputs[] = {uin.c_str(), uin.c_str()};
    const struct
    {
        const char* name;
        const char* extension;
        std::function<unsigned(const std::u16string& out)> run;
        unsigned code = 21020;
    } cases[] = {
        {"filter mean", ".tif",
         [&](const std::u16string& o)
         { return p.FilterMean(uin.c_str(), o.c_str(), u"GTiff", 3, 3, &options, 0); }},
        {"filter kernel", ".tif",
         [&](const std::u16string& o)
         { return p.FilterKernel(uin.c_str(), o.c_str(), u"GTiff", 3, 3, kernel, &options, 0); }},
        {"filter maximum", ".tif",
         [&](const std::u16string& o)
         { return p.FilterStatistic(uin.c_str(), o.c_str(), u"GTiff", 3, 3, 2, &options, 0); }},
        {"clip", ".tif",
         [&](const std::u16string& o)
         {
             return p.ClipToRectangle(uin.c_str(), o.c_str(), u"GTiff", 500010, 4000010, 500050, 4000050,
                                      true, &options, 0);
         }},
        {"resample", ".tif",
         [&](const std::u16string& o)
         { return p.Resample(uin.c_str(), o.c_str(), u"GTiff", 20, 20, 0, false, &options, 0); }},
        {"merge", ".tif",
         [&](const std::u16string& o)
         {
             return p.Merge(inputs, 2, 0, o.c_str(), u"GTiff", nullptr, 2, 0, 0, false, 0, 0, 0, 0, 0,
                            &compression, RasterCloseFlags(), 0);
         },
         20028},
        {"export grid", ".txt",
         [&](const std::u16string& o) { return p.ExportGridEx(uin.c_str(), o.c_str(), &grid, &options, 0); }},
        {"export to TAB", ".tab",
         [&](const std::u16string& o) { return p.ExportToTab(uin.c_str(), o.c_str(), &tab, &options, 0); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string out = dir / (std::string("out") + c.extension);
        EXPECT_EQ(c.run(U(out)), c.code);
        EXPECT_FALSE(std::filesystem::exists(out));
        for (const auto& entry : std::filesystem::directory_iterator(dir.path))
            EXPECT_EQ(entry.path().filename().string().rfind("out", 0), std::string::npos) << entry.path();
    }
    // Its files are still those of a raster: a copy holds its GCPs, as GDAL reads them.
    const std::string copy = dir / "copy.tif";
    ASSERT_EQ(p.Copy(uin.c_str(), U(copy).c_str(), false, 0), 0u);
    GDALDatasetUniquePtr copied(GDALDataset::Open(copy.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->GetGCPCount(), 3);
}

// Reproject and the cell-size suggestion end to end, against gdalwarp (-te/-tr, -et 0) on the
// same grid and against gdaltransform for the destination grid and the suggestion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "coordsys/CoordSysDef.h"
#include "coordsys/Transform.h"
#include "processing/KXRasterProcessing.h"
#include "processing/ProcessingTestSupport.h"
#include "processing/reproject/KXRasterReproject.h"
#include "processing/reproject/ReprojectFootprint.h"
#include "processing/run/HostLibrary.h"
#include "processing/run/ProcessingUtils.h"
#include "tests/support/AppTracker.h"
#include "tests/support/CommandText.h"
#include "tests/support/CoordSysParsing.h"
#include "tests/support/KillMidRun.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;
using KXTestSupport::Num;
using KXTestSupport::Quoted;

enum class Cells
{
    Nodata, // Float32 with a nodata value, some cells without value
    NaN,    // Float32 without nodata, some cells NaN
    Rgb,    // three Byte colour bands: one image field
};

namespace
{
const char* const kGeographic = "CoordSys Earth Projection 1, 104";
const char* const kUtm33 = "CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0";
const char* const kUtm32 = "CoordSys Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 0";

// A UTM zone 33 raster (EPSG:32633) of cols x rows cells of `cell` metres, north edge at topY.
void MakeUtmRaster(const std::string& path, Cells cells, int cols = 300, int rows = 200, double cell = 100,
                   double west = 450000, double topY = 5550000, const char* srs = "EPSG:32633")
{
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    char** opts = CSLSetNameValue(nullptr, "TILED", "YES");
    opts = CSLSetNameValue(opts, "BLOCKXSIZE", "128");
    opts = CSLSetNameValue(opts, "BLOCKYSIZE", "128");
    const int bands = cells == Cells::Rgb ? 3 : 1;
    if (cells == Cells::Rgb)
        opts = CSLSetNameValue(opts, "PHOTOMETRIC", "RGB");
    GDALDataset* ds =
        drv->Create(path.c_str(), cols, rows, bands, cells == Cells::Rgb ? GDT_Byte : GDT_Float32, opts);
    CSLDestroy(opts);
    ASSERT_NE(ds, nullptr);
    double gt[6] = {west, cell, 0, topY, 0, -cell};
    ds->SetGeoTransform(gt);
    if (srs)
        ds->SetProjection(srs);
    for (int b = 1; b <= bands; ++b)
    {
        std::vector<float> v(size_t(cols) * rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
            {
                float x = float(100.0 + 50.0 * std::sin(c * 0.05) * std::cos(r * 0.07) + 0.25 * c);
                if (cells == Cells::Rgb)
                    x = float((c * (b + 1) + r * (4 - b)) % 256);
                else if ((c * 7 + r * 3) % 41 == 0)
                    x = cells == Cells::Nodata ? -9999.0f : std::numeric_limits<float>::quiet_NaN();
                v[size_t(r) * cols + c] = x;
            }
        GDALRasterBand* band = ds->GetRasterBand(b);
        ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, cols, rows, v.data(), cols, rows, GDT_Float32, 0, 0),
                  CE_None);
        if (cells == Cells::Nodata)
            band->SetNoDataValue(-9999);
    }
    GDALClose(ds);
}

// Points through gdaltransform, "x y" per line.
std::vector<std::pair<double, double>> GdalTransform(const std::string& from, const std::string& to,
                                                     const std::vector<std::pair<double, double>>& points)
{
    std::string input;
    for (const auto& p : points)
        input += Num(p.first) + " " + Num(p.second) + "\\n";
    const std::string out = CaptureOutput("printf '" + input + "' | gdaltransform -s_srs " + from +
                                          " -t_srs " + to + " -output_xy");
    std::vector<std::pair<double, double>> result;
    std::istringstream lines(out);
    double x, y;
    while (lines >> x >> y)
        result.emplace_back(x, y);
    return result;
}

// The 16 edge points of a rectangle in the order the operation densifies it.
std::vector<std::pair<double, double>> EdgePoints(double x1, double y1, double x2, double y2)
{
    std::vector<double> xs, ys;
    ProcessingUtils::DensifyRectangleEdges(xs, ys, x1, y1, x2, y2);
    std::vector<std::pair<double, double>> p;
    for (size_t i = 0; i < xs.size(); ++i)
        p.emplace_back(xs[i], ys[i]);
    return p;
}

struct Agreement
{
    size_t cells = 0, same = 0;
    double Share() const { return cells ? double(same) / double(cells) : 0; }
};

// Cells of band b that agree: the same validity and, where valid, values within the relative
// tolerance (NaN equals NaN).
Agreement Compare(const RasterData& ours, const RasterData& theirs, size_t b, double relative)
{
    Agreement a;
    for (size_t i = 0; i < ours.values[b].size(); ++i)
    {
        ++a.cells;
        const bool v1 = ours.valid[b][i] && !std::isnan(ours.values[b][i]);
        const bool v2 = theirs.valid[b][i] && !std::isnan(theirs.values[b][i]);
        if (v1 != v2)
            continue;
        if (!v1 || std::fabs(ours.values[b][i] - theirs.values[b][i]) <=
                       relative * std::max(1.0, std::fabs(theirs.values[b][i])))
            ++a.same;
    }
    return a;
}

// gdalwarp onto exactly the grid of `ours`, without an approximated transformer.
void WarpOntoGrid(const std::string& in, const std::string& out, const std::string& targetSrs,
                  const RasterData& ours, const std::string& method, const std::string& extra = "")
{
    const double west = ours.gt[0], north = ours.gt[3];
    const double east = west + ours.columns * ours.gt[1], south = north + ours.rows * ours.gt[5];
    ASSERT_EQ(RunCommand("gdalwarp -overwrite -t_srs " + targetSrs + " -r " + method + " -et 0 -te " +
                         Num(west) + " " + Num(south) + " " + Num(east) + " " + Num(north) + " -ts " +
                         std::to_string(ours.columns) + " " + std::to_string(ours.rows) + " " + extra + " " +
                         in + " " + out),
              0);
}

int Reproject(const std::string& in, const std::string& out, const std::string& clause, double cell,
              const std::string& method)
{
    return RunCommand(KXTestSupport::ToolPath() + " reproject " + in + " " + out + " GTiff " +
                      Quoted(clause) + " " + Num(cell) + " " + Num(cell) + " " + method + " --quiet");
}

} // namespace

// The destination grid: origin half a cell beyond the transformed outline's smallest x and y, the
// counts from its width and height in cells, never below the input's.
TEST(Reproject, UtmToGeographicGridFollowsTheTransformedOutline)
{
    TempDir dir;
    const std::string in = dir / "utm.tif", out = dir / "geo.tif";
    MakeUtmRaster(in, Cells::Nodata);
    const double cell = 0.001;
    ASSERT_EQ(Reproject(in, out, kGeographic, cell, "nearest"), 0);
    const auto pts = GdalTransform("EPSG:32633", "EPSG:4326", EdgePoints(450000, 5530000, 480000, 5550000));
    ASSERT_EQ(pts.size(), 16u);
    double minX = 1e32, minY = 1e32, maxX = -1e32, maxY = -1e32;
    for (const auto& p : pts)
    {
        minX = std::min(minX, p.first), maxX = std::max(maxX, p.first);
        minY = std::min(minY, p.second), maxY = std::max(maxY, p.second);
    }
    int columns = 300, rows = 200;
    if (maxX - minX > columns * cell)
        columns = int((maxX - minX) / cell + 0.5);
    if (maxY - minY > rows * cell)
        rows = int((maxY - minY) / cell + 0.5);
    RasterData ours;
    ASSERT_TRUE(ReadRaster(out, ours));
    EXPECT_EQ(ours.columns, columns);
    EXPECT_EQ(ours.rows, rows);
    EXPECT_GT(columns, 300) << "the outline is wider than the input in cells: the count grows";
    EXPECT_EQ(rows, 200) << "the outline is lower than the input in cells: the count stays";
    EXPECT_NEAR(ours.gt[0], minX - cell / 2, 1e-9);
    EXPECT_NEAR(ours.gt[3], minY - cell / 2 + rows * cell, 1e-9);
    EXPECT_NEAR(ours.gt[1], cell, 1e-15);
    EXPECT_NEAR(ours.gt[5], -cell, 1e-15);
}

struct WarpCase
{
    const char* name;
    Cells cells;
    const char* targetClause;
    const char* targetSrs;
    double cell;
    const char* method; // ours
    const char* gdalMethod;
    double minimumShare;
    double relative;
};

class ReprojectAgainstGdalwarp : public ::testing::TestWithParam<WarpCase>
{
};

// Nearest agrees on at least 99.9 % of the cells, bilinear within 1e-4 (relative) wherever both
// have a value; cells without value (nodata, NaN) stay without value as gdalwarp leaves them.
TEST_P(ReprojectAgainstGdalwarp, CellsEqualGdalwarpOnTheSameGrid)
{
    const WarpCase& c = GetParam();
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif", ref = dir / "ref.tif";
    MakeUtmRaster(in, c.cells);
    ASSERT_EQ(Reproject(in, out, c.targetClause, c.cell, c.method), 0);
    RasterData ours, theirs;
    ASSERT_TRUE(ReadRaster(out, ours));
    WarpOntoGrid(in, ref, c.targetSrs, ours, c.gdalMethod,
                 c.cells == Cells::NaN ? "-dstnodata nan" : (c.cells == Cells::Rgb ? "-dstalpha" : ""));
    ASSERT_TRUE(ReadRaster(ref, theirs));
    const size_t bands = c.cells == Cells::Rgb ? 3 : 1;
    ASSERT_EQ(ours.values.size(), bands);
    if (c.cells == Cells::Rgb)
        for (size_t b = 0; b < 3; ++b)
            for (size_t i = 0; i < theirs.valid[b].size(); ++i)
                theirs.valid[b][i] = theirs.values[3][i] > 0; // gdalwarp's alpha says which cells it filled
    size_t valid = 0;
    for (size_t b = 0; b < bands; ++b)
    {
        const Agreement a = Compare(ours, theirs, b, c.relative);
        EXPECT_GE(a.Share(), c.minimumShare)
            << c.name << " band " << b << ": " << a.same << " of " << a.cells;
        for (size_t i = 0; i < ours.valid[b].size(); ++i)
            valid += ours.valid[b][i];
    }
    EXPECT_GT(valid, ours.valid[0].size() / 2) << "most of the grid holds values";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReprojectAgainstGdalwarp,
                         ::testing::Values(WarpCase{"NearestNodataToGeographic", Cells::Nodata, kGeographic,
                                                    "EPSG:4326", 0.001, "nearest", "near", 0.999, 0},
                                           WarpCase{"NearestNaNToGeographic", Cells::NaN, kGeographic,
                                                    "EPSG:4326", 0.001, "nearest", "near", 0.999, 0},
                                           WarpCase{"BilinearNodataToGeographic", Cells::Nodata, kGeographic,
                                                    "EPSG:4326", 0.001, "bilinear", "bilinear", 0.999, 1e-4},
                                           WarpCase{"BilinearNaNToGeographic", Cells::NaN, kGeographic,
                                                    "EPSG:4326", 0.001, "bilinear", "bilinear", 0.999, 1e-4},
                                           WarpCase{"NearestNodataToZone32", Cells::Nodata, kUtm32,
                                                    "EPSG:32632", 100, "nearest", "near", 0.999, 0},
                                           WarpCase{"BilinearNaNToZone32", Cells::NaN, kUtm32, "EPSG:32632",
                                                    100, "bilinear", "bilinear", 0.999, 1e-4},
                                           WarpCase{"EveryColourBandOfAnImage", Cells::Rgb, kGeographic,
                                                    "EPSG:4326", 0.001, "nearest", "near", 0.999, 0}),
                         [](const ::testing::TestParamInfo<WarpCase>& info)
                         { return std::string(info.param.name); });

// 32-bit integer cells within the warper's real tolerance of their nodata value (-2147483000
// beside -2147483648, 4294967000 beside 4294967295) are values like any other under every rule
// that interpolates, in resample (one system) and reproject (UTM 33 to UTM 32). gdalwarp is right
// where the cells lie far from the nodata value: each output cell has a value where gdalwarp gives
// one from the same raster holding 5 in those cells, and that value is the raster's constant, as
// numpy interpolates a constant (any weights summing to 1; lanczos, whose weights change sign,
// within 1e-5 beside the hole, where our reprojection of a constant -1e9 is 1833 off at one
// cell too). The mode, which the warper counts in single precision (gdalwarp gives -2147483008),
// is counted on exact values: the raster's constant, where it was refused.
TEST(ReprojectIntegers, CellsNearTheNodataValueKeepTheirValues)
{
    TempDir dir;
    const struct
    {
        GDALDataType type;
        double value, nodata;
    } types[] = {{GDT_Int32, -2147483000, -2147483648.0}, {GDT_UInt32, 4294967000, 4294967295.0}};
    const struct
    {
        int32_t code;
        const char* gdal;
    } methods[] = {{1, "bilinear"}, {2, "cubic"}, {4, "lanczos"}, {5, "average"}, {6, "mode"}};
    const std::u16string zone32 = U(kUtm32);
    for (const auto& t : types)
    {
        const std::string near = dir / "near.tif", far = dir / "far.tif";
        for (const bool isNear : {true, false})
        {
            GDALAllRegister();
            GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
                (isNear ? near : far).c_str(), 40, 30, 1, t.type, nullptr));
            ASSERT_TRUE(ds);
            double gt[6] = {450000, 100, 0, 5550000, 0, -100};
            ds->SetGeoTransform(gt);
            ds->SetProjection("EPSG:32633");
            std::vector<double> v(40 * 30, isNear ? t.value : 5.0);
            for (int r = 10; r < 15; ++r)
                for (int c = 12; c < 20; ++c)
                    v[size_t(r) * 40 + c] = t.nodata;
            ASSERT_EQ(
                ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 40, 30, v.data(), 40, 30, GDT_Float64, 0, 0),
                CE_None);
            ds->GetRasterBand(1)->SetNoDataValue(t.nodata);
        }
        for (const auto& m : methods)
            for (const bool reproject : {false, true})
            {
                // Every rule resamples Int32; reprojection takes the wider kernels, UInt32 two rules.
                const std::string name = m.gdal;
                if (reproject ? t.type != GDT_Int32 || !(name == "cubic" || name == "lanczos")
                              : t.type != GDT_Int32 && !(name == "bilinear" || name == "mode"))
                    continue;
                SCOPED_TRACE(std::string(GDALGetDataTypeName(t.type)) + " " + m.gdal +
                             (reproject ? " reproject" : " resample"));
                const std::string out = dir / "out.tif", ref = dir / "ref.tif";
                CKXRasterProcessing product;
                RasterOutputOptions options;
                const unsigned code =
                    reproject ? product.Reproject(U(near).c_str(), U(out).c_str(), u"GTiff", nullptr,
                                                  zone32.c_str(), 150, 150, m.code, &options, 0)
                              : product.Resample(U(near).c_str(), U(out).c_str(), u"GTiff", 150, 150, m.code,
                                                 false, &options, 0);
                ASSERT_EQ(code, 0u);
                RasterData ours, theirs;
                ASSERT_TRUE(ReadRaster(out, ours));
                WarpOntoGrid(far, ref, reproject ? "EPSG:32632" : "EPSG:32633", ours, m.gdal);
                ASSERT_TRUE(ReadRaster(ref, theirs));
                ASSERT_EQ(ours.valid[0].size(), theirs.valid[0].size());
                size_t same = 0, valid = 0, wrong = 0, theirValid = 0;
                double first = 0;
                for (size_t i = 0; i < ours.valid[0].size(); ++i)
                {
                    same += ours.valid[0][i] == theirs.valid[0][i];
                    valid += ours.valid[0][i];
                    theirValid += theirs.valid[0][i];
                    const double slack = std::string(m.gdal) == "lanczos" ? 1e-5 * std::fabs(t.value) : 0;
                    if (ours.valid[0][i] && !(std::fabs(ours.values[0][i] - t.value) <= slack) && !wrong++)
                        first = ours.values[0][i];
                }
                EXPECT_GT(theirValid, ours.valid[0].size() / 3) << "most of the footprint holds values";
                EXPECT_GE(double(same), 0.99 * double(ours.valid[0].size()))
                    << same << " of " << ours.valid[0].size();
                EXPECT_EQ(wrong, 0u) << "first " << Num(first);
                std::filesystem::remove(out);
                std::filesystem::remove(ref);
            }
    }
}

// A raster without a coordinate system of its own, its system given by the caller: the cells
// come through the given system as gdalwarp -s_srs brings them, into another system and into
// the same one.
TEST(Reproject, GivenSourceSystemReachesTheCells)
{
    TempDir dir;
    const std::string bare = dir / "bare.tif";
    MakeUtmRaster(bare, Cells::Nodata, 300, 200, 100, 450000, 5550000, nullptr);
    const struct
    {
        const char* name;
        const char* clause;
        const char* srs;
        double cell;
    } cases[] = {{"into zone 32", kUtm32, "EPSG:32632", 100},
                 {"into geographic", kGeographic, "EPSG:4326", 0.001},
                 {"into the same system", kUtm33, "EPSG:32633", 100}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string out = dir / (std::string(c.name) + ".tif"), ref = dir / "ref.tif";
        ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " reproject " + bare + " " + Quoted(out) +
                             " GTiff " + Quoted(c.clause) + " " + Num(c.cell) + " " + Num(c.cell) +
                             " nearest " + Quoted("--source=" + std::string(kUtm33)) + " --quiet"),
                  0);
        RasterData ours, theirs;
        ASSERT_TRUE(ReadRaster(out, ours));
        WarpOntoGrid(bare, ref, c.srs, ours, "near", "-s_srs EPSG:32633");
        ASSERT_TRUE(ReadRaster(ref, theirs));
        const Agreement a = Compare(ours, theirs, 0, 0);
        EXPECT_GE(a.Share(), 0.999) << a.same << " of " << a.cells;
        size_t valid = 0;
        for (uint8_t v : ours.valid[0])
            valid += v;
        EXPECT_GT(valid, ours.valid[0].size() / 2) << "most of the grid holds values";
    }
}

// Geographic back to UTM: the output of the first reprojection, taken back, equals gdalwarp of
// that same file onto the same grid.
TEST(Reproject, GeographicBackToUtmEqualsGdalwarp)
{
    TempDir dir;
    const std::string in = dir / "utm.tif", geo = dir / "geo.tif", back = dir / "back.tif",
                      ref = dir / "ref.tif";
    MakeUtmRaster(in, Cells::Nodata);
    ASSERT_EQ(Reproject(in, geo, kGeographic, 0.001, "nearest"), 0);
    ASSERT_EQ(Reproject(geo, back, kUtm33, 100, "nearest"), 0);
    RasterData ours, theirs;
    ASSERT_TRUE(ReadRaster(back, ours));
    WarpOntoGrid(geo, ref, "EPSG:32633", ours, "near");
    ASSERT_TRUE(ReadRaster(ref, theirs));
    const Agreement a = Compare(ours, theirs, 0, 0);
    EXPECT_GE(a.Share(), 0.999) << a.same << " of " << a.cells;
}

// A cell so large that the outline is narrower than the input's counts keeps the input's
// counts: the tiles the outline does not reach are neither read nor written, and read back
// without value.
TEST(Reproject, TilesOutsideTheFootprintAreNotWritten)
{
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif", ref = dir / "ref.tif";
    MakeUtmRaster(in, Cells::Nodata, 1200, 1200, 10, 450000, 5550000);
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    const std::u16string target = U(kUtm32), input = U(in), output = U(out);
    CKXRasterReproject task(input.c_str(), output.c_str(), u"GTiff", nullptr, target.c_str(), 30, 30, 0,
                            factory, RasterOutputOptions(), 0);
    ASSERT_EQ(task.Run(), 0u);
    // 1200 x 1200 cells in 512 x 512 tiles: the outline covers about 400 x 400 cells at the origin.
    EXPECT_GE(task.GetSkippedTileCount(), 4u);
    EXPECT_LT(task.GetSkippedTileCount(), 9u);
    RasterData ours;
    ASSERT_TRUE(ReadRaster(out, ours));
    ASSERT_EQ(ours.columns, 1200);
    ASSERT_EQ(ours.rows, 1200);
    // And what is there equals gdalwarp, unwritten tiles reading as without value.
    WarpOntoGrid(in, ref, "EPSG:32632", ours, "near");
    RasterData theirs;
    ASSERT_TRUE(ReadRaster(ref, theirs));
    const Agreement a = Compare(ours, theirs, 0, 0);
    EXPECT_GE(a.Share(), 0.999) << a.same << " of " << a.cells;
}

// The tile test never prunes a tile that the true (curved) footprint reaches: every destination
// point whose inverse lies inside the source rectangle meets the padded outline.
TEST(ReprojectFootprint, NoTileInsideTheCurvedFootprintIsPruned)
{
    const CoordSysDef utm = KXTestSupport::Parsed(kUtm33);
    const CoordSysDef geo = KXTestSupport::Parsed(kGeographic);
    // A wide field far from its zone's meridian: its edges bend in geographic coordinates.
    const double x1 = 100000, y1 = 5000000, x2 = 900000, y2 = 6500000;
    VORT::Algorithm::CCS_TransformTarno forward(&utm, &geo), inverse(&geo, &utm);
    ASSERT_TRUE(forward.valid && inverse.valid);
    for (int steps : {1, 4, 32})
    {
        const ReprojectFootprint::COutline outline =
            ReprojectFootprint::TransformOutline(forward, x1, y1, x2, y2, steps);
        ASSERT_TRUE(outline.usable);
        ASSERT_EQ(outline.xs.size(), size_t(4 * steps));
        double minX = 1e32, minY = 1e32, maxX = -1e32, maxY = -1e32;
        for (size_t i = 0; i < outline.xs.size(); ++i)
        {
            minX = std::min(minX, outline.xs[i]), maxX = std::max(maxX, outline.xs[i]);
            minY = std::min(minY, outline.ys[i]), maxY = std::max(maxY, outline.ys[i]);
        }
        // Small tiles over the whole area and beyond; a tile holding a point that maps inside the
        // source must meet the outline.
        const double tile = 0.05;
        int pruned = 0, inside = 0;
        for (double ty = minY - 1; ty < maxY + 1; ty += tile)
            for (double tx = minX - 1; tx < maxX + 1; tx += tile)
            {
                bool reached = false;
                for (int k = 0; k < 5 && !reached; ++k)
                    for (int l = 0; l < 5 && !reached; ++l)
                    {
                        double sx = 0, sy = 0;
                        if (inverse.TransformPoint(tx + tile * k / 4, ty + tile * l / 4, sx, sy))
                            reached = sx >= x1 && sx <= x2 && sy >= y1 && sy <= y2;
                    }
                if (!reached)
                    continue;
                ++inside;
                if (!ReprojectFootprint::RectangleMeetsOutline(outline, tx, ty, tx + tile, ty + tile, 0))
                    ++pruned;
            }
        EXPECT_GT(inside, 100);
        EXPECT_EQ(pruned, 0) << steps << " pieces per edge";
    }
    // Far away tiles are pruned.
    const ReprojectFootprint::COutline outline =
        ReprojectFootprint::TransformOutline(forward, x1, y1, x2, y2, 32);
    EXPECT_FALSE(ReprojectFootprint::RectangleMeetsOutline(outline, 40, 40, 41, 41, 0));
    EXPECT_TRUE(ReprojectFootprint::RectangleMeetsOutline(outline, 14, 50, 14.1, 50.1, 0));
}

// The suggestion equals the value computed from gdaltransform of the 16 edge points.
TEST(SuggestRange, EqualsTheValueFromGdaltransform)
{
    TempDir dir;
    const std::string in = dir / "utm.tif";
    MakeUtmRaster(in, Cells::Nodata);
    for (const auto& [clause, srs] :
         {std::pair<const char*, const char*>{kGeographic, "EPSG:4326"}, {kUtm32, "EPSG:32632"}})
    {
        const auto pts = GdalTransform("EPSG:32633", srs, EdgePoints(450000, 5530000, 480000, 5550000));
        ASSERT_EQ(pts.size(), 16u);
        double minX = 1e32, minY = 1e32, maxX = -1e32, maxY = -1e32;
        for (const auto& p : pts)
        {
            minX = std::min(minX, p.first), maxX = std::max(maxX, p.first);
            minY = std::min(minY, p.second), maxY = std::max(maxY, p.second);
        }
        const double cx = (maxX - minX) / 300, cy = (maxY - minY) / 200;
        const double expected = std::min(cx, cy);
        CKXRasterProcessing product;
        double c = 0, lo = 0, hi = 0;
        ASSERT_EQ(product.SuggestRange(U(in).c_str(), nullptr, U(clause).c_str(), &c, &lo, &hi, 0, 0), 0u);
        EXPECT_NEAR(c, expected, 1e-9 * expected) << srs;
        EXPECT_DOUBLE_EQ(lo, c - 0.05 * c);
        EXPECT_DOUBLE_EQ(hi, c + 0.05 * c);
        // The tool prints the same three numbers.
        const std::string printed = CaptureOutput(KXTestSupport::ToolPath() + " suggestrange " + in + " " +
                                                  Quoted(clause) + " --quiet");
        double pc = 0, plo = 0, phi = 0;
        ASSERT_EQ(std::sscanf(printed.c_str(), "cell %lf minimum %lf maximum %lf", &pc, &plo, &phi), 3)
            << printed;
        EXPECT_EQ(pc, c);
    }
}

// Result codes of bad input, one table for both operations; a failed suggestion leaves the
// caller's outputs as they were, a failed reprojection leaves no output.
TEST(Reproject, ResultCodesOfBadInput)
{
    TempDir dir;
    const std::string utm = dir / "utm.tif", bare = dir / "bare.tif", wild = dir / "wild.tif",
                      broken = dir / "broken.tif", out = dir / "out.tif";
    MakeUtmRaster(utm, Cells::Nodata);
    MakeUtmRaster(bare, Cells::Nodata, 300, 200, 100, 450000, 5550000, nullptr);
    // Geographic coordinates no transform can take: latitudes up to 250 degrees.
    MakeUtmRaster(wild, Cells::Nodata, 100, 100, 2, 10, 250, nullptr);
    {
        std::FILE* f = std::fopen(broken.c_str(), "wb");
        std::fputs("II*\0 not a tiff", f);
        std::fclose(f);
    }
    const std::u16string longClause = U(std::string(kGeographic) + std::string(300, ' '));
    struct Case
    {
        const char* name;
        std::string input;
        const char16_t* source;
        const char16_t* target;
        double cell;
        unsigned reproject, suggest;
    };
    const std::u16string geo = U(kGeographic), utmClause = U(kUtm33);
    const Case cases[] = {
        {"no coordinate system anywhere", bare, nullptr, geo.c_str(), 0.001, 30042, 30042},
        {"an empty source clause", bare, u"", geo.c_str(), 0.001, 30042, 30042},
        {"a transform that does not keep the extent", wild, u"CoordSys Earth Projection 1, 104",
         utmClause.c_str(), 1, 30001, 30001},
        {"no destination", utm, nullptr, nullptr, 0.001, 20002, 20002},
        {"an empty destination", utm, nullptr, u"", 0.001, 20001, 20001},
        {"a destination longer than a clause holds", utm, nullptr, longClause.c_str(), 0.001, 20001, 20001},
        {"no cell size", utm, nullptr, geo.c_str(), 0, 20050, 0},
        {"a destination that is no CoordSys clause", utm, nullptr, u"EPSG:32632", 100, 20001, 20001},
        {"a source that is no CoordSys clause", bare, u"EPSG:32633", geo.c_str(), 0.001, 20001, 20001},
        {"a missing input", dir / "missing.tif", nullptr, geo.c_str(), 0.001, 20117, 20117},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const char16_t* target = c.target;
        CKXRasterProcessing product;
        RasterOutputOptions options;
        EXPECT_EQ(product.Reproject(U(c.input).c_str(), U(out).c_str(), u"GTiff", c.source, target, c.cell,
                                    c.cell, 0, &options, 0),
                  c.reproject);
        EXPECT_FALSE(std::filesystem::exists(out));
        double cell = -1, lo = -1, hi = -1;
        EXPECT_EQ(product.SuggestRange(U(c.input).c_str(), c.source, target, &cell, &lo, &hi, 0, 0),
                  c.suggest);
        if (c.suggest != 0)
        {
            EXPECT_TRUE(cell == -1 && lo == -1 && hi == -1) << "outputs untouched";
        }
    }
    // A source clause given for a raster without one is used.
    CKXRasterProcessing product;
    RasterOutputOptions options;
    EXPECT_EQ(product.Reproject(U(bare).c_str(), U(out).c_str(), u"GTiff", utmClause.c_str(), geo.c_str(),
                                0.001, 0.001, 0, &options, 0),
              0u);
    EXPECT_TRUE(std::filesystem::exists(out));
    // A damaged input gives the host's code, and the output in place stays as it was.
    const auto before = std::filesystem::file_size(out);
    const unsigned damaged = product.Reproject(U(broken).c_str(), U(out).c_str(), u"GTiff", nullptr,
                                               geo.c_str(), 0.001, 0.001, 0, &options, 0);
    EXPECT_NE(damaged, 0u);
    EXPECT_EQ(std::filesystem::file_size(out), before);
    // The output may not be the input.
    EXPECT_EQ(product.Reproject(U(utm).c_str(), U(utm).c_str(), u"GTiff", nullptr, geo.c_str(), 0.001, 0.001,
                                0, &options, 0),
              20128u);
}

// A system text that is not understood is reported as such, naming the text, never as a
// transformation that failed.
TEST(Reproject, SystemTextNotUnderstoodIsSaidSo)
{
    TempDir dir;
    const std::string utm = dir / "utm.tif", bare = dir / "bare.tif", out = dir / "out.tif";
    MakeUtmRaster(utm, Cells::Nodata);
    MakeUtmRaster(bare, Cells::Nodata, 300, 200, 100, 450000, 5550000, nullptr);
    KXTestSupport::CAppTracker host;
    ASSERT_NE(host.tracker, nullptr);
    const std::u16string geo = U(kGeographic);
    const struct
    {
        const char* name;
        std::string input;
        const char16_t* source;
        const char16_t* target;
    } cases[] = {{"destination", utm, nullptr, u"EPSG:32632"}, {"source", bare, u"EPSG:32633", geo.c_str()}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (bool suggest : {false, true})
        {
            host.Clear();
            CKXRasterProcessing product;
            RasterOutputOptions options;
            double cell = 0, lo = 0, hi = 0;
            const unsigned r = suggest
                                   ? product.SuggestRange(U(c.input).c_str(), c.source, c.target, &cell, &lo,
                                                          &hi, 0, host.id)
                                   : product.Reproject(U(c.input).c_str(), U(out).c_str(), u"GTiff", c.source,
                                                       c.target, 100, 100, 0, &options, host.id);
            EXPECT_EQ(r, 20001u);
            const std::string log = host.Log();
            EXPECT_NE(log.find("not understood"), std::string::npos) << log;
            EXPECT_NE(log.find(c.source ? "EPSG:32633" : "EPSG:32632"), std::string::npos) << log;
            EXPECT_EQ(log.find("transformation failed"), std::string::npos) << log;
        }
    }
}

TEST(Reproject, ToolHelpByCommandAndByOperationName)
{
    for (const char* name : {"reproject", "Reproject", "suggestrange", "SuggestRange"})
        EXPECT_EQ(RunCommand(KXTestSupport::ToolPath() + " " + name + " --help"), 0) << name;
}

// Tried as a user would: a run killed midway leaves the old output as it was and nothing under a
// new name at the final path; a name that is not UTF-8 is written under exactly its bytes.
TEST(Reproject, KilledRunKeepsTheOldOutputAndNamesKeepTheirBytes)
{
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeUtmRaster(in, Cells::Nodata, 1200, 1200, 10, 450000, 5550000);
    {
        std::ofstream(out) << "the caller's file";
    }
    // Killed once its output is under way, however fast the machine.
    const KXTestSupport::CKilledRun run = KXTestSupport::KillOnceWriting(
        {KXTestSupport::ToolPath(), "reproject", in, out, "GTiff", kUtm32, "10", "10", "bilinear", "--quiet"},
        dir.path);
    ASSERT_TRUE(run.started) << "the run never began its output";
    ASSERT_TRUE(run.signalled) << "the run ended before it was killed";
    std::ifstream kept(out);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "the caller's file");

    const std::string latin1 = dir / "r\xe9sultat.tif";
    ASSERT_EQ(Reproject(in, latin1, kGeographic, 0.001, "nearest"), 0);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(latin1)));
}

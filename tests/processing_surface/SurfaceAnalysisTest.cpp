// Surface analysis (slope, aspect, curvature) end to end through `kxraster surface`: slope and
// aspect against gdaldem (Horn) on a natural-like DEM, curvature against the analytic values of
// quadratic surfaces, planes with known answers, the refusals, and a damaged input.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "../processing/ProcessingTestSupport.h"
#include "host/utility/RasterUtility.h"
#include "processing/run/HostLibrary.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/surface/SurfaceKernels.h"
#include "vort/system/StringUtils.h"
#include "vort/user/ProcessTracker.h"
#include "tests/support/Float32Raster.h"

using namespace ptest;

namespace
{
const std::string kTool = std::string(KX_BIN_DIR) + "/kxraster";
constexpr double kPi = 3.14159265358979323846;

std::string Num(double v)
{
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

// A north-up Float32 GeoTIFF, tiled 64 x 64 (the edge tiles are cut), nodata -9999, with the
// heights of z(column, row) (row 0 the northern row, as GDAL counts).
void MakeDem(const std::string& path, int columns, int rows, double cellX, double cellY,
             const std::function<double(int, int)>& z, const char* compress = "NONE")
{
    KXTestSupport::CFloat32Grid g;
    g.columns = columns;
    g.rows = rows;
    g.cellX = cellX;
    g.cellY = cellY;
    g.compress = compress;
    KXTestSupport::MakeFloat32Raster(path, g, z);
}

// Hills, a valley, some roughness, a lake (an exactly flat area) and a few cells without value.
// Heights are multiples of 1/64, so that sums of a window are exact in single precision (gdaldem
// adds the window's cells in the input's type) and both sides see the same differences.
double NaturalHeight(int c, int r)
{
    if ((c * 17 + r * 29) % 997 == 0)
        return -9999;
    const double hills = 620 + 140 * std::sin(0.041 * c + 0.3) * std::cos(0.033 * r - 0.2) +
                         45 * std::sin(0.13 * c + 0.07 * r) + 12 * std::cos(0.29 * r - 0.17 * c);
    const double valley = -90 * std::exp(-std::pow((c - 0.6 * r - 60) / 25.0, 2));
    const uint32_t hash = static_cast<uint32_t>(c * 73856093u ^ r * 19349663u) % 1000u;
    double z = hills + valley + 0.004 * hash;
    z = std::max(z, 520.0); // the lake
    return std::round(z * 64) / 64;
}

std::string Surface(const std::string& args)
{
    return kTool + " surface " + args + " --quiet";
}

// The smallest difference between two directions in degrees.
double AngleDifference(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

struct GdaldemCase
{
    const char* name;
    const char* ours;    // analysis and options of `kxraster surface`
    const char* theirs;  // gdaldem mode and options
    double cellX, cellY; // cell size
    bool aspect;
    // 300 x 200 fits in one block of the output's 512 x 512 tiles; larger rasters are cut into
    // several blocks, the last ones narrower, whose halos reach into their neighbours.
    int columns = 300, rows = 200;
};

class AgainstGdaldem : public ::testing::TestWithParam<GdaldemCase>
{
};

// Every cell: the same cells have values (border cells, cells next to a cell without value), and
// the values agree within 1e-4 (degrees or percent). Flat cells have no aspect in gdaldem's
// output and -1 with a value in ours.
TEST_P(AgainstGdaldem, InteriorCellsAgree)
{
    const GdaldemCase& k = GetParam();
    TempDir dir;
    const std::string in = dir / "dem.tif", out = dir / "ours.tif", ref = dir / "theirs.tif";
    // Input tiles of 64 x 64 cells: edge tiles are cut, blocks cross tiles.
    MakeDem(in, k.columns, k.rows, k.cellX, k.cellY, NaturalHeight);
    ASSERT_EQ(RunCommand(Surface(in + " " + out + " GTiff " + k.ours)), 0) << k.name;
    ASSERT_EQ(RunCommand("gdaldem " + std::string(k.theirs) + " " + in + " " + ref), 0) << k.name;
    RasterData ours, theirs, dem;
    ASSERT_TRUE(ReadRaster(out, ours));
    ASSERT_TRUE(ReadRaster(ref, theirs));
    ASSERT_TRUE(ReadRaster(in, dem));
    ASSERT_EQ(ours.columns, theirs.columns);
    ASSERT_EQ(ours.rows, theirs.rows);
    EXPECT_EQ(ours.types[0], GDT_Float32);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(ours.gt[i], theirs.gt[i], 1e-9);
    size_t compared = 0, flat = 0, maskMismatch = 0, valueMismatch = 0;
    double worst = 0;
    for (int r = 0; r < ours.rows; ++r)
        for (int c = 0; c < ours.columns; ++c)
        {
            const size_t i = static_cast<size_t>(r) * ours.columns + c;
            // A window of nine values decides whether a cell has one.
            bool windowFull = r > 0 && c > 0 && r + 1 < ours.rows && c + 1 < ours.columns;
            for (int dr = -1; windowFull && dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    windowFull = windowFull && dem.valid[0][i + dr * ours.columns + dc];
            if (ours.valid[0][i] != (windowFull ? 1 : 0))
            {
                ++maskMismatch;
                continue;
            }
            if (!windowFull)
            {
                EXPECT_FALSE(theirs.valid[0][i]) << k.name << " cell " << c << "," << r;
                continue;
            }
            if (k.aspect && !theirs.valid[0][i])
            {
                ++flat;
                EXPECT_EQ(ours.values[0][i], -1) << k.name << " flat cell " << c << "," << r;
                continue;
            }
            ASSERT_TRUE(theirs.valid[0][i]) << k.name << " cell " << c << "," << r;
            const double d = k.aspect ? AngleDifference(ours.values[0][i], theirs.values[0][i])
                                      : std::fabs(ours.values[0][i] - theirs.values[0][i]);
            worst = std::max(worst, d);
            if (d > 1e-4)
                ++valueMismatch;
            ++compared;
        }
    EXPECT_EQ(maskMismatch, 0u) << k.name;
    EXPECT_EQ(valueMismatch, 0u) << k.name << " worst " << worst;
    EXPECT_GT(compared, 50000u) << k.name;
    if (k.aspect)
    {
        EXPECT_GT(flat, 100u) << k.name << ": the lake has flat cells";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Surface, AgainstGdaldem,
    ::testing::Values(
        GdaldemCase{"slope_degrees", "slope", "slope -alg Horn", 30, 30, false},
        GdaldemCase{"slope_percent", "slope --percent", "slope -alg Horn -p", 30, 30, false},
        GdaldemCase{"slope_z_factor", "slope --z-factor 2.5", "slope -alg Horn -s 0.4", 30, 30, false},
        // Horn's gradient with each spacing on its own axis, as gdaldem has it.
        GdaldemCase{"slope_non_square", "slope", "slope -alg Horn", 10, 25, false},
        GdaldemCase{"slope_non_square_percent", "slope --percent", "slope -alg Horn -p", 40, 15, false},
        GdaldemCase{"aspect", "aspect", "aspect -alg Horn", 30, 30, true},
        GdaldemCase{"slope_several_blocks", "slope", "slope -alg Horn", 30, 20, false, 1100, 1300},
        GdaldemCase{"aspect_several_blocks", "aspect", "aspect -alg Horn", 30, 30, true, 1100, 700}),
    [](const ::testing::TestParamInfo<GdaldemCase>& info) { return std::string(info.param.name); });

// Every selected band is analysed on its own and lands in its own output band, in the order of
// the selection: a three-band DEM with a band list (third, first) gives the third band's slope in
// output band 1 and the first band's in band 2, each equal to gdaldem's on that band.
TEST(SurfaceBands, EachSelectedBandInItsOrder)
{
    TempDir dir;
    const std::string in = dir / "bands.tif", out = dir / "out.tif";
    const int columns = 150, rows = 100;
    {
        GDALAllRegister();
        GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
        char** opts = CSLSetNameValue(nullptr, "TILED", "YES");
        opts = CSLSetNameValue(opts, "BLOCKXSIZE", "64");
        opts = CSLSetNameValue(opts, "BLOCKYSIZE", "64");
        opts = CSLSetNameValue(opts, "INTERLEAVE", "BAND");
        GDALDataset* ds = drv->Create(in.c_str(), columns, rows, 3, GDT_Float32, opts);
        CSLDestroy(opts);
        double gt[6] = {500000, 30, 0, 4000000, 0, -30};
        ds->SetGeoTransform(gt);
        ds->SetProjection("EPSG:32633");
        // Three different surfaces, so that a band read or written in the wrong place shows.
        const std::function<double(int, int)> surfaces[3] = {
            NaturalHeight, [](int c, int r) { return NaturalHeight(r, c); },
            [](int c, int r) { return std::round((300 + 0.013 * (c - 70) * (c - 70) + 3.5 * r) * 64) / 64; }};
        std::vector<float> v(static_cast<size_t>(columns) * rows);
        for (int b = 0; b < 3; ++b)
        {
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c)
                    v[static_cast<size_t>(r) * columns + c] = static_cast<float>(surfaces[b](c, r));
            GDALRasterBand* band = ds->GetRasterBand(b + 1);
            band->SetNoDataValue(-9999);
            ASSERT_EQ(
                band->RasterIO(GF_Write, 0, 0, columns, rows, v.data(), columns, rows, GDT_Float32, 0, 0),
                CE_None);
        }
        GDALClose(ds);
    }
    const uint32_t list[2] = {2, 0};
    RasterOutputOptions options;
    options.fieldBands.mode = FieldBandFilterMode::BandList;
    options.fieldBands.bandCount = 2;
    options.fieldBands.bandIndices = list;
    CKXRasterAnalysis product;
    ASSERT_EQ(product.SurfaceAnalysis(U(in).c_str(), U(out).c_str(), u"GTiff", 1, 0,
                                      SurfaceAnalysisOptionPair{}, &options, 0),
              0u);
    RasterData ours;
    ASSERT_TRUE(ReadRaster(out, ours));
    ASSERT_EQ(ours.values.size(), 2u);
    for (int j = 0; j < 2; ++j)
    {
        const std::string ref = dir / ("theirs" + std::to_string(j) + ".tif");
        ASSERT_EQ(
            RunCommand("gdaldem slope -q -alg Horn -b " + std::to_string(list[j] + 1) + " " + in + " " + ref),
            0);
        RasterData theirs;
        ASSERT_TRUE(ReadRaster(ref, theirs));
        size_t mask = 0, value = 0, compared = 0;
        for (size_t i = 0; i < theirs.values[0].size(); ++i)
        {
            if (ours.valid[j][i] != theirs.valid[0][i])
                ++mask;
            else if (theirs.valid[0][i])
            {
                ++compared;
                if (std::fabs(ours.values[j][i] - theirs.values[0][i]) > 1e-4)
                    ++value;
            }
        }
        EXPECT_EQ(mask, 0u) << "output band " << j + 1;
        EXPECT_EQ(value, 0u) << "output band " << j + 1;
        EXPECT_GT(compared, 12000u) << "output band " << j + 1;
    }
}

// One run of the analysis, in process through the analysis product.
struct Analysis
{
    int32_t type = 0; // 0 slope, 1 aspect, 2 curvature
    uint32_t curvature = 0;
    bool percent = false;
    double zFactor = 1;
};
const Analysis kSlope{0}, kPercent{0, 0, true}, kAspect{1}, kTotal{2, 0}, kProfile{2, 1}, kPlan{2, 2};

// Runs the analysis over a DEM of z(x, y) in world units (x east, y north, both 0 at the cell
// centre of column 0 of the southern row) and returns the output.
RasterData RunOn(const TempDir& dir, int columns, int rows, double cellX, double cellY,
                 const std::function<double(double, double)>& z, const Analysis& a)
{
    const std::string in = dir / "surface.tif", out = dir / "out.tif";
    std::filesystem::remove(out);
    MakeDem(in, columns, rows, cellX, cellY,
            [&](int c, int r) { return z(c * cellX, (rows - 1 - r) * cellY); });
    CKXRasterAnalysis product;
    EXPECT_EQ(product.SurfaceAnalysis(U(in).c_str(), U(out).c_str(), u"GTiff", a.zFactor, a.type,
                                      SurfaceAnalysisOptionPair{a.curvature, a.percent ? 1u : 0u}, nullptr,
                                      0),
              0u);
    RasterData data;
    EXPECT_TRUE(ReadRaster(out, data));
    return data;
}

// Centre cell (c, r) of the output in GDAL's order, with the southern row counted 0.
double Cell(const RasterData& d, int c, int southRow, bool* valid = nullptr)
{
    const size_t i = static_cast<size_t>(d.rows - 1 - southRow) * d.columns + c;
    if (valid)
        *valid = d.valid[0][i] != 0;
    return d.values[0][i];
}

struct QuadraticCase
{
    const char* name;
    double p, q, r, s, t; // z = p x^2 + q y^2 + r x y + s x + t y
    double cellX, cellY;
    double zFactor;
};

class QuadraticSurfaces : public ::testing::TestWithParam<QuadraticCase>
{
};

// On a quadratic surface the window's differences are exact, so the total, profile and plan
// curvature equal the analytic values from the derivatives at the cell:
//   total = -(z_xx + z_yy), profile = -(z_xx zx^2 + 2 z_xy zx zy + z_yy zy^2) / (zx^2 + zy^2),
//   plan = (z_xx zy^2 - 2 z_xy zx zy + z_yy zx^2) / (zx^2 + zy^2).
// Heights are exact in single precision (dyadic coefficients and spacings), so the outputs agree
// to single precision.
TEST_P(QuadraticSurfaces, CurvatureEqualsAnalyticValues)
{
    const QuadraticCase& k = GetParam();
    TempDir dir;
    const int columns = 40, rows = 30;
    auto z = [&](double x, double y)
    {
        x -= 20 * k.cellX; // centred, so that the gradient turns through every direction
        y -= 15 * k.cellY;
        return k.p * x * x + k.q * y * y + k.r * x * y + k.s * x + k.t * y;
    };
    Analysis kinds[3] = {kTotal, kProfile, kPlan};
    for (Analysis& a : kinds)
        a.zFactor = k.zFactor;
    const RasterData total = RunOn(dir, columns, rows, k.cellX, k.cellY, z, kinds[0]);
    const RasterData profile = RunOn(dir, columns, rows, k.cellX, k.cellY, z, kinds[1]);
    const RasterData plan = RunOn(dir, columns, rows, k.cellX, k.cellY, z, kinds[2]);
    ASSERT_EQ(total.columns, columns);
    size_t checked = 0;
    for (int r = 1; r + 1 < rows; ++r)
        for (int c = 1; c + 1 < columns; ++c)
        {
            const double x = c * k.cellX - 20 * k.cellX, y = r * k.cellY - 15 * k.cellY;
            const double zx = k.zFactor * (2 * k.p * x + k.r * y + k.s);
            const double zy = k.zFactor * (2 * k.q * y + k.r * x + k.t);
            const double zxx = k.zFactor * 2 * k.p, zyy = k.zFactor * 2 * k.q, zxy = k.zFactor * k.r;
            const double g = zx * zx + zy * zy;
            auto expectNear = [&](double ours, double want, const char* what)
            {
                EXPECT_NEAR(ours, want, 2e-7 * std::max(1.0, std::fabs(want)))
                    << k.name << " " << what << " cell " << c << "," << r;
            };
            bool valid = false;
            expectNear(Cell(total, c, r, &valid), -(zxx + zyy), "total");
            EXPECT_TRUE(valid);
            if (g == 0)
            {
                Cell(profile, c, r, &valid);
                EXPECT_FALSE(valid) << k.name << " profile without gradient";
                Cell(plan, c, r, &valid);
                EXPECT_FALSE(valid) << k.name << " plan without gradient";
                continue;
            }
            expectNear(Cell(profile, c, r, &valid), -(zxx * zx * zx + 2 * zxy * zx * zy + zyy * zy * zy) / g,
                       "profile");
            EXPECT_TRUE(valid);
            expectNear(Cell(plan, c, r, &valid), (zxx * zy * zy - 2 * zxy * zx * zy + zyy * zx * zx) / g,
                       "plan");
            EXPECT_TRUE(valid);
            ++checked;
        }
    EXPECT_GT(checked, 900u);
    // Border cells have no value.
    for (int c = 0; c < columns; ++c)
    {
        bool valid = true;
        Cell(total, c, 0, &valid);
        EXPECT_FALSE(valid);
        Cell(total, c, rows - 1, &valid);
        EXPECT_FALSE(valid);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Surface, QuadraticSurfaces,
    ::testing::Values(QuadraticCase{"bowl", 0.25, 0.125, 0, 0, 0, 2, 2, 1},
                      QuadraticCase{"saddle_tilted", 0.125, -0.25, 0.5, 1.5, -0.75, 2, 2, 1},
                      QuadraticCase{"ridge", -0.0625, 0, 0.125, 0.5, 2, 4, 4, 1},
                      QuadraticCase{"z_factor_two", 0.125, -0.25, 0.5, 1.5, -0.75, 2, 2, 2},
                      // Each spacing on its own axis for non-square cells.
                      QuadraticCase{"non_square", 0.125, 0.0625, -0.25, 0.5, 1, 2, 4, 1},
                      QuadraticCase{"non_square_tall", -0.25, 0.125, 0.375, -1, 0.5, 4, 0.5, 1}),
    [](const ::testing::TestParamInfo<QuadraticCase>& info) { return std::string(info.param.name); });

// Planes with known answers: slope atan of the gradient, aspect the direction the surface faces
// (0 north, 90 east), for square and non-square cells; a level plane has slope 0, aspect -1 with a
// value, total curvature 0 and no profile or plan curvature.
TEST(SurfacePlanes, KnownSlopeAndAspect)
{
    struct Plane
    {
        double east, north; // dz/dx, dz/dy
        double cellX, cellY;
        double aspect; // expected
    };
    const Plane planes[] = {
        {0.5, 0, 10, 10, 270},  // rising eastwards faces west
        {0, 0.25, 10, 10, 180}, // rising northwards faces south
        {-0.2, 0, 10, 10, 90},
        {0, -0.3, 10, 10, 0},
        {0.25, 0.25, 10, 10, 225},
        {-0.125, 0.25, 8, 32, 180 - std::atan(0.5) * 180 / kPi}, // non-square cells
        {0.375, -0.125, 32, 4, 270 + std::atan(1.0 / 3) * 180 / kPi},
    };
    TempDir dir;
    for (const Plane& p : planes)
    {
        auto z = [&](double x, double y) { return 100 + p.east * x + p.north * y; };
        const std::string what =
            "plane " + Num(p.east) + "," + Num(p.north) + " cells " + Num(p.cellX) + "x" + Num(p.cellY);
        const RasterData slope = RunOn(dir, 12, 9, p.cellX, p.cellY, z, kSlope);
        const RasterData percent = RunOn(dir, 12, 9, p.cellX, p.cellY, z, kPercent);
        const RasterData aspect = RunOn(dir, 12, 9, p.cellX, p.cellY, z, kAspect);
        const double m = std::hypot(p.east, p.north);
        bool valid = false;
        EXPECT_NEAR(Cell(slope, 5, 4, &valid), std::atan(m) * 180 / kPi, 1e-5) << what;
        EXPECT_TRUE(valid);
        EXPECT_NEAR(Cell(percent, 5, 4), 100 * m, 1e-4) << what;
        EXPECT_NEAR(AngleDifference(Cell(aspect, 5, 4), p.aspect), 0, 1e-4) << what;
    }
    auto level = [](double, double) { return 250.5; };
    bool valid = false;
    EXPECT_EQ(Cell(RunOn(dir, 6, 5, 10, 10, level, kSlope), 2, 2, &valid), 0);
    EXPECT_TRUE(valid);
    EXPECT_EQ(Cell(RunOn(dir, 6, 5, 10, 10, level, kAspect), 2, 2, &valid), -1);
    EXPECT_TRUE(valid) << "a flat cell's aspect is -1 with a value";
    EXPECT_EQ(Cell(RunOn(dir, 6, 5, 10, 10, level, kTotal), 2, 2, &valid), 0);
    EXPECT_TRUE(valid);
    Cell(RunOn(dir, 6, 5, 10, 10, level, kProfile), 2, 2, &valid);
    EXPECT_FALSE(valid);
    Cell(RunOn(dir, 6, 5, 10, 10, level, kPlan), 2, 2, &valid);
    EXPECT_FALSE(valid);
}

// The run's refusals, each with its code and no output: an analysis outside the three, a z factor
// that is not positive, a raster without a Continuous field.
TEST(SurfaceRefusals, CodesAndNoOutput)
{
    TempDir dir;
    const std::string dem = dir / "dem.tif", palette = dir / "palette.tif";
    MakeDem(dem, 20, 20, 10, 10, [](int c, int r) { return c + 2.0 * r; });
    Grid g;
    g.columns = 20;
    g.rows = 20;
    MakeRaster(palette, Kind::PaletteByte, g);
    struct Refusal
    {
        std::string args;
        std::string code;
    };
    const Refusal cases[] = {
        {dem + " OUT GTiff 3", "result 20001"},
        {dem + " OUT GTiff -1", "result 20001"},
        {dem + " OUT GTiff slope --z-factor 0", "result 20001"},
        {dem + " OUT GTiff slope --z-factor -2", "result 20001"},
        {palette + " OUT GTiff slope", "result 30038"},
    };
    for (const Refusal& k : cases)
    {
        const std::string out = dir / "out.tif";
        std::string args = k.args;
        args.replace(args.find("OUT"), 3, out);
        const std::string log = dir / "log.txt";
        const int status = std::system((Surface(args) + " >" + log + " 2>&1").c_str());
        EXPECT_NE(status, 0) << k.args;
        std::ifstream f(log);
        const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(k.code), std::string::npos) << k.args << ": " << text;
        EXPECT_FALSE(std::filesystem::exists(out)) << k.args;
    }
}

// What a run tells its tracker: each analysis reports its progress under its own percent message
// and ends with its own completion message; a stopped run ends with 20003, leaves no output and
// reports no completion.
TEST(SurfaceTracker, MessagesOfEachAnalysisAndStop)
{
    std::shared_ptr<IRasterOpsFactory> factory;
    LoadRasterOpsFactory(kHostRasterLibraryName, factory);
    ASSERT_TRUE(factory);
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    TempDir dir;
    const std::string dem = dir / "dem.tif";
    MakeDem(dem, 40, 30, 10, 10, [](int c, int r) { return 100 + 0.5 * c * c - 0.25 * r * r; });
    struct Case
    {
        int32_t type;
        int32_t percent, completion; // message ids
    };
    const Case cases[] = {{0, 40695, 40688}, {1, 40696, 40690}, {2, 40697, 40684}};
    for (const bool stop : {false, true})
        for (const Case& k : cases)
        {
            SCOPED_TRACE(std::to_string(k.type) + (stop ? " stopped" : ""));
            const int32_t trackerId = api->CreateApplicationTracker();
            VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
            ASSERT_NE(tracker, nullptr);
            if (stop)
                tracker->Stop();
            const std::string out = dir / "out.tif";
            std::filesystem::remove(out);
            CKXRasterAnalysis product;
            const unsigned code = product.SurfaceAnalysis(U(dem).c_str(), U(out).c_str(), u"GTiff", 1, k.type,
                                                          SurfaceAnalysisOptionPair{}, nullptr, trackerId);
            const std::u16string percent = RasterGetProgressMsg(k.percent);
            const std::u16string percentStart = percent.substr(0, percent.find(u'%'));
            bool sawPercent = false, sawCompletion = false, sawOtherCompletion = false;
            const auto& log = tracker->GetLog();
            for (size_t i = 0; i < log.GetCount(); ++i)
            {
                const std::u16string text = log.GetItem(i)->GetText();
                sawPercent = sawPercent || text.rfind(percentStart, 0) == 0;
                sawCompletion = sawCompletion || text == RasterGetProgressMsg(k.completion);
                for (const Case& other : cases)
                    if (other.type != k.type && text == RasterGetProgressMsg(other.completion))
                        sawOtherCompletion = true;
            }
            api->ReleaseTracker(trackerId);
            EXPECT_FALSE(sawOtherCompletion);
            if (stop)
            {
                EXPECT_EQ(code, 20003u);
                EXPECT_FALSE(sawCompletion);
                EXPECT_FALSE(std::filesystem::exists(out));
            }
            else
            {
                EXPECT_EQ(code, 0u);
                EXPECT_TRUE(sawPercent) << VORT::StringUtils::WideToUtf8(percentStart);
                EXPECT_TRUE(sawCompletion);
            }
        }
}

// A damaged input (its file cut short, so that later tiles cannot be read) fails the run instead of
// writing a raster with holes, and leaves no output.
TEST(SurfaceFailures, UnreadableTilesFailTheRun)
{
    TempDir dir;
    const std::string source = dir / "source.tif", dem = dir / "dem.tif", out = dir / "out.tif";
    MakeDem(source, 300, 200, 30, 30, NaturalHeight);
    // A copy has its directory before the tiles, so that the cut file still opens.
    ASSERT_EQ(RunCommand("gdal_translate -co TILED=YES -co COMPRESS=DEFLATE " + source + " " + dem), 0);
    const auto size = std::filesystem::file_size(dem);
    std::filesystem::resize_file(dem, size * 2 / 3);
    GDALDatasetH opened = GDALOpen(dem.c_str(), GA_ReadOnly);
    ASSERT_NE(opened, nullptr) << "the cut file still opens; only its last tiles are lost";
    GDALClose(opened);
    EXPECT_NE(RunCommand(Surface(dem + " " + out + " GTiff slope")), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Blocks that cannot be written (a full file system) fail the run and leave nothing at the output
// path: not a raster with holes, not a temporary file.
TEST(SurfaceFailures, UnwritableBlocksFailTheRun)
{
    TempDir dir;
    const std::string dem = dir / "dem.tif";
    MakeDem(dem, 1100, 1300, 30, 30, NaturalHeight);
    const std::filesystem::path small = dir.path / "small";
    std::filesystem::create_directories(small);
    const bool mounted = ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") == 0;
    const std::string out = (small / "slope.tif").string();
    int status;
    if (mounted)
        status = RunCommand(Surface(dem + " " + out + " GTiff slope"));
    else
    {
        GTEST_LOG_(INFO) << "no tmpfs mount here: the full disk is a file-size limit";
        status = RunCommand("trap '' XFSZ; ulimit -f 1024; " + Surface(dem + " " + out + " GTiff slope"));
    }
    EXPECT_NE(status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(small)) << "the failed run left a file behind";
    if (mounted)
        ::umount(small.c_str());
}

// The arc tangent of the vectorised rules against the C library's, and the aspect from it
// against atan2.
TEST(SurfaceKernels, ArcTangentMatchesLibrary)
{
    double worst = 0;
    for (int i = -200000; i <= 200000; ++i)
    {
        const double x = std::sinh(i * 1e-4) * 3;
        const double want = std::atan(x);
        worst = std::max(worst,
                         std::fabs(SurfaceKernels::ArcTangent(x) - want) / std::max(1e-300, std::fabs(want)));
    }
    EXPECT_LT(worst, 3e-7); // single precision: what a float answer keeps
    EXPECT_EQ(SurfaceKernels::ArcTangent(0.0), 0.0);
    EXPECT_NEAR(SurfaceKernels::ArcTangent(INFINITY), kPi / 2, 1e-7);
    EXPECT_NEAR(SurfaceKernels::ArcTangent(-INFINITY), -kPi / 2, 1e-7);
    for (int i = 0; i < 3600; ++i)
    {
        const double t = (i + 0.37) * kPi / 1800 - kPi;
        const double e = std::cos(t), n = std::sin(t);
        float want = static_cast<float>(90.0 - std::atan2(n, e) * 180 / kPi);
        want = static_cast<float>(want - 180.0);
        if (want < 0)
            want = static_cast<float>(want + 360.0);
        EXPECT_NEAR(SurfaceKernels::AspectDegrees(e, n), want, 4e-5) << t;
        // Gradients past a float's range (a huge z factor) point the same way.
        EXPECT_NEAR(SurfaceKernels::AspectDegrees(e * 1e300, n * 1e300), want, 4e-5) << t;
    }
}

} // namespace

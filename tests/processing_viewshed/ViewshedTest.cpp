// The viewshed end to end: exact answers on synthetic surfaces (a flat plane, the shadow wedge of
// a wall, sectors), the same answer whatever the surface's tile size, agreement with
// gdal_viewshed on a natural-like surface, and the result codes of the checks from a table of
// cases.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "../processing/ProcessingTestSupport.h"
#include "ViewshedTestSupport.h"
#include "../support/PythonWorker.h"
#include "../support/ValueNoise.h"
#include "processing/KXRasterProcessing.h"
#include "processing/viewshed/KXRasterViewshed.h"
#include "processing/viewshed/ViewshedCore.h"

using namespace ptest;
using namespace vtest;

namespace
{
constexpr double kPi = 3.14159265358979323846;
struct CRun
{
    unsigned code = 0;
    double percent = -1;
    RasterData out;
};

CRun RunOne(const std::string& input, const std::string& output, const ViewshedSettings& settings,
            const ViewshedObserver& observer, const char16_t* driver = u"GTiff")
{
    CKXRasterProcessing p;
    RasterOutputOptions options;
    CRun r;
    r.code = p.Viewshed(U(input).c_str(), U(output).c_str(), driver, &settings, &observer, &r.percent,
                        &options, 0);
    if (r.code == 0)
    {
        EXPECT_TRUE(ReadRaster(output, r.out));
    }
    return r;
}

ViewshedObserver At(int column, int row, double radius, double height)
{
    ViewshedObserver o;
    o.x = CentreX(column);
    o.y = CentreY(row);
    o.radius = radius;
    o.observerHeight = height;
    return o;
}

double Value(const RasterData& d, int c, int r)
{
    return d.values[0][static_cast<size_t>(r) * d.columns + c];
}
bool Valid(const RasterData& d, int c, int r)
{
    return d.valid[0][static_cast<size_t>(r) * d.columns + c] != 0;
}

// Distance in cells between cell centres.
double Cells(int c, int r, int oc, int orow)
{
    return std::hypot(c - oc, r - orow);
}
} // namespace

TEST(Viewshed, FlatPlaneSeesEverythingWithinTheRadiusWhateverTheTiles)
{
    TempDir dir;
    constexpr int n = 121, oc = 60, orow = 60;
    constexpr double radius = 400; // 40 cells
    std::vector<RasterData> outputs;
    for (int tile : {16, 64, 256})
    {
        const std::string in = dir / ("flat" + std::to_string(tile) + ".tif");
        MakeSurface(
            in, n, n, [](int, int) { return 250.0; }, tile);
        const CRun r = RunOne(in, dir / ("vs" + std::to_string(tile) + ".tif"), ViewshedSettings(),
                              At(oc, orow, radius, 2));
        ASSERT_EQ(r.code, 0u);
        ASSERT_EQ(r.out.types[0], GDT_Float32);
        uint64_t visible = 0;
        for (int row = 0; row < n; ++row)
            for (int c = 0; c < n; ++c)
            {
                ASSERT_TRUE(Valid(r.out, c, row));
                const double d = Cells(c, row, oc, orow);
                const double v = Value(r.out, c, row);
                if (d < 39.5)
                {
                    EXPECT_EQ(v, 1.0) << c << "," << row;
                }
                else if (d > 40.5)
                {
                    EXPECT_EQ(v, 0.0) << c << "," << row;
                }
                visible += v > 0.5;
            }
        EXPECT_NEAR(r.percent, 100.0 * static_cast<double>(visible) / (n * n), 1e-9);
        outputs.push_back(r.out);
    }
    // The host's tiles change nothing.
    EXPECT_EQ(outputs[0].values, outputs[1].values);
    EXPECT_EQ(outputs[0].values, outputs[2].values);
}

// Planes seen from above them: the line of sight to every cell runs above the ground all the way,
// so every cell within the radius is visible, whatever the direction of the tilt.
TEST(Viewshed, PlanesSeenFromAboveAreVisibleEverywhere)
{
    TempDir dir;
    constexpr int n = 201, oc = 100, orow = 100;
    constexpr double radius = 800;
    struct Case
    {
        const char* name;
        double base, east, north; // height at the south-west cell and rise per metre
        int32_t curvature = 0;
    };
    for (const Case& k :
         {Case{"5 % east, 1.5 % north", 100, 0.5, 0.15}, Case{"along a diagonal", 100, 0.4, 0.4},
          Case{"falling west and south, steep", 900, 1.7, 0.8}, Case{"falling east", 900, -1.1, 0.05},
          Case{"5 % east with curvature", 100, 0.5, 0.15, 1}})
    {
        SCOPED_TRACE(k.name);
        const std::string in = dir / "plane.tif";
        std::filesystem::remove(in);
        MakeSurface(in, n, n,
                    [&](int c, int r)
                    { return k.base + k.east * c * kCell + k.north * (n - 1 - r) * kCell; });
        ViewshedSettings settings;
        settings.curvatureMode = k.curvature;
        const CRun r = RunOne(in, dir / "vs.tif", settings, At(oc, orow, radius, 2));
        ASSERT_EQ(r.code, 0u);
        int hidden = 0, reached = 0;
        for (int row = 0; row < n; ++row)
            for (int c = 0; c < n; ++c)
            {
                const double d = Cells(c, row, oc, orow) * kCell;
                if (d <= radius - kCell)
                {
                    ++reached;
                    hidden += Value(r.out, c, row) != 1.0;
                }
                else if (d > radius + kCell)
                {
                    EXPECT_EQ(Value(r.out, c, row), 0.0) << c << "," << row;
                }
            }
        EXPECT_GT(reached, 19000);
        EXPECT_EQ(hidden, 0);
    }
}

// Cones: from the apex of a hill and from the bottom of a bowl everything is seen; from the plain
// beside a hill, the cells of the row through its apex are seen exactly where the line over the
// apex lets them be.
TEST(Viewshed, ConesGiveTheirAnalyticAnswers)
{
    TempDir dir;
    constexpr int n = 121, centre = 60;
    const auto from = [](int c, int r, int c0, int r0) { return std::hypot(c - c0, r - r0) * kCell; };
    struct Case
    {
        const char* name;
        std::function<double(int, int)> z;
        int column, row;
    };
    const std::vector<Case> cases = {
        {"on the apex of a hill", [&](int c, int r) { return 300 - 0.45 * from(c, r, centre, centre); },
         centre, centre},
        {"at the bottom of a bowl", [&](int c, int r) { return 100 + 0.6 * from(c, r, centre, centre); },
         centre, centre},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const std::string in = dir / "cone.tif";
        std::filesystem::remove(in);
        MakeSurface(in, n, n, k.z);
        const CRun r = RunOne(in, dir / "vs.tif", ViewshedSettings(), At(k.column, k.row, 1000, 2));
        ASSERT_EQ(r.code, 0u);
        int hidden = 0;
        for (int row = 0; row < n; ++row)
            for (int c = 0; c < n; ++c)
                hidden += Value(r.out, c, row) != 1.0;
        EXPECT_EQ(hidden, 0);
    }
    // A conical hill 30 m high, 20 cells east of an eye 5 m above the plain, flanks falling 0.5 m
    // a metre: along the observer's row the line of sight meets the ground at cell centres, and a
    // cell is seen when its slope from the eye reaches that of the apex and of every cell before.
    const std::string in = dir / "hill.tif";
    constexpr int oc = 20, hill = 40;
    const auto hillZ = [&](int c, int r) { return 100 + std::max(0.0, 30 - 0.5 * from(c, r, hill, centre)); };
    MakeSurface(in, n, n, hillZ);
    const CRun r = RunOne(in, dir / "vs.tif", ViewshedSettings(), At(oc, centre, 1500, 5));
    ASSERT_EQ(r.code, 0u);
    double steepest = -1e300;
    int hidden = 0;
    for (int c = oc + 1; c < n; ++c)
    {
        const double slope = (hillZ(c, centre) - 105) / (c - oc);
        const bool seen = slope >= steepest;
        EXPECT_EQ(Value(r.out, c, centre), seen ? 1.0 : 0.0) << c;
        hidden += !seen;
        steepest = std::max(steepest, slope);
    }
    EXPECT_GT(hidden, 50);
}

// A wall of cells across the whole raster, 5 m high at 20 cells from an eye 10 m above flat
// ground, hides the ground behind it up to 40 cells from the observer (where the line over the
// wall comes down to the ground), in each of the four directions. The lines of sight that meet
// the wall's centre line head-on (more along the wall's normal than across it) see its full
// height. (A ray that grazes the wall crosses it between two of its cells' centres, and its
// point nearest to a wall cell may lie just past the crest: those wall cells are left out.)
TEST(Viewshed, WallShadowHasItsAnalyticLength)
{
    TempDir dir;
    constexpr int n = 121, oc = 60, orow = 60, distance = 20;
    struct Case
    {
        const char* name;
        int dc, dr; // the wall's normal, away from the observer (rows grow southwards)
    };
    for (const Case& k : {Case{"east", 1, 0}, Case{"west", -1, 0}, Case{"north", 0, -1}, Case{"south", 0, 1}})
    {
        SCOPED_TRACE(k.name);
        const std::string in = dir / "wall.tif";
        std::filesystem::remove(in);
        const auto along = [&](int c, int r) { return (c - oc) * k.dc + (r - orow) * k.dr; };
        const auto across = [&](int c, int r) { return std::abs((c - oc) * k.dr + (r - orow) * k.dc); };
        MakeSurface(in, n, n, [&](int c, int r) { return along(c, r) == distance ? 105.0 : 100.0; });
        const CRun r = RunOne(in, dir / "vs.tif", ViewshedSettings(), At(oc, orow, 2000, 10));
        ASSERT_EQ(r.code, 0u);
        int hidden = 0, seen = 0;
        for (int row = 0; row < n; ++row)
            for (int c = 0; c < n; ++c)
            {
                const int a = along(c, row);
                if (a < distance || (a == distance && across(c, row) < a))
                {
                    EXPECT_EQ(Value(r.out, c, row), 1.0)
                        << "in front of the wall or on it: " << c << "," << row;
                    continue;
                }
                if (a <= distance || across(c, row) >= a)
                    continue;
                if (a < 2 * distance - 1)
                {
                    EXPECT_EQ(Value(r.out, c, row), 0.0) << "in the shadow: " << c << "," << row;
                    ++hidden;
                }
                else if (a > 2 * distance + 1)
                {
                    EXPECT_EQ(Value(r.out, c, row), 1.0) << "beyond the shadow: " << c << "," << row;
                    ++seen;
                }
            }
        EXPECT_GT(hidden, 300);
        EXPECT_GT(seen, 300);
    }
}

TEST(Viewshed, WallCastsItsShadowWedge)
{
    TempDir dir;
    constexpr int n = 101, oc = 30, orow = 50, wall = 40, half = 5;
    const std::string in = dir / "wall.tif";
    // A wall 100 m high, 11 cells long, 10 cells east of the observer.
    MakeSurface(in, n, n,
                [](int c, int r) { return c == wall && std::abs(r - orow) <= half ? 200.0 : 100.0; });
    const CRun r = RunOne(in, dir / "vs.tif", ViewshedSettings(), At(oc, orow, 600, 2));
    ASSERT_EQ(r.code, 0u);
    int hidden = 0, seen = 0;
    for (int row = 0; row < n; ++row)
        for (int c = 0; c < n; ++c)
        {
            const double dx = c - oc, dy = row - orow;
            if (Cells(c, row, oc, orow) > 58)
                continue;
            const double v = Value(r.out, c, row);
            if (c < wall || (c == wall && std::abs(dy) <= half))
            {
                EXPECT_EQ(v, 1.0) << "in front of the wall or on it: " << c << "," << row;
                ++seen;
            }
            // Behind the wall: the wedge between the rays over its ends, with a cell of margin.
            else if (c > wall + 1 && std::abs(dy) < dx * (half - 0.5) / (wall - oc + 1))
            {
                EXPECT_EQ(v, 0.0) << "in the shadow: " << c << "," << row;
                ++hidden;
            }
            else if (std::abs(dy) > dx * (half + 1.5) / (wall - oc - 1))
            {
                EXPECT_EQ(v, 1.0) << "beside the shadow: " << c << "," << row;
                ++seen;
            }
        }
    EXPECT_GT(hidden, 300);
    EXPECT_GT(seen, 3000);
}

TEST(Viewshed, SectorsKeepTheirRaysOnly)
{
    TempDir dir;
    constexpr int n = 81, oc = 40, orow = 40;
    const std::string in = dir / "flat.tif";
    MakeSurface(in, n, n, [](int, int) { return 10.0; });
    struct Case
    {
        double azimuth, width;
    };
    for (const Case k : {Case{0, 90}, Case{90, 45}, Case{225, 120}, Case{0, 360}, Case{300, 10}, Case{0, 0}})
    {
        SCOPED_TRACE("azimuth " + Num(k.azimuth) + " width " + Num(k.width));
        ViewshedObserver o = At(oc, orow, 300, 2);
        o.sectorOnly = true;
        o.azimuth = k.azimuth;
        o.sectorWidth = k.width;
        const CRun r = RunOne(in, dir / "vs.tif", ViewshedSettings(), o);
        ASSERT_EQ(r.code, 0u);
        int inside = 0;
        for (int row = 0; row < n; ++row)
            for (int c = 0; c < n; ++c)
            {
                const double east = c - oc, north = orow - row, d = std::hypot(east, north);
                if (d < 3 || d > 28)
                    continue;
                // Clockwise from north, as the azimuth is given.
                double bearing = std::atan2(east, north) * 180 / kPi;
                double off = std::fabs(std::remainder(bearing - k.azimuth, 360.0));
                const double v = Value(r.out, c, row);
                const double margin = 2 + 60 / d; // a cell's own width at that distance
                if (off < k.width / 2 - margin)
                {
                    EXPECT_EQ(v, 1.0) << c << "," << row;
                    ++inside;
                }
                else if (off > k.width / 2 + margin)
                {
                    EXPECT_EQ(v, 0.0) << c << "," << row;
                }
            }
        if (k.width >= 45)
        {
            EXPECT_GT(inside, 100);
        }
    }
}

// A sector that goes all the way round keeps every cell: the output is that of no sector,
// whatever its centre; and a radius past the raster is the raster.
TEST(Viewshed, FullCircleIsNoSectorAndAnEndlessRadiusIsTheRaster)
{
    TempDir dir;
    constexpr int n = 90;
    const std::string in = dir / "hills.tif";
    MakeSurface(in, n, n,
                [](int c, int r)
                { return 200 + 30 * std::sin(c / 7.0) * std::cos(r / 9.0) + 8 * std::sin((c + r) / 3.1); });
    const ViewshedObserver plain = At(40, 47, 2000, 6);
    const CRun none = RunOne(in, dir / "none.tif", ViewshedSettings(), plain);
    ASSERT_EQ(none.code, 0u);
    for (const double azimuth : {0.0, 77.5, 180.0, 359.0, 360.0})
    {
        SCOPED_TRACE(azimuth);
        ViewshedObserver o = plain;
        o.sectorOnly = true;
        o.azimuth = azimuth;
        o.sectorWidth = 360;
        const CRun full = RunOne(in, dir / "full.tif", ViewshedSettings(), o);
        ASSERT_EQ(full.code, 0u);
        EXPECT_TRUE(full.out.values == none.out.values);
        EXPECT_EQ(full.percent, none.percent);
    }
    for (const double radius : {1e300, std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE(radius);
        ViewshedObserver o = plain;
        o.radius = radius;
        ViewshedSettings clipped;
        clipped.clipToObservers = true;
        for (const ViewshedSettings& settings : {ViewshedSettings(), clipped})
        {
            const CRun endless = RunOne(in, dir / "endless.tif", settings, o);
            ASSERT_EQ(endless.code, 0u);
            EXPECT_TRUE(endless.out.values == none.out.values);
            EXPECT_EQ(endless.out.columns, n);
            EXPECT_EQ(endless.percent, none.percent);
            EXPECT_GT(endless.percent, 10.0);
        }
    }
}

namespace
{
// Value noise on a lattice of `step` cells, smoothly interpolated: one octave of a terrain.
double Noise(int c, int r, double step, uint32_t seed)
{
    return KXTestSupport::ValueNoise(c, r, step, seed, 10000u);
}

// A terrain of many scales: ridges and valleys of 100 to 2 cells, roughest at the smallest.
double Terrain(int c, int r)
{
    double z = 400, amplitude = 120;
    for (int octave = 0; octave < 7; ++octave)
    {
        const double n = Noise(c, r, 128.0 / (1 << octave), static_cast<uint32_t>(octave + 1));
        z += amplitude * (octave < 2 ? 1 - 2 * std::fabs(n - 0.5) : n);
        amplitude *= 0.45;
    }
    return z;
}
} // namespace

// A surface one cell high or one cell wide: the observer's cell and every cell it sees are
// visible, as gdal_viewshed sees them, on a flat strip (every cell) and along a rough profile, from
// its ends, from hollows and from slopes, with eye and target heights. gdal_viewshed along a
// column takes the cell next to the observer for hidden when it lies below the observer's own
// ground, which it never does along a row: there the column is compared with its answer for the
// same profile laid as a row.
TEST(Viewshed, OneRowAndOneColumnSurfacesEqualGdalViewshed)
{
    TempDir dir;
    // gdal_viewshed's answer, through GDAL's viewshed in the test program's Python worker (one
    // interpreter for every case rather than a process each).
    const std::string script =
        std::string(KX_SOURCE_DIR) + "/tests/processing_viewshed/viewshed_reference.py";
    const auto theirs = [&](const std::string& in, double x, double y, double height, double target)
    {
        std::string out, err;
        EXPECT_EQ(KXTestSupport::CPythonWorker::Instance().Run(
                      script, {"see", in, Num(x), Num(y), Num(height), Num(target)}, out, err),
                  0)
            << err;
        std::vector<double> seen;
        for (const char c : out)
            if (c == '0' || c == '1')
                seen.push_back(c == '1' ? 1.0 : 0.0);
        return seen;
    };
    const auto ours = [&](const std::string& in, int column, int row, double height, double target)
    {
        ViewshedSettings settings;
        settings.targetHeight = target;
        const CRun r = RunOne(in, dir / "vs.tif", settings, At(column, row, 100000, height));
        EXPECT_EQ(r.code, 0u);
        EXPECT_GT(r.percent, 0.0);
        return r.out.values.empty() ? std::vector<double>() : r.out.values[0];
    };

    // The flat strip, 50 x 1 and 1 x 50, seen whole from its first cell.
    for (const bool column : {false, true})
    {
        SCOPED_TRACE(column ? "flat column" : "flat row");
        const std::string in = dir / "flat.tif";
        std::filesystem::remove(in);
        MakeSurface(
            in, column ? 1 : 50, column ? 50 : 1, [](int, int) { return 250.0; }, 16);
        const std::vector<double> got = ours(in, 0, 0, 2, 0);
        EXPECT_EQ(got, std::vector<double>(50, 1.0));
        EXPECT_EQ(got, theirs(in, CentreX(0), CentreY(0), 2, 0));
    }

    constexpr int n = 120;
    const auto z = [](int i) { return 100 + 12 * std::sin(i / 7.0) + 5 * std::cos(i / 2.3) + 0.15 * i; };
    const std::string row = dir / "row.tif", column = dir / "column.tif";
    MakeSurface(
        row, n, 1, [&](int c, int) { return z(c); }, 16);
    MakeSurface(
        column, 1, n, [&](int, int r) { return z(r); }, 16);
    // Cells of the profile as stored (single precision).
    const auto height = [&](int i) { return static_cast<double>(static_cast<float>(z(i))); };
    int hollows = 0, slopes = 0;
    for (int k = 0; k < n; ++k)
    {
        const bool hollow =
            (k == 0 || height(k - 1) >= height(k)) && (k == n - 1 || height(k + 1) >= height(k));
        // Every hollow and every twentieth cell, the ends among them, each with one of three
        // pairs of eye and target heights in turn.
        if (!hollow && k % 20 != 0 && k != n - 1)
            continue;
        (hollow ? hollows : slopes) += 1;
        const double heights[3][2] = {{0.0, 0.0}, {1.5, 2.0}, {10.0, 0.0}};
        const double eye = heights[k % 3][0], target = heights[k % 3][1];
        SCOPED_TRACE("observer " + std::to_string(k) + ", eye " + Num(eye) + ", target " + Num(target));
        const std::vector<double> alongRow = theirs(row, CentreX(k), CentreY(0), eye, target);
        ASSERT_EQ(alongRow.size(), static_cast<size_t>(n));
        EXPECT_EQ(ours(row, k, 0, eye, target), alongRow);
        EXPECT_EQ(ours(column, 0, k, eye, target),
                  hollow ? theirs(column, CentreX(0), CentreY(k), eye, target) : alongRow);
    }
    EXPECT_GE(hollows, 5);
    EXPECT_GE(slopes, 3);
}

// gdal_viewshed answers the same question with its own approximation of the line of sight: the
// two agree on all but a few cells on the edges of what is seen, on a smooth surface and on a
// rough, ridged one.
TEST(Viewshed, AgreesWithGdalViewshed)
{
    if (!std::filesystem::exists("/usr/bin/gdal_viewshed"))
        GTEST_SKIP() << "gdal_viewshed is not installed";
    TempDir dir;
    constexpr int n = 300;
    struct Surface
    {
        const char* name;
        std::function<double(int, int)> z;
        double least;   // the least share of agreeing cells of any observer
        double overall; // the least share over all observers: the share the ray casts of nearest
                        // cells reached before the heights were interpolated
    };
    const std::vector<Surface> surfaces = {
        {"smooth hills",
         [](int c, int r)
         {
             const double x = c, y = r;
             return 500 + 60 * std::sin(x / 37.0) * std::cos(y / 43.0) + 35 * std::sin((x + 2 * y) / 19.0) +
                    12 * std::cos((3 * x - y) / 7.3) + 4 * std::sin(x / 2.9) * std::sin(y / 3.7) +
                    80 * std::exp(-((x - 200) * (x - 200) + (y - 90) * (y - 90)) / 900.0);
         },
         0.95, 0.9902},
        {"rough ridges", Terrain, 0.95, 0.9938},
    };
    struct Case
    {
        int column, row;
        double radius, height, target;
        int curvature; // our mode; gdal's coefficient below
    };
    for (const Surface& surface : surfaces)
    {
        SCOPED_TRACE(surface.name);
        const std::string in = dir / "dem.tif";
        std::filesystem::remove(in);
        MakeSurface(in, n, n, surface.z);
        uint64_t agreeing = 0, compared = 0;
        for (const Case k :
             {Case{150, 150, 1200, 10, 1, 0}, Case{60, 220, 2000, 2, 0, 0}, Case{230, 70, 1500, 25, 2, 0},
              Case{100, 100, 2500, 5, 0, 1}, Case{20, 280, 4000, 3, 0, 0}})
        {
            SCOPED_TRACE("observer " + std::to_string(k.column) + "," + std::to_string(k.row));
            ViewshedSettings settings;
            settings.targetHeight = k.target;
            settings.curvatureMode = k.curvature;
            const CRun r = RunOne(in, dir / "vs.tif", settings, At(k.column, k.row, k.radius, k.height));
            ASSERT_EQ(r.code, 0u);
            const std::string theirs = dir / "g.tif";
            std::filesystem::remove(theirs);
            ASSERT_EQ(RunCommand("gdal_viewshed -q -ox " + Num(CentreX(k.column)) + " -oy " +
                                 Num(CentreY(k.row)) + " -oz " + Num(k.height) + " -tz " + Num(k.target) +
                                 " -md " + Num(k.radius) + " -cc " + (k.curvature == 1 ? "1" : "0") +
                                 " -vv 1 -iv 0 -ov 0 " + in + " " + theirs),
                      0);
            RasterData g;
            ASSERT_TRUE(ReadRaster(theirs, g));
            const int c0 = static_cast<int>(std::lround((g.gt[0] - kWest) / kCell));
            const int r0 = static_cast<int>(std::lround((kNorth - g.gt[3]) / kCell));
            int agree = 0, cells = 0;
            for (int row = 0; row < g.rows; ++row)
                for (int c = 0; c < g.columns; ++c)
                {
                    if (Cells(c + c0, row + r0, k.column, k.row) * kCell > k.radius - kCell)
                        continue;
                    ++cells;
                    agree += Value(r.out, c + c0, row + r0) ==
                             g.values[0][static_cast<size_t>(row) * g.columns + c];
                }
            const double share = static_cast<double>(agree) / cells;
            EXPECT_GE(share, surface.least);
            agreeing += static_cast<uint64_t>(agree);
            compared += static_cast<uint64_t>(cells);
        }
        const double overall = static_cast<double>(agreeing) / static_cast<double>(compared);
        EXPECT_GE(overall, surface.overall);
        std::printf("%s: agreement with gdal_viewshed %.4f over %llu cells\n", surface.name, overall,
                    static_cast<unsigned long long>(compared));
    }
}

// One observer is read, swept and written in bands of the output's rows of tiles, outward from its
// own band on both sides: the answer is that of the whole surface swept at once in memory, for
// observers in the middle, near the edges, with a sector, curvature and a target height.
TEST(Viewshed, OneObserverInBandsIsTheWholeSurfaceSweptAtOnce)
{
    TempDir dir;
    constexpr int columns = 230, rows = 300;
    const std::string in = dir / "terrain.tif";
    MakeSurface(in, columns, rows, Terrain, 16);
    Viewshed::CSettings grid;
    grid.originX = kWest;
    grid.originY = kNorth - rows * kCell;
    grid.cellX = grid.cellY = kCell;
    grid.columns = columns;
    grid.rows = rows;
    Viewshed::CSurface surface;
    surface.columns = columns;
    surface.rows = rows;
    surface.values = Viewshed::CCellArray<float>(static_cast<size_t>(columns * rows));
    // Row 0 of the grid is the southern row.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            surface.values[static_cast<size_t>(r * columns + c)] =
                static_cast<float>(Terrain(c, rows - 1 - r));
    struct Case
    {
        const char* name;
        int column, row;
        double radius, height, target = 0;
        int32_t curvature = 0;
        double azimuth = -1, width = 0; // degrees; a sector when azimuth >= 0
    };
    for (const Case& k :
         {Case{"middle", 115, 150, 5000, 4}, Case{"north-west corner", 3, 2, 1800, 2},
          Case{"south edge", 200, 297, 900, 6, 1}, Case{"sector", 60, 140, 2500, 3, 0, 0, 135, 100},
          Case{"curvature", 170, 70, 3000, 2, 0.5, 1}})
    {
        SCOPED_TRACE(k.name);
        ViewshedSettings settings;
        settings.targetHeight = k.target;
        settings.curvatureMode = k.curvature;
        ViewshedObserver o = At(k.column, k.row, k.radius, k.height);
        o.sectorOnly = k.azimuth >= 0;
        o.azimuth = std::max(0.0, k.azimuth);
        o.sectorWidth = k.width;
        const CRun r = RunOne(in, dir / "vs.tif", settings, o);
        ASSERT_EQ(r.code, 0u);

        Viewshed::CSettings s = grid;
        s.targetHeight = k.target;
        s.curvatureMode = k.curvature;
        s.sectorOnly = o.sectorOnly;
        Viewshed::CStates states;
        states.columns = columns;
        states.rows = rows;
        states.Make(0);
        std::vector<uint8_t> found;
        const Viewshed::CObserver observer{
            o.x, o.y, k.radius, k.height, (90 - o.azimuth) * kPi / 180, o.sectorWidth * kPi / 180};
        ASSERT_TRUE(Viewshed::ComputeVisibility(s, {observer}, surface, states, found, nullptr));
        int differ = 0, seen = 0;
        for (int row = 0; row < rows; ++row)
            for (int c = 0; c < columns; ++c)
            {
                const uint16_t state = states.values[static_cast<size_t>((rows - 1 - row) * columns + c)];
                differ += Value(r.out, c, row) != state;
                seen += state == 1;
            }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(seen, 200);
    }
}

TEST(Viewshed, ChecksGiveTheirCodes)
{
    TempDir dir;
    constexpr int n = 40;
    const std::string in = dir / "flat.tif";
    MakeSurface(in, n, n, [](int c, int r) { return c == 5 && r == 5 ? -9999.0 : 10.0; });
    struct Case
    {
        const char* name;
        std::function<void(ViewshedSettings&, ViewshedObserver&)> change;
        unsigned code;
        const char16_t* driver = u"GTiff";
    };
    const std::vector<Case> cases = {
        {"accepted", [](ViewshedSettings&, ViewshedObserver&) {}, 0},
        {"negative radius", [](ViewshedSettings&, ViewshedObserver& o) { o.radius = -1; }, 30065},
        {"radius below a cell", [](ViewshedSettings&, ViewshedObserver& o) { o.radius = 9.5; }, 30065},
        {"radius below a cell in km",
         [](ViewshedSettings& s, ViewshedObserver& o)
         {
             s.parameterUnitsGiven = true;
             s.parameterUnitCode = 1; // km
             o.radius = 0.0095;
         },
         30065},
        {"radius of a cell in km",
         [](ViewshedSettings& s, ViewshedObserver& o)
         {
             s.parameterUnitsGiven = true;
             s.parameterUnitCode = 1;
             o.radius = 0.2;
         },
         0},
        {"negative height", [](ViewshedSettings&, ViewshedObserver& o) { o.observerHeight = -0.5; }, 30066},
        // Heights past any use are refused rather than answered with nothing visible.
        {"eye 1e30 above the ground", [](ViewshedSettings&, ViewshedObserver& o) { o.observerHeight = 1e30; },
         30066},
        {"eye at infinity",
         [](ViewshedSettings&, ViewshedObserver& o)
         { o.observerHeight = std::numeric_limits<double>::infinity(); },
         30066},
        {"eye 1e6 km up in km",
         [](ViewshedSettings& s, ViewshedObserver& o)
         {
             s.parameterUnitsGiven = true;
             s.parameterUnitCode = 1;
             o.observerHeight = 1e6;
         },
         30066},
        {"eye 1000 km up", [](ViewshedSettings&, ViewshedObserver& o) { o.observerHeight = 1e6; }, 0},
        {"target 1e30 above the ground",
         [](ViewshedSettings& s, ViewshedObserver&) { s.targetHeight = 1e30; }, 30066},
        {"target height not a number",
         [](ViewshedSettings& s, ViewshedObserver&)
         { s.targetHeight = std::numeric_limits<double>::quiet_NaN(); },
         30066},
        {"radius not a number",
         [](ViewshedSettings&, ViewshedObserver& o) { o.radius = std::numeric_limits<double>::quiet_NaN(); },
         30065},
        {"azimuth past 360",
         [](ViewshedSettings&, ViewshedObserver& o)
         {
             o.sectorOnly = true;
             o.azimuth = 360.5;
             o.sectorWidth = 90;
         },
         30067},
        {"azimuth past 360 without a sector",
         [](ViewshedSettings&, ViewshedObserver& o) { o.azimuth = 360.5; }, 0},
        {"negative width",
         [](ViewshedSettings&, ViewshedObserver& o)
         {
             o.sectorOnly = true;
             o.sectorWidth = -1;
         },
         30067},
        {"azimuth 360",
         [](ViewshedSettings&, ViewshedObserver& o)
         {
             o.sectorOnly = true;
             o.azimuth = 360;
             o.sectorWidth = 360;
         },
         0},
        {"curvature 4", [](ViewshedSettings& s, ViewshedObserver&) { s.curvatureMode = 4; }, 30070},
        {"smoothing window 2",
         [](ViewshedSettings& s, ViewshedObserver&)
         {
             s.smoothing = true;
             s.smoothingWindow = 2;
         },
         30068},
        {"smoothing window 4",
         [](ViewshedSettings& s, ViewshedObserver&)
         {
             s.smoothing = true;
             s.smoothingWindow = 4;
         },
         30068},
        {"window 2 without smoothing", [](ViewshedSettings& s, ViewshedObserver&) { s.smoothingWindow = 2; },
         0},
        {"smoothing mode 3",
         [](ViewshedSettings& s, ViewshedObserver&)
         {
             s.smoothing = true;
             s.smoothingMode = 3;
         },
         30069},
        {"classified share",
         [](ViewshedSettings& s, ViewshedObserver&)
         {
             s.classifiedOutput = true;
             s.smoothing = true;
             s.smoothingMode = 0;
         },
         30037},
        {"classified on a driver without classes",
         [](ViewshedSettings& s, ViewshedObserver&) { s.classifiedOutput = true; }, 30037, u"AAIGrid"},
        {"observer outside", [](ViewshedSettings&, ViewshedObserver& o) { o.x = kWest - 5; }, 30044},
        {"observer on a cell without value",
         [](ViewshedSettings&, ViewshedObserver& o)
         {
             o.x = CentreX(5);
             o.y = CentreY(5);
         },
         30044},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        ViewshedSettings s;
        ViewshedObserver o = At(20, 20, 150, 2);
        k.change(s, o);
        const std::string out =
            dir / (std::string(k.driver == std::u16string(u"AAIGrid") ? "o.asc" : "o.tif"));
        std::filesystem::remove(out);
        const CRun r = RunOne(in, out, s, o, k.driver);
        EXPECT_EQ(r.code, k.code);
        // A refused run leaves nothing under the output's name.
        EXPECT_EQ(std::filesystem::exists(out), k.code == 0);
    }
}

TEST(Viewshed, OutputNeverReplacesTheSurface)
{
    TempDir dir;
    const std::string in = dir / "flat.tif";
    MakeSurface(in, 30, 30, [](int, int) { return 10.0; });
    const auto before = std::filesystem::file_size(in);
    const std::string link = dir / "link.tif";
    std::filesystem::create_symlink(in, link);
    for (const std::string& out : {in, link})
    {
        const CRun r = RunOne(in, out, ViewshedSettings(), At(15, 15, 100, 2));
        EXPECT_EQ(r.code, 20128u);
    }
    EXPECT_EQ(std::filesystem::file_size(in), before);
    RasterData d;
    ASSERT_TRUE(ReadRaster(in, d));
    EXPECT_EQ(d.values[0][0], 10.0);
}

TEST(ViewshedCore, SmoothingWeightsNeighboursByDistance)
{
    // A 3-cell window: the cell itself 1, edge neighbours 2^-(16/9), corners 2^-(32/9).
    const Viewshed::CSmoothing s(3, 1, false);
    const float edge = static_cast<float>(std::pow(2.0, -16.0 / 9)),
                corner = static_cast<float>(std::pow(2.0, -32.0 / 9));
    EXPECT_NEAR(s.total, 1 + 4 * edge + 4 * corner, 1e-6);
    // The centre alone visible: its share is 1 / total, below one half: not visible.
    const float share = s.Smooth(1.0f,
                                 [](int dx, int dy, float& v)
                                 {
                                     v = dx == 0 && dy == 0 ? 1.0f : 0.0f;
                                     return true;
                                 });
    EXPECT_NEAR(share, 1 / s.total, 1e-6);
    EXPECT_EQ(s.Classify(share), 0.0f);
    // The centre and its four edge neighbours: above one half.
    const float five = s.Smooth(1.0f,
                                [](int dx, int dy, float& v)
                                {
                                    v = dx == 0 || dy == 0 ? 1.0f : 0.0f;
                                    return true;
                                });
    EXPECT_EQ(s.Classify(five), 1.0f);
    // Neighbours without value leave the weights: a lone valid cell keeps its own share.
    const float alone = s.Smooth(1.0f,
                                 [](int dx, int dy, float& v)
                                 {
                                     v = 1.0f;
                                     return dx == 0 && dy == 0;
                                 });
    EXPECT_NEAR(alone, 1.0f, 1e-6);
    // Three classes: classified values 0, 1, 2; numeric 0, 0.5, 1.
    const Viewshed::CSmoothing three(3, 2, true), threeNumeric(3, 2, false);
    EXPECT_EQ(three.Classify(0.2f), 0.0f);
    EXPECT_EQ(three.Classify(0.5f), 1.0f);
    EXPECT_EQ(three.Classify(0.8f), 2.0f);
    EXPECT_EQ(threeNumeric.Classify(0.5f), 0.5f);
    EXPECT_EQ(threeNumeric.Classify(0.8f), 1.0f);
}

TEST(ViewshedCore, EllipsoidDistanceMatchesKnownArcs)
{
    // One degree of longitude on the equator, and of latitude from the equator.
    EXPECT_NEAR(Viewshed::EllipsoidDistance(0, 0, 1, 0), 111319.49, 1.0);
    EXPECT_NEAR(Viewshed::EllipsoidDistance(0, 0, 0, 1), 110574.3, 2.0);
    EXPECT_EQ(Viewshed::EllipsoidDistance(10, 50, 10, 50), 0.0);
}

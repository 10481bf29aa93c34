// The viewshed against a reference written here: each sight line from the eye to the target point
// above a cell's centre traced over ground interpolated between cell centres, at every row and
// column centre line it crosses (with exact fractions, so that a crossing at a centre is that
// centre). Walls, steps, a pit, a cone, a hemisphere and rough ground, seen in every octant,
// away from ties; a plane with holes seen from above; the same cells whatever the output's extent
// or the threads; and the line of sight, which answers the same question for one cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../processing/ProcessingTestSupport.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/KXRasterProcessing.h"
#include "processing/run/HostLibrary.h"
#include "processing/viewshed/KXRasterLineOfSight.h"
#include "processing/viewshed/KXRasterViewshed.h"
#include "tests/support/Float32Raster.h"
#include "vort/system/Parallel.h"

using namespace ptest;

namespace
{
constexpr double kHole = std::numeric_limits<double>::quiet_NaN();

// A surface as the test knows it: row 0 the northern row, NaN without value, heights as the
// raster keeps them (single precision).
struct CGround
{
    int columns = 161, rows = 161;
    double cell = 10, west = 500000, north = 4000000;
    std::vector<float> z;
    float At(int c, int r) const { return z[static_cast<size_t>(r) * columns + c]; }
    double CentreX(int c) const { return west + (c + 0.5) * cell; }
    double CentreY(int r) const { return north - (r + 0.5) * cell; }
};

CGround Ground(const std::function<double(int, int)>& height, int columns = 161, int rows = 161,
               double cell = 10, double west = 500000, double north = 4000000)
{
    CGround g;
    g.columns = columns;
    g.rows = rows;
    g.cell = cell;
    g.west = west;
    g.north = north;
    g.z.resize(static_cast<size_t>(columns) * rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            g.z[static_cast<size_t>(r) * columns + c] = static_cast<float>(height(c, r));
    return g;
}

void Write(const CGround& g, const std::string& path)
{
    KXTestSupport::CFloat32Grid grid;
    grid.columns = g.columns;
    grid.rows = g.rows;
    grid.cellX = grid.cellY = g.cell;
    grid.west = g.west;
    grid.north = g.north;
    grid.tile = 16; // several bands of rows on either side of the observer
    KXTestSupport::MakeFloat32Raster(
        path, grid, [&](int c, int r) { return std::isnan(g.At(c, r)) ? -9999.0 : double(g.At(c, r)); });
}

// The sight line from the eye above the centre of (oc, orow) to the point `target` above the
// centre of (c, r): 1 seen, 0 hidden, -1 for a cell without value or within a millionth of a tie.
// The heights of the cells are lowered by the earth's curvature (radius `earth`, 0 for none) at
// their distance from the observer's centre; the ground between two centres is the straight line
// between their heights, and a crossing that needs a cell without value hides nothing.
int Reference(const CGround& g, int oc, int orow, double eyeHeight, double target, int c, int r,
              double earth = 0)
{
    const auto height = [&](int x, int y)
    {
        double v = g.At(x, y);
        if (earth > 0)
        {
            const double d2 = g.cell * g.cell * ((x - oc) * double(x - oc) + (y - orow) * double(y - orow));
            v -= d2 / (std::sqrt(earth * earth + d2) + earth);
        }
        return v;
    };
    if (std::isnan(g.At(c, r)) || std::isnan(g.At(oc, orow)))
        return -1;
    const double eye = g.At(oc, orow) + eyeHeight;
    double horizon = -std::numeric_limits<double>::infinity();
    // Crossings of the centre lines of the columns (k = 0) and of the rows (k = 1) strictly
    // between the two cells: at a fraction i / n of the way, the other coordinate is
    // start + d * i / n cells, split exactly into a whole part and a remainder.
    for (int k = 0; k < 2; ++k)
    {
        const int along = k == 0 ? c - oc : r - orow, other = k == 0 ? r - orow : c - oc;
        const int n = std::abs(along), step = along > 0 ? 1 : -1;
        for (int i = 1; i < n; ++i)
        {
            const long num = static_cast<long>(other) * i;
            long whole = num / n, rest = num % n;
            if (rest < 0)
            {
                rest += n;
                --whole;
            }
            const int line = (k == 0 ? oc : orow) + step * i;
            const int at = (k == 0 ? orow : oc) + static_cast<int>(whole);
            const auto cellAt = [&](int j) { return k == 0 ? height(line, at + j) : height(at + j, line); };
            double ground = cellAt(0);
            if (rest != 0)
            {
                const double w = static_cast<double>(rest) / n;
                ground = (1 - w) * ground + w * cellAt(1);
            }
            if (std::isnan(ground))
                continue;
            horizon = std::max(horizon, (ground - eye) * n / i);
        }
    }
    const double seen = height(c, r) + target - eye;
    if (horizon == -std::numeric_limits<double>::infinity())
        return 1; // nothing in between
    if (std::fabs(seen - horizon) <= 1e-6 * std::max({1.0, std::fabs(seen), std::fabs(horizon)}))
        return -1;
    return seen >= horizon ? 1 : 0;
}

struct CReferenceRun
{
    unsigned code = 0;
    RasterData out;
};

CReferenceRun RunViewshed(const std::string& in, const std::string& out, const CGround& g, int oc, int orow,
                          double eye, double target, double radius, int32_t curvature = 0, bool clip = false,
                          bool smoothing = false)
{
    ViewshedSettings settings;
    settings.targetHeight = target;
    settings.curvatureMode = curvature;
    settings.clipToObservers = clip;
    settings.smoothing = smoothing;
    ViewshedObserver o;
    o.x = g.CentreX(oc);
    o.y = g.CentreY(orow);
    o.radius = radius;
    o.observerHeight = eye;
    CKXRasterProcessing p;
    RasterOutputOptions options;
    double percent = 0;
    CReferenceRun r;
    r.code = p.Viewshed(U(in).c_str(), U(out).c_str(), u"GTiff", &settings, &o, &percent, &options, 0);
    if (r.code == 0)
    {
        EXPECT_TRUE(ReadRaster(out, r.out));
    }
    return r;
}

// Rough ground: a spectral sum of waves whose amplitude falls with their frequency, scaled to
// [low, high] metres.
CGround SpectralGround(int size, double cell, double low, double high, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> angle(0, 2 * 3.14159265358979323846), unit(0, 1);
    struct Wave
    {
        double kx, ky, phase, amplitude;
    };
    std::vector<Wave> waves;
    for (int i = 0; i < 120; ++i)
    {
        const double f = 0.5 + 60 * unit(random) * unit(random), a = angle(random);
        waves.push_back({f * std::cos(a), f * std::sin(a), angle(random), std::pow(f, -1.1)});
    }
    std::vector<double> v(static_cast<size_t>(size) * size);
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c)
        {
            double s = 0;
            for (const Wave& w : waves)
                s += w.amplitude *
                     std::sin(2 * 3.14159265358979323846 * (w.kx * c + w.ky * r) / size + w.phase);
            v[static_cast<size_t>(r) * size + c] = s;
        }
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const double a = *lo, b = *hi;
    return Ground([&](int c, int r)
                  { return low + (high - low) * (v[static_cast<size_t>(r) * size + c] - a) / (b - a); },
                  size, size, cell);
}

// The cell of greatest height within `reach` cells of the centre.
std::pair<int, int> HighestNearCentre(const CGround& g, int reach)
{
    std::pair<int, int> best{g.columns / 2, g.rows / 2};
    for (int r = g.rows / 2 - reach; r <= g.rows / 2 + reach; ++r)
        for (int c = g.columns / 2 - reach; c <= g.columns / 2 + reach; ++c)
            if (g.At(c, r) > g.At(best.first, best.second))
                best = {c, r};
    return best;
}

double CellValue(const RasterData& d, int c, int r)
{
    return d.values[0][static_cast<size_t>(r) * d.columns + c];
}
bool HasValue(const RasterData& d, int c, int r)
{
    return d.valid[0][static_cast<size_t>(r) * d.columns + c] != 0;
}

// The line of sight from the eye above the centre of (oc, orow) to the target point above the
// centre of (c, r): its code and whether it sees the target.
std::pair<unsigned, bool> LineOfSightSees(CKXRasterAnalysis& analysis, const std::string& surface,
                                          const CGround& g, int oc, int orow, double eye, int c, int r,
                                          double target, int32_t curvature)
{
    LineOfSightInput input{};
    const std::u16string path = U(surface);
    std::copy(path.begin(), path.end(), input.surfacePath);
    LineOfSightParameters p{};
    p.observerX = g.CentreX(oc);
    p.observerY = g.CentreY(orow);
    p.observerHeight = eye;
    p.targetX = g.CentreX(c);
    p.targetY = g.CentreY(r);
    p.targetHeight = target;
    p.heightUnit = p.surfaceUnit = p.distanceUnit = -1;
    p.curvatureMode = curvature;
    p.pointOutput = 1;
    LineOfSightResult result{};
    const unsigned code = analysis.LineOfSight(&input, nullptr, &p, &result, 0);
    return {code, result.targetVisible};
}

struct CFixture
{
    const char* name;
    CGround ground;
    int column, row;
    double eye, target, radius;
    int32_t curvature = 0;
};

std::vector<CFixture> Fixtures()
{
    std::vector<CFixture> f;
    // A wall 8 m high one column (or row) wide, 15 cells from the observer in each direction,
    // on flat ground: its shadow lies in the octants whose lines of sight step across it and in
    // those that step along it.
    struct Wall
    {
        const char* name;
        int dc, dr;
    };
    for (const Wall w : {Wall{"wall 15 columns west", -15, 0}, Wall{"wall 15 columns east", 15, 0},
                         Wall{"wall 15 rows north", 0, -15}, Wall{"wall 15 rows south", 0, 15}})
        f.push_back(
            {w.name,
             Ground([&](int c, int r) { return (w.dc != 0 ? c - 80 == w.dc : r - 80 == w.dr) ? 8.0 : 0.0; }),
             80, 80, 12, 1.5, 780});
    f.push_back({"steps of 4 m every 10 columns", Ground([](int c, int) { return 4.0 * (c / 10); }), 80, 80,
                 2, 1.5, 780});
    f.push_back({"square pit",
                 Ground([](int c, int r) { return c >= 95 && c < 135 && r >= 50 && r < 90 ? -10.0 : 0.0; }),
                 80, 80, 2, 0, 780});
    f.push_back({"wall on 3.3 m cells, odd negative origin",
                 Ground([](int c, int r) { return c == 65 || r == 101 ? 8.0 : 0.0; }, 161, 161, 3.3,
                        -1234.567, -987.651),
                 80, 80, 12, 1.5, 260});
    f.push_back(
        {"cone seen from outside",
         Ground([](int c, int r) { return std::max(0.0, 30 - 0.5 * 10 * std::hypot(c - 110, r - 70)); }), 40,
         85, 5, 0, 1500});
    f.push_back({"hemisphere",
                 Ground(
                     [](int c, int r)
                     {
                         const double d = 10 * std::hypot(c - 100, r - 95);
                         return d < 200 ? std::sqrt(200 * 200 - d * d) : 0.0;
                     }),
                 45, 60, 2, 0, 1500});
    {
        CGround rough = SpectralGround(161, 10, 200, 360, 11);
        const auto [c, r] = HighestNearCentre(rough, 10);
        f.push_back({"rough ground", rough, c, r, 2, 0, 2000});
    }
    {
        // Near a corner, the radius reaching past two edges of the raster and short of the others.
        CGround rough = SpectralGround(161, 10, 200, 360, 31);
        f.push_back({"rough ground near a corner", rough, 21, 146, 6, 0.5, 900});
    }
    {
        // On 100 m cells the earth's curvature lowers the far cells by metres.
        CGround rough = SpectralGround(161, 100, 200, 700, 23);
        f.push_back({"rough ground with curvature", rough, 70, 90, 10, 1, 20000, 1});
    }
    return f;
}

double EarthRadiusOf(int32_t mode)
{
    return mode == 1 ? 6378137.0 : mode == 2 ? 8504182.666666666 : mode == 3 ? 4252091.333333333 : 0.0;
}
} // namespace

TEST(ViewshedReference, EveryCellIsItsSightLineOverInterpolatedGround)
{
    TempDir dir;
    for (const CFixture& k : Fixtures())
    {
        SCOPED_TRACE(k.name);
        const std::string in = dir / "surface.tif";
        std::filesystem::remove(in);
        Write(k.ground, in);
        const CReferenceRun run = RunViewshed(in, dir / "vs.tif", k.ground, k.column, k.row, k.eye, k.target,
                                              k.radius, k.curvature);
        ASSERT_EQ(run.code, 0u);
        int differ = 0, seen = 0, hidden = 0, ties = 0;
        for (int r = 0; r < k.ground.rows; ++r)
            for (int c = 0; c < k.ground.columns; ++c)
            {
                if (c == k.column && r == k.row)
                    continue;
                const double d = k.ground.cell * std::hypot(c - k.column, r - k.row);
                if (std::fabs(d - k.radius) < 1e-6)
                    continue;
                const double v = CellValue(run.out, c, r);
                if (d > k.radius)
                {
                    EXPECT_EQ(v, 0.0) << "beyond the radius: " << c << "," << r;
                    continue;
                }
                const int expected =
                    Reference(k.ground, k.column, k.row, k.eye, k.target, c, r, EarthRadiusOf(k.curvature));
                if (expected < 0)
                {
                    ++ties;
                    continue;
                }
                (expected ? seen : hidden)++;
                if (v != expected)
                {
                    if (++differ <= 10)
                        ADD_FAILURE() << "cell " << c << "," << r << ": the viewshed says " << v
                                      << ", the sight line " << expected;
                }
            }
        EXPECT_EQ(differ, 0) << seen << " seen, " << hidden << " hidden, " << ties << " ties";
        // Each fixture hides a good part of what the radius holds, and shows another.
        EXPECT_GT(hidden, 100);
        EXPECT_GT(seen, 100);
    }
}

// A plane seen from above it, with cells without value in a block, along a whole column and a
// whole row, and beside the observer: every cell with a value is seen. A hole raises no ground:
// a crossing that needs a missing cell hides nothing.
TEST(ViewshedReference, PlaneWithHolesSeenFromAboveIsVisibleEverywhere)
{
    TempDir dir;
    const CGround plane = Ground(
        [](int c, int r)
        {
            const bool hole = (c >= 100 && c < 104 && r >= 30 && r < 70) || c == 50 || r == 120 ||
                              (c == 81 && r == 80) || (c == 80 && r == 81) || (c == 79 && r == 79);
            return hole ? kHole : 200 - 0.08 * (10 * c) + 0.03 * (10 * (160 - r));
        });
    const std::string in = dir / "plane.tif";
    Write(plane, in);
    for (const int32_t curvature : {0, 1})
    {
        SCOPED_TRACE(curvature);
        const CReferenceRun run = RunViewshed(in, dir / "vs.tif", plane, 80, 80, 2, 0, 3000, curvature);
        ASSERT_EQ(run.code, 0u);
        int hidden = 0, valued = 0, holes = 0;
        for (int r = 0; r < plane.rows; ++r)
            for (int c = 0; c < plane.columns; ++c)
            {
                if (std::isnan(plane.At(c, r)))
                {
                    EXPECT_FALSE(HasValue(run.out, c, r)) << c << "," << r;
                    ++holes;
                    continue;
                }
                ++valued;
                if (CellValue(run.out, c, r) != 1.0)
                {
                    if (++hidden <= 10)
                        ADD_FAILURE() << "hidden: " << c << "," << r;
                }
            }
        EXPECT_EQ(hidden, 0) << "of " << valued << " cells with a value";
        EXPECT_EQ(holes, 4 * 40 + 161 + 161 - 1 + 3);
    }
}

// A cell's state does not depend on the output's extent: the output clipped to the observer's
// radius holds, in its window, the cells of the whole output (other bands of rows, other tiles).
TEST(ViewshedReference, ClippedOutputIsTheWholeOutputInItsWindow)
{
    TempDir dir;
    const CGround rough = SpectralGround(161, 10, 200, 360, 5);
    const std::string in = dir / "rough.tif";
    Write(rough, in);
    struct Case
    {
        int column, row;
        double radius;
    };
    for (const Case k : {Case{80, 80, 455}, Case{12, 20, 600}, Case{150, 140, 333}, Case{40, 155, 510}})
    {
        SCOPED_TRACE(std::to_string(k.column) + "," + std::to_string(k.row));
        const double eye = 2;
        const CReferenceRun whole =
            RunViewshed(in, dir / "whole.tif", rough, k.column, k.row, eye, 1, k.radius);
        const CReferenceRun clipped =
            RunViewshed(in, dir / "clipped.tif", rough, k.column, k.row, eye, 1, k.radius, 0, true);
        ASSERT_EQ(whole.code, 0u);
        ASSERT_EQ(clipped.code, 0u);
        ASSERT_LT(clipped.out.columns, rough.columns);
        const int c0 = static_cast<int>(std::lround((clipped.out.gt[0] - rough.west) / rough.cell));
        const int r0 = static_cast<int>(std::lround((rough.north - clipped.out.gt[3]) / rough.cell));
        int differ = 0, seen = 0;
        for (int r = 0; r < clipped.out.rows; ++r)
            for (int c = 0; c < clipped.out.columns; ++c)
            {
                const double v = CellValue(clipped.out, c, r);
                seen += v == 1.0;
                if (v != CellValue(whole.out, c + c0, r + r0))
                {
                    if (++differ <= 10)
                        ADD_FAILURE() << "cell " << c + c0 << "," << r + r0;
                }
            }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(seen, 50);
    }
}

// The cells are the same on one thread as on all of them: one observer swept in bands of rows,
// and one observer held in memory (smoothing keeps the surface in memory).
TEST(ViewshedReference, OneThreadAndAllThreadsGiveTheSameCells)
{
    TempDir dir;
    const CGround rough = SpectralGround(161, 10, 200, 360, 17);
    const std::string in = dir / "rough.tif";
    Write(rough, in);
    for (const bool smoothing : {false, true})
    {
        SCOPED_TRACE(smoothing ? "in memory, smoothed" : "in bands");
        std::vector<RasterData> outputs;
        for (const uint32_t cap : {1u, 0u})
        {
            const uint32_t before = VORT::System::SetWorkerCap(cap);
            const CReferenceRun run =
                RunViewshed(in, dir / "vs.tif", rough, 75, 85, 3, 1, 2000, 0, false, smoothing);
            VORT::System::SetWorkerCap(before);
            ASSERT_EQ(run.code, 0u);
            outputs.push_back(run.out);
        }
        EXPECT_TRUE(outputs[0].values == outputs[1].values);
        EXPECT_TRUE(outputs[0].valid == outputs[1].valid);
    }
}

// The line of sight and the viewshed answer the same question for a target at a cell centre:
// random targets seen from observers on rough ground (with and without curvature) and behind a
// wall, each away from a tie.
TEST(ViewshedReference, LineOfSightIsTheViewshedAtCellCentres)
{
    TempDir dir;
    const std::vector<CFixture> all = Fixtures();
    std::mt19937 random(64);
    CKXRasterAnalysis analysis;
    int pairs = 0, hidden = 0;
    for (const CFixture& k : all)
    {
        const std::string name = k.name;
        if (name != "wall 15 columns west" && name != "wall 15 rows south" && name != "rough ground" &&
            name != "rough ground with curvature")
            continue;
        SCOPED_TRACE(k.name);
        const std::string in = dir / (name.substr(0, 4) + std::to_string(pairs) + ".tif");
        Write(k.ground, in);
        const CReferenceRun run = RunViewshed(in, dir / "vs.tif", k.ground, k.column, k.row, k.eye, k.target,
                                              k.radius, k.curvature);
        ASSERT_EQ(run.code, 0u);
        // The cells next to the observer, with no sample between (their line of sight used to
        // fail as if the system had no units), then random ones.
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc)
            {
                if (dc == 0 && dr == 0)
                    continue;
                const auto [code, sees] = LineOfSightSees(analysis, in, k.ground, k.column, k.row, k.eye,
                                                          k.column + dc, k.row + dr, k.target, k.curvature);
                ASSERT_EQ(code, 0u);
                EXPECT_TRUE(sees);
                EXPECT_EQ(CellValue(run.out, k.column + dc, k.row + dr), 1.0);
            }
        std::uniform_int_distribution<int> column(0, k.ground.columns - 1), row(0, k.ground.rows - 1);
        for (int tried = 0; tried < 75;)
        {
            const int c = column(random), r = row(random);
            if ((c == k.column && r == k.row) ||
                k.ground.cell * std::hypot(c - k.column, r - k.row) > k.radius - k.ground.cell ||
                Reference(k.ground, k.column, k.row, k.eye, k.target, c, r, EarthRadiusOf(k.curvature)) < 0)
                continue;
            ++tried;
            SCOPED_TRACE(std::to_string(c) + "," + std::to_string(r));
            const auto [code, sees] =
                LineOfSightSees(analysis, in, k.ground, k.column, k.row, k.eye, c, r, k.target, k.curvature);
            ASSERT_EQ(code, 0u);
            EXPECT_EQ(sees, CellValue(run.out, c, r) == 1.0);
            ++pairs;
            hidden += !sees;
        }
    }
    EXPECT_EQ(pairs, 300);
    EXPECT_GT(hidden, 75);
    EXPECT_LT(hidden, 225);
}

// Small rough surfaces with one cell in four without value, seen from random cells with random
// radii (past the raster's edges or well within them), eye and target heights (a target below
// the ground too), curvature and clipped outputs: every cell is its sight line.
TEST(ViewshedReference, RandomSurfacesWithHoles)
{
    TempDir dir;
    std::mt19937 random(640);
    std::uniform_real_distribution<double> unit(0, 1);
    int checked = 0;
    for (int trial = 0; trial < 16; ++trial)
    {
        const int size = 24 + static_cast<int>(unit(random) * 40);
        CGround g = SpectralGround(size, 10, 200, 200 + 300 * unit(random), 100 + trial);
        for (float& v : g.z)
            if (unit(random) < 0.25)
                v = std::numeric_limits<float>::quiet_NaN();
        const int oc = static_cast<int>(unit(random) * size), orow = static_cast<int>(unit(random) * size);
        g.z[static_cast<size_t>(orow) * size + oc] = 300;
        const double eye = unit(random) * 20, target = trial % 4 == 1 ? -0.5 : unit(random) * 3;
        const double radius = 20 + unit(random) * size * 12;
        const int32_t curvature = trial % 3 == 0 ? 1 : 0;
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::string in = dir / "surface.tif";
        std::filesystem::remove(in);
        Write(g, in);
        const CReferenceRun run =
            RunViewshed(in, dir / "vs.tif", g, oc, orow, eye, target, radius, curvature, trial % 2 == 0);
        ASSERT_EQ(run.code, 0u);
        const int c0 = static_cast<int>(std::lround((run.out.gt[0] - g.west) / g.cell));
        const int r0 = static_cast<int>(std::lround((g.north - run.out.gt[3]) / g.cell));
        int differ = 0;
        for (int r = 0; r < run.out.rows; ++r)
            for (int c = 0; c < run.out.columns; ++c)
            {
                const int gc = c + c0, gr = r + r0;
                const double d = g.cell * std::hypot(gc - oc, gr - orow);
                if ((gc == oc && gr == orow) || d > radius - 1e-6)
                    continue;
                const int expected = Reference(g, oc, orow, eye, target, gc, gr, EarthRadiusOf(curvature));
                if (expected < 0)
                    continue;
                ++checked;
                if (CellValue(run.out, c, r) != expected && ++differ <= 5)
                    ADD_FAILURE() << "cell " << gc << "," << gr << ": the viewshed says "
                                  << CellValue(run.out, c, r) << ", the sight line " << expected;
            }
        EXPECT_EQ(differ, 0);
    }
    EXPECT_GT(checked, 7000);
}

// The viewshed end to end: exact answers on synthetic surfaces (a flat plane, the shadow wedge of
// a wall, sectors), the same answer whatever the surface's tile size, agreement with
// gdal_viewshed on a natural-like surface, and the result codes of the checks from a table of
// cases.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "../processing/ProcessingTestSupport.h"
#include "ViewshedTestSupport.h"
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

TEST(Viewshed, AgreesWithGdalViewshedOnANaturalSurface)
{
    if (!std::filesystem::exists("/usr/bin/gdal_viewshed"))
        GTEST_SKIP() << "gdal_viewshed is not installed";
    TempDir dir;
    constexpr int n = 300;
    const std::string in = dir / "dem.tif";
    // Hills and valleys of several wavelengths.
    MakeSurface(in, n, n,
                [](int c, int r)
                {
                    const double x = c, y = r;
                    return 500 + 60 * std::sin(x / 37.0) * std::cos(y / 43.0) +
                           35 * std::sin((x + 2 * y) / 19.0) + 12 * std::cos((3 * x - y) / 7.3) +
                           4 * std::sin(x / 2.9) * std::sin(y / 3.7) +
                           80 * std::exp(-((x - 200) * (x - 200) + (y - 90) * (y - 90)) / 900.0);
                });
    struct Case
    {
        int column, row;
        double radius, height, target;
        int curvature; // our mode; gdal's coefficient below
    };
    double sum = 0;
    int count = 0;
    for (const Case k : {Case{150, 150, 1200, 10, 1, 0}, Case{60, 220, 2000, 2, 0, 0},
                         Case{230, 70, 1500, 25, 2, 0}, Case{100, 100, 2500, 5, 0, 1}})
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
                agree +=
                    Value(r.out, c + c0, row + r0) == g.values[0][static_cast<size_t>(row) * g.columns + c];
            }
        const double share = static_cast<double>(agree) / cells;
        EXPECT_GE(share, 0.95);
        sum += share;
        ++count;
    }
    std::printf("agreement with gdal_viewshed: %.4f on average\n", sum / count);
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

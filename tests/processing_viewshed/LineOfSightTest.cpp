// The line of sight over a ridge against its analytic hidden heights, at the target against
// gdal_viewshed for random pairs, its tables read back with ogrinfo, and its result codes; and
// the viewshed of three observers of a TAB table with counting and its class table.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "../processing/ProcessingTestSupport.h"
#include "ViewshedTestSupport.h"
#include "tests/support/DamagedRaster.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/KXRasterProcessing.h"
#include "processing/run/HostLibrary.h"
#include "processing/viewshed/KXRasterLineOfSight.h"
#include "processing/viewshed/KXRasterViewshed.h"

using namespace ptest;
using namespace vtest;

namespace
{
struct CSight
{
    unsigned code = 0;
    LineOfSightResult result{};
    std::vector<LineOfSightSample> samples;
};

LineOfSightParameters Params(double ox, double oy, double oh, double tx, double ty, double th, uint32_t n = 0)
{
    LineOfSightParameters p{};
    p.observerX = ox;
    p.observerY = oy;
    p.observerHeight = oh;
    p.targetX = tx;
    p.targetY = ty;
    p.targetHeight = th;
    p.heightUnit = p.surfaceUnit = p.distanceUnit = -1;
    p.pointOutput = 1;
    p.sampleCount = n;
    return p;
}

CSight Sight(const std::string& surface, const LineOfSightParameters& p, const std::string& table = "")
{
    LineOfSightInput input{};
    const std::u16string path = U(surface);
    std::copy(path.begin(), path.end(), input.surfacePath);
    CKXRasterAnalysis analysis;
    CSight s;
    LineOfSightSample* samples = nullptr;
    s.result.samplesOut = &samples;
    const std::u16string out = U(table);
    s.code = analysis.LineOfSight(&input, table.empty() ? nullptr : out.c_str(), &p, &s.result, 0);
    if (samples)
    {
        s.samples.assign(samples, samples + s.result.sampleCount);
        std::shared_ptr<IRasterOpsFactory> factory;
        LoadRasterOpsFactory(kHostRasterLibraryName, factory);
        factory->CreateRasterOps()->FreeBuffer(samples);
    }
    return s;
}

// Hills and valleys of several wavelengths.
double Hills(int c, int r)
{
    const double x = c, y = r;
    return 300 + 40 * std::sin(x / 17.0) * std::cos(y / 23.0) + 15 * std::sin((x + 2 * y) / 9.0) +
           5 * std::cos((3 * x - y) / 5.3);
}

// Observer and target cells drawn at random on an n x n grid, at least 5 cells apart.
class CRandomPairs
{
public:
    CRandomPairs(int n, uint32_t seed) : random(seed), cell(0, n - 1) {}
    std::array<int, 4> Next()
    {
        for (;;)
        {
            const std::array<int, 4> p = {cell(random), cell(random), cell(random), cell(random)};
            if (std::hypot(p[0] - p[2], p[1] - p[3]) >= 5)
                return p;
        }
    }

private:
    std::mt19937 random;
    std::uniform_int_distribution<int> cell;
};

// A ridge 40 m high along column 50, its flanks falling 4 m per cell to the plain at 100 m.
double Ridge(int c, int)
{
    return 100 + std::max(0, 40 - 4 * std::abs(c - 50));
}
} // namespace

TEST(LineOfSight, RidgeHidesWhatLiesBehindItByTheAnalyticHeights)
{
    TempDir dir;
    const std::string in = dir / "ridge.tif";
    MakeSurface(in, 100, 20, Ridge);
    // From the centre of column 10 to that of column 90, one sample per cell centre.
    const CSight s = Sight(in, Params(CentreX(10), CentreY(10), 2, CentreX(90), CentreY(10), 0, 81));
    ASSERT_EQ(s.code, 0u);
    ASSERT_EQ(s.samples.size(), 81u);
    // The steepest slope from the eye (102 m) is that of the crest: (140 - 102) / 40 per cell.
    const double crest = 38.0 / 40;
    for (int i = 0; i <= 80; ++i)
    {
        const LineOfSightSample& k = s.samples[static_cast<size_t>(i)];
        SCOPED_TRACE(i);
        EXPECT_NEAR(k.distance, 10.0 * i, 1e-6);
        EXPECT_EQ(k.status, SampleStatuses::Valid);
        EXPECT_EQ(k.z, Ridge(10 + i, 0));
        if (i <= 40)
        {
            EXPECT_TRUE(k.visible);
            EXPECT_EQ(k.neededHeight, 0.0);
        }
        else
        {
            EXPECT_FALSE(k.visible);
            // The height above the ground at which the crest line is reached.
            EXPECT_NEAR(k.neededHeight, crest * i + 102 - Ridge(10 + i, 0), 1e-9);
        }
    }
    EXPECT_FALSE(s.result.targetVisible);
    // The target's needed height is above the ground, not above the target's own height.
    const CSight tall = Sight(in, Params(CentreX(10), CentreY(10), 2, CentreX(90), CentreY(10), 30, 81));
    EXPECT_NEAR(tall.samples.back().neededHeight, crest * 80 + 2, 1e-9);
    const CSight seen = Sight(in, Params(CentreX(10), CentreY(10), 2, CentreX(90), CentreY(10), 80, 81));
    EXPECT_TRUE(seen.result.targetVisible);
}

TEST(LineOfSight, SamplesEveryCellCrossedWhenAskedForFewerThanTwo)
{
    TempDir dir;
    const std::string in = dir / "flat.tif";
    MakeSurface(in, 100, 20, [](int, int) { return 50.0; });
    for (uint32_t n : {0u, 1u})
    {
        // Along a row from inside column 10 to inside column 30: the 19 cells between are crossed.
        const CSight s = Sight(in, Params(kWest + 103, CentreY(5), 2, kWest + 304, CentreY(5), 0, n));
        ASSERT_EQ(s.code, 0u);
        ASSERT_EQ(s.samples.size(), 21u);
        for (size_t i = 1; i + 1 < s.samples.size(); ++i)
        {
            EXPECT_NEAR(s.samples[i].x, CentreX(10 + static_cast<int>(i)), 1e-6);
            EXPECT_TRUE(s.samples[i].visible);
        }
    }
}

// On a longitude/latitude surface the line is the geodesic between the two points: the sample
// distances are metres along it (checked against PROJ's geod program), and with one sample per
// cell crossed each sample lies in a cell of its own, next to the cell of the sample before.
TEST(LineOfSight, GeographicLineIsTheGeodesicMeasuredInMetres)
{
    if (!std::filesystem::exists("/usr/bin/geod"))
        GTEST_SKIP() << "geod is not installed";
    TempDir dir;
    const std::string in = dir / "lonlat.tif";
    constexpr int n = 200;
    constexpr double west = 7.0, north = 46.0, cell = 0.001;
    {
        GDALAllRegister();
        GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(in.c_str(), n, n, 1,
                                                                                   GDT_Float32, nullptr);
        double gt[6] = {west, cell, 0, north, 0, -cell};
        ds->SetGeoTransform(gt);
        ds->SetProjection("EPSG:4326");
        std::vector<float> v(static_cast<size_t>(n) * n, 500.0f);
        ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, n, n, v.data(), n, n, GDT_Float32, 0, 0),
                  CE_None);
        GDALClose(ds);
    }
    const double ox = west + 3.5 * cell, oy = north - 5.5 * cell, tx = west + 190.3 * cell,
                 ty = north - 150.8 * cell;
    for (const uint32_t count : {0u, 11u})
    {
        SCOPED_TRACE(count);
        const CSight s = Sight(in, Params(ox, oy, 2, tx, ty, 0, count));
        ASSERT_EQ(s.code, 0u);
        ASSERT_GE(s.samples.size(), count == 0 ? 190u : 11u);
        if (count == 11)
        {
            ASSERT_EQ(s.samples.size(), 11u);
        }
        // geod takes latitude then longitude and gives azimuths and the distance in metres.
        std::string lines;
        for (const LineOfSightSample& k : s.samples)
            lines += Num(oy) + " " + Num(ox) + " " + Num(k.y) + " " + Num(k.x) + "\n";
        std::ofstream(dir / "pairs.txt") << lines;
        std::istringstream measured(
            CaptureOutput("geod +ellps=WGS84 -I +units=m -f %.6f " + dir / "pairs.txt"));
        for (size_t i = 0; i < s.samples.size(); ++i)
        {
            const LineOfSightSample& k = s.samples[i];
            double az1 = 0, az2 = 0, metres = 0;
            ASSERT_TRUE(measured >> az1 >> az2 >> metres) << i;
            EXPECT_NEAR(k.distance, metres, 1e-3) << i;
            if (count == 11)
            {
                EXPECT_NEAR(k.distance, s.samples.back().distance * static_cast<double>(i) / 10, 1e-6) << i;
            }
            if (count == 0 && i > 1 && i + 1 < s.samples.size())
            {
                const auto column = [&](const LineOfSightSample& p)
                { return std::floor((p.x - west) / cell); };
                const auto row = [&](const LineOfSightSample& p) { return std::floor((north - p.y) / cell); };
                const double dc = column(k) - column(s.samples[i - 1]), dr = row(k) - row(s.samples[i - 1]);
                EXPECT_TRUE((dc != 0 || dr != 0) && std::fabs(dc) <= 1 && std::fabs(dr) <= 1)
                    << i << ": " << dc << " " << dr;
            }
            EXPECT_TRUE(k.visible) << i;
        }
    }
}

TEST(LineOfSight, AgreesWithGdalViewshedAtTheTarget)
{
    if (!std::filesystem::exists("/usr/bin/gdal_viewshed"))
        GTEST_SKIP() << "gdal_viewshed is not installed";
    TempDir dir;
    const std::string in = dir / "dem.tif";
    constexpr int n = 120;
    MakeSurface(in, n, n, Hills);
    CRandomPairs random(n, 45);
    int agree = 0, pairs = 0;
    while (pairs < 50)
    {
        const auto [oc, orow, tc, trow] = random.Next();
        ++pairs;
        const CSight s = Sight(in, Params(CentreX(oc), CentreY(orow), 5, CentreX(tc), CentreY(trow), 2));
        ASSERT_EQ(s.code, 0u);
        const std::string g = dir / "g.tif";
        std::filesystem::remove(g);
        ASSERT_EQ(RunCommand("gdal_viewshed -q -ox " + Num(CentreX(oc)) + " -oy " + Num(CentreY(orow)) +
                             " -oz 5 -tz 2 -cc 0 -vv 1 -iv 0 -ov 0 " + in + " " + g),
                  0);
        RasterData d;
        ASSERT_TRUE(ReadRaster(g, d));
        const int gc = tc - static_cast<int>(std::lround((d.gt[0] - kWest) / kCell));
        const int gr = trow - static_cast<int>(std::lround((kNorth - d.gt[3]) / kCell));
        const bool theirs = d.values[0][static_cast<size_t>(gr) * d.columns + gc] == 1;
        agree += theirs == s.result.targetVisible;
    }
    std::printf("line of sight agrees with gdal_viewshed at %d of %d targets\n", agree, pairs);
    EXPECT_GE(agree, 47);
}

// The line of sight and the viewshed answer the same question for a target at a cell centre:
// from random observers to random targets of a rough surface, the target is visible in the line
// of sight exactly where the viewshed of the observer sees its cell.
TEST(LineOfSight, AgreesWithTheViewshedAtTheTarget)
{
    TempDir dir;
    const std::string in = dir / "dem.tif";
    constexpr int n = 120;
    // The hills with a grain of a few metres.
    MakeSurface(in, n, n,
                [](int c, int r) { return Hills(c, r) + 2 * std::sin(c * 1.7) * std::cos(r * 1.3); });
    CRandomPairs random(n, 58);
    CKXRasterProcessing processing;
    RasterOutputOptions options;
    int agree = 0, pairs = 0, hidden = 0;
    while (pairs < 50)
    {
        const auto [oc, orow, tc, trow] = random.Next();
        ++pairs;
        SCOPED_TRACE(std::to_string(oc) + "," + std::to_string(orow) + " to " + std::to_string(tc) + "," +
                     std::to_string(trow));
        const CSight s = Sight(in, Params(CentreX(oc), CentreY(orow), 5, CentreX(tc), CentreY(trow), 2));
        ASSERT_EQ(s.code, 0u);
        ViewshedSettings settings;
        settings.targetHeight = 2;
        ViewshedObserver o;
        o.x = CentreX(oc);
        o.y = CentreY(orow);
        o.radius = 2 * n * kCell;
        o.observerHeight = 5;
        const std::string out = dir / "vs.tif";
        double percent = 0;
        ASSERT_EQ(processing.Viewshed(U(in).c_str(), U(out).c_str(), u"GTiff", &settings, &o, &percent,
                                      &options, 0),
                  0u);
        RasterData d;
        ASSERT_TRUE(ReadRaster(out, d));
        const bool seen = d.values[0][static_cast<size_t>(trow) * d.columns + tc] == 1;
        EXPECT_EQ(s.result.targetVisible, seen);
        agree += s.result.targetVisible == seen;
        hidden += !seen;
    }
    std::printf("line of sight agrees with the viewshed at %d of %d targets (%d hidden)\n", agree, pairs,
                hidden);
    EXPECT_GE(hidden, 10);
}

// A plane seen from above it is visible all along any line, whatever the line's direction and
// however the samples fall between cell centres.
TEST(LineOfSight, PlaneSeenFromAboveIsVisibleAllAlong)
{
    TempDir dir;
    const std::string in = dir / "plane.tif";
    constexpr int n = 201;
    MakeSurface(in, n, n, [](int c, int r) { return 100 + 0.5 * c * kCell + 0.15 * (n - 1 - r) * kCell; });
    std::mt19937 random(7);
    std::uniform_real_distribution<double> place(kCell, (n - 1) * kCell);
    for (int k = 0; k < 40; ++k)
    {
        const double ox = kWest + place(random), oy = kNorth - place(random), tx = kWest + place(random),
                     ty = kNorth - place(random);
        SCOPED_TRACE(k);
        for (const uint32_t count : {0u, 57u})
        {
            const CSight s = Sight(in, Params(ox, oy, 2, tx, ty, 0, count));
            ASSERT_EQ(s.code, 0u);
            int hidden = 0;
            for (const LineOfSightSample& sample : s.samples)
                hidden += !sample.visible;
            EXPECT_EQ(hidden, 0) << s.samples.size() << " samples";
        }
    }
}

TEST(LineOfSight, TablesReadInOgrinfo)
{
    TempDir dir;
    const std::string in = dir / "ridge.tif";
    MakeSurface(in, 100, 20, Ridge);
    const std::string points = dir / "points.tab";
    const CSight s = Sight(in, Params(CentreX(10), CentreY(10), 2, CentreX(90), CentreY(10), 0, 81), points);
    ASSERT_EQ(s.code, 0u);
    const std::string info = CaptureOutput("ogrinfo -al -so " + points);
    EXPECT_NE(info.find("Feature Count: 81"), std::string::npos) << info;
    EXPECT_NE(info.find("Label: String"), std::string::npos) << info;
    EXPECT_NE(info.find("Distance_"), std::string::npos) << info;
    EXPECT_NE(info.find("Needed_Height: Real"), std::string::npos) << info;
    const std::string rows = CaptureOutput("ogrinfo -al -q " + points);
    EXPECT_NE(rows.find("Hidden"), std::string::npos);

    // Lines: visible, hidden, visible gives three runs.
    const std::string valley = dir / "valley.tif";
    MakeSurface(valley, 40, 5, [](int c, int) { return c == 2 ? 200.0 : c == 3 ? 0.0 : 100.0; });
    LineOfSightParameters p = Params(CentreX(1), CentreY(2), 1, CentreX(3), CentreY(2), 0, 3);
    p.pointOutput = 0;
    // Samples at columns 1 (the observer), 2 (a tower, seen) and 3 (behind it, hidden).
    const std::string lines = dir / "lines.tab";
    const CSight l = Sight(valley, p, lines);
    ASSERT_EQ(l.code, 0u);
    ASSERT_EQ(l.samples.size(), 3u);
    EXPECT_TRUE(l.samples[1].visible);
    EXPECT_FALSE(l.samples[2].visible);
    const std::string lineInfo = CaptureOutput("ogrinfo -al -q " + lines);
    // Runs: the observer and the tower (visible), then the sample behind it (hidden).
    EXPECT_NE(CaptureOutput("ogrinfo -al -so " + lines).find("Feature Count: 2"), std::string::npos)
        << lineInfo;
    EXPECT_NE(lineInfo.find("LINESTRING"), std::string::npos) << lineInfo;
}

TEST(LineOfSight, ChecksGiveTheirCodes)
{
    TempDir dir;
    const std::string in = dir / "flat.tif";
    MakeSurface(in, 50, 50, [](int c, int r) { return c == 30 && r == 30 ? -9999.0 : 10.0; });
    struct Case
    {
        const char* name;
        std::function<void(LineOfSightParameters&)> change;
        unsigned code;
    };
    const std::vector<Case> cases = {
        {"accepted", [](LineOfSightParameters&) {}, 0},
        {"distance unit not linear", [](LineOfSightParameters& p) { p.distanceUnit = 20; }, 40015},
        {"distance in km", [](LineOfSightParameters& p) { p.distanceUnit = 1; }, 0},
        {"observer outside", [](LineOfSightParameters& p) { p.observerX = kWest - 50; }, 40018},
        {"target on a cell without value",
         [](LineOfSightParameters& p)
         {
             p.targetX = CentreX(30);
             p.targetY = CentreY(30);
         },
         40019},
        {"target outside", [](LineOfSightParameters& p) { p.targetY = kNorth + 5; }, 40019},
        // A line without length: an argument that cannot be worked with, not a system without units.
        {"target on the observer",
         [](LineOfSightParameters& p)
         {
             p.targetX = p.observerX;
             p.targetY = p.observerY;
         },
         20001},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        LineOfSightParameters p = Params(CentreX(5), CentreY(5), 2, CentreX(40), CentreY(20), 0);
        k.change(p);
        EXPECT_EQ(Sight(in, p).code, k.code);
    }
    // Kilometres: the same distances a thousand times smaller.
    LineOfSightParameters p = Params(CentreX(5), CentreY(5), 2, CentreX(45), CentreY(5), 0, 5);
    p.distanceUnit = 1;
    const CSight km = Sight(in, p);
    ASSERT_EQ(km.code, 0u);
    EXPECT_NEAR(km.samples.back().distance, 0.4, 1e-12);
    // A surface whose cells cannot be read fails with the host's read code, not as an observer
    // on a cell without value.
    const std::string unreadable = dir / "unreadable.tif";
    ASSERT_TRUE(KXTestSupport::WriteUnreadableCopy(in, unreadable));
    EXPECT_EQ(Sight(unreadable, Params(CentreX(5), CentreY(5), 2, CentreX(40), CentreY(20), 0)).code, 21006u);
    // A table over the surface itself is refused, and the surface stays.
    const CSight same = Sight(in, Params(CentreX(5), CentreY(5), 2, CentreX(40), CentreY(20), 0), in);
    EXPECT_EQ(same.code, 20128u);
    RasterData d;
    EXPECT_TRUE(ReadRaster(in, d));
}

TEST(ViewshedTable, ThreeObserversCountedWithTheirClassTable)
{
    TempDir dir;
    const std::string in = dir / "flat.tif";
    MakeSurface(in, 120, 60, [](int, int) { return 20.0; });
    // Three observers 200 m apart on one row, radius from the table's second column.
    const std::string csv = dir / "obs.csv";
    {
        std::ofstream f(csv);
        f << "x,y,name,radius\n";
        for (int k = 0; k < 3; ++k)
            f << Num(CentreX(30 + 20 * k)) << "," << Num(CentreY(30)) << ",o" << k << ",300\n";
    }
    const std::string tab = dir / "obs.tab";
    ASSERT_EQ(RunCommand(
                  "ogr2ogr " + tab + " " + csv +
                  " -oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y -oo AUTODETECT_TYPE=YES -a_srs EPSG:32633"),
              0);
    ViewshedSettings settings;
    settings.classifiedOutput = true;
    ViewshedObserverTable table;
    const std::u16string tablePath = U(tab);
    table.tablePath = tablePath.c_str();
    table.countObservers = true;
    // Columns after the object: x, y, name, radius.
    table.radius = {false, 0, 3};
    table.observerHeight = {true, 2, -1};
    CKXRasterProcessing p;
    RasterOutputOptions options;
    double percent = 0;
    const std::string out = dir / "count.tif";
    ASSERT_EQ(p.ViewshedFromTable(U(in).c_str(), U(out).c_str(), u"GTiff", &settings, &table, &percent,
                                  &options, 0),
              0u);
    RasterData d;
    ASSERT_TRUE(ReadRaster(out, d));
    const auto at = [&](int c, int r) { return d.values[0][static_cast<size_t>(r) * d.columns + c]; };
    // Each pair overlaps (their radii sum beyond their distance): the first overlaps two later
    // observers, so counts run from 0 to 3 and the class table has four records (below).
    EXPECT_EQ(at(50, 30), 3.0); // the middle observer: all three see it
    EXPECT_EQ(at(8, 30), 1.0);  // 22 cells west of the first: only it
    EXPECT_EQ(at(115, 5), 0.0); // out of every radius
    EXPECT_GT(percent, 0.0);

    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    auto api = factory->CreateRasterOps();
    uint32_t id = kNoId, records = 0;
    ASSERT_EQ(api->OpenRaster(U(out).c_str(), &id, 1, 0), 0);
    ASSERT_EQ(api->GetClassTableRecordCount(id, 0, &records), 0);
    EXPECT_EQ(records, 4u);
    // A cell's count names its own record i, whose class value is i + 1 as in every class
    // table the system numbers.
    for (uint32_t r = 0; r < records; ++r)
    {
        void* value = nullptr;
        uint32_t type = 0, size = 0;
        ASSERT_EQ(api->ReadClassTableCell(id, 0, 0, r, &value, &type, &size), 0);
        uint64_t v = 0;
        std::memcpy(&v, value, std::min<size_t>(size, sizeof v));
        EXPECT_EQ(v, r + 1);
        api->FreeBuffer(value);
        ASSERT_EQ(api->ReadClassTableCell(id, 0, 2, r, &value, &type, &size), 0);
        const std::string label(static_cast<const char*>(value), size);
        EXPECT_EQ(label, r == 0 ? std::string("Not visible") : "Observers_" + std::to_string(r));
        api->FreeBuffer(value);
    }
    api->CloseRaster(id, RasterCloseFlags::kInput, 0);

    // A column index past the row's values is refused with the radius's code.
    table.radius = {false, 0, 7};
    EXPECT_EQ(p.ViewshedFromTable(U(in).c_str(), U(dir / "bad.tif").c_str(), u"GTiff", &settings, &table,
                                  &percent, &options, 0),
              30065u);
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.tif"));

    // A missing table is said to be missing, as every operation says it; a damaged one is a table
    // that could not be opened or read, never a table without bounds (20005).
    table.radius = {false, 0, 3};
    const std::u16string missing = U(dir / "missing.tab");
    table.tablePath = missing.c_str();
    EXPECT_EQ(p.ViewshedFromTable(U(in).c_str(), U(dir / "bad.tif").c_str(), u"GTiff", &settings, &table,
                                  &percent, &options, 0),
              20117u);
    for (const char* ext : {".tab", ".map", ".id", ".dat"})
        std::filesystem::copy_file(dir / ("obs" + std::string(ext)), dir / ("damaged" + std::string(ext)));
    std::filesystem::resize_file(dir / "damaged.dat", 10);
    const std::u16string damaged = U(dir / "damaged.tab");
    table.tablePath = damaged.c_str();
    const unsigned code = p.ViewshedFromTable(U(in).c_str(), U(dir / "bad.tif").c_str(), u"GTiff", &settings,
                                              &table, &percent, &options, 0);
    EXPECT_TRUE(code == 20121u || code == 20103u) << code;
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.tif"));
}

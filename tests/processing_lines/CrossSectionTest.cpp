// Cross-sections: the samples handed back for a line of points, against gdallocationinfo at the
// points spaced along the line here (and, on a longitude/latitude raster, against PROJ's geod
// for the geodesic distances); the spacing rules; several bands; the refusals; and the table
// variant, read back with ogrinfo, in the table's own coordinate system.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "LinesTestSupport.h"
#include "host/utility/RasterUtility.h"
#include "host_framework/TableTestSupport.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/run/HostLibrary.h"
#include "tests/support/DamagedRaster.h"
#include "tests/support/WideText.h"
#include "vort/system/StringUtils.h"

using namespace lines_test;

namespace
{

using KXTestSupport::W;

// The records of one call, freed through the host as their owner must.
struct Sections
{
    std::shared_ptr<IRasterOpsFactory> factory;
    std::shared_ptr<IRasterOps> api;
    uint32_t count = 0;
    XSectionBandResult* records = nullptr;

    Sections()
    {
        EXPECT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
        api = factory->CreateRasterOps();
    }
    ~Sections() { Free(); }
    void Free()
    {
        if (!records)
            return;
        for (uint32_t r = 0; r < count; ++r)
            EXPECT_EQ(api->FreeBuffer(records[r].points), 0);
        EXPECT_EQ(api->FreeBuffer(records), 0);
        records = nullptr;
        count = 0;
    }
};

FieldBandFilter OneBand(const uint32_t* band, uint32_t field = 0)
{
    FieldBandFilter f;
    f.mode = FieldBandFilterMode::SingleBand;
    f.fieldIndex = field;
    f.bandCount = 1;
    f.bandIndices = band;
    return f;
}

const uint32_t kBand0[1] = {0};

} // namespace

// A line through three vertices (the second leg partly off the raster): each sample lies at its
// distance along the legs, reads what gdallocationinfo reads there, and is marked as a value,
// a cell without value (nodata, NaN) or a point off the raster.
TEST(CrossSection, SamplesEqualGdallocationinfoAlongTheLine)
{
    kxtest::ScratchFolder folder;
    Dem d;
    const std::string raster = folder / "dem.tif";
    MakeDem(raster, d);
    // Through the NaN cell (column 20, row 20) and the nodata column (30, rows 10-13), then off
    // the eastern edge.
    const XSectionInputPoint points[] = {{500123.4, 6000195.3}, {500307.7, 6000272.9}, {500688.8, 6000111.1}};
    const Line line{{{points[0].x, points[0].y}, {points[1].x, points[1].y}, {points[2].x, points[2].y}}};
    const double length = LineLength(line);
    CKXRasterAnalysis product;
    for (uint32_t n : {41u, 7u})
    {
        SCOPED_TRACE(n);
        Sections s;
        const FieldBandFilter filter = OneBand(kBand0);
        ASSERT_EQ(
            product.XSection(3, points, W(raster).c_str(), &filter, &n, 7, &s.count, &s.records, false, 0),
            0u);
        ASSERT_EQ(s.count, 1u);
        ASSERT_EQ(s.records[0].pointCount, n);
        EXPECT_EQ(s.records[0].field, 0u);
        EXPECT_EQ(s.records[0].band, 0u);
        std::vector<XY> expected;
        for (uint32_t k = 0; k < n; ++k)
            expected.push_back(PointAlong(line, length * k / (n - 1)));
        const auto values = LocationValues(raster, expected, d);
        int states[3] = {};
        for (uint32_t k = 0; k < n; ++k)
        {
            const XSectionPoint& p = s.records[0].points[k];
            EXPECT_NEAR(p.x, expected[k].x, 1e-6) << k;
            EXPECT_NEAR(p.y, expected[k].y, 1e-6) << k;
            EXPECT_NEAR(p.distance, length * k / (n - 1), 1e-6) << k;
            const bool inside = p.x >= d.x1() && p.x <= d.x2() && p.y >= d.y1() && p.y <= d.y2();
            const int status = !inside ? 2 : values[k] ? 0 : 1;
            ASSERT_GE(p.status, 0);
            ASSERT_LE(p.status, 2);
            ++states[p.status];
            EXPECT_EQ(p.status, status) << k;
            if (status == 0)
                EXPECT_NEAR(p.value, *values[k], 1e-6) << k;
            else
                EXPECT_EQ(p.value, 0.0) << k;
        }
        EXPECT_GT(states[0], 0);
        EXPECT_GT(states[2], 0);
        if (n == 41)
        {
            EXPECT_GT(states[1], 0) << "the nodata and NaN cells are crossed";
        }
    }
}

// The spacing rules on a raster of cell size 10 along a line of length 100: spacings finer than
// a quarter cell become a quarter cell; with the snap flag, finer than a cell become a cell.
TEST(CrossSection, SpacingFollowsTheCellSize)
{
    kxtest::ScratchFolder folder;
    Dem d;
    const std::string raster = folder / "dem.tif";
    MakeDem(raster, d);
    const XSectionInputPoint points[] = {{500103.3, 6000203.3}, {500203.3, 6000203.3}};
    CKXRasterAnalysis product;
    const struct
    {
        uint32_t n;
        bool snap;
        uint32_t count;
        double spacing;
    } cases[] = {{11, false, 11, 10.0},       {101, false, 41, 2.5},       {101, true, 11, 10.0},
                 {16, false, 16, 100.0 / 15}, {31, false, 31, 100.0 / 30}, {2, false, 2, 100.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.n) + (c.snap ? " snap" : ""));
        Sections s;
        const FieldBandFilter filter = OneBand(kBand0);
        ASSERT_EQ(
            product.XSection(2, points, W(raster).c_str(), &filter, &c.n, 7, &s.count, &s.records, c.snap, 0),
            0u);
        ASSERT_EQ(s.count, 1u);
        ASSERT_EQ(s.records[0].pointCount, c.count);
        const XSectionPoint* p = s.records[0].points;
        for (uint32_t k = 0; k + 1 < c.count; ++k)
        {
            EXPECT_NEAR(p[k].distance, k * c.spacing, 1e-9) << k;
            EXPECT_NEAR(p[k].x, points[0].x + k * c.spacing, 1e-9) << k;
        }
        EXPECT_NEAR(p[c.count - 1].distance, 100.0, 1e-9);
        EXPECT_EQ(p[c.count - 1].x, points[1].x);
    }
}

// Every band of the field gets a record of its own; distances come out in the unit asked for.
TEST(CrossSection, SeveralBandsAndOutputUnits)
{
    kxtest::ScratchFolder folder;
    Dem d;
    const std::string raster = folder / "dem2.tif";
    MakeDem(raster, d, 2);
    const XSectionInputPoint points[] = {{500013.3, 6000013.3}, {500313.3, 6000313.3}};
    const double length = std::hypot(300.0, 300.0);
    CKXRasterAnalysis product;
    Sections s;
    FieldBandFilter all;
    all.mode = FieldBandFilterMode::AllBands;
    const uint32_t n = 9;
    ASSERT_EQ(product.XSection(2, points, W(raster).c_str(), &all, &n, 3, &s.count, &s.records, false, 0),
              0u);
    ASSERT_EQ(s.count, 2u);
    EXPECT_EQ(s.records[0].band, 0u);
    EXPECT_EQ(s.records[1].band, 1u);
    ASSERT_NE(s.records[0].points, s.records[1].points);
    for (uint32_t k = 0; k < n; ++k)
    {
        const XSectionPoint& a = s.records[0].points[k];
        const XSectionPoint& b = s.records[1].points[k];
        EXPECT_NEAR(a.distance, length * k / (n - 1) / 0.3048, 1e-6) << "feet";
        EXPECT_EQ(a.status, b.status);
        if (a.status == 0)
        {
            EXPECT_NEAR(b.value, a.value + 1000.0, 1e-3) << k;
        }
    }
}

// On a longitude/latitude raster the line is a geodesic measured in degrees of arc: every
// sample lies on it at the geodesic distance PROJ's geod gives, in kilometres.
TEST(CrossSection, GeographicRasterSamplesAlongTheGeodesic)
{
    kxtest::ScratchFolder folder;
    Dem d;
    d.srs = "EPSG:4326";
    d.west = 10.0;
    d.north = 51.0;
    d.cell = 0.025;
    const std::string raster = folder / "ll.tif";
    MakeDem(raster, d);
    const XSectionInputPoint points[] = {{10.1113, 50.2071}, {11.3037, 50.9013}};
    CKXRasterAnalysis product;
    Sections s;
    const FieldBandFilter filter = OneBand(kBand0);
    const uint32_t n = 12;
    ASSERT_EQ(product.XSection(2, points, W(raster).c_str(), &filter, &n, 1, &s.count, &s.records, false, 0),
              0u);
    ASSERT_EQ(s.count, 1u);
    ASSERT_EQ(s.records[0].pointCount, n);
    const XSectionPoint* p = s.records[0].points;
    std::string input;
    for (uint32_t k = 0; k < n; ++k)
        input += "50.2071 10.1113 " + std::to_string(p[k].y) + " " + std::to_string(p[k].x) + "\n";
    {
        std::ofstream out(folder / "geod.txt");
        out << input;
    }
    // geod -I: azimuths and the distance in metres from the start to each sample.
    const std::string text = KXTestSupport::CommandOutput("geod +ellps=WGS84 -I -f %.9f +units=m < '" +
                                                          (folder / "geod.txt") + "'");
    std::istringstream lines(text);
    std::vector<double> metres;
    std::string a, b;
    double m = 0;
    while (lines >> a >> b >> m)
        metres.push_back(m);
    ASSERT_EQ(metres.size(), n);
    std::vector<XY> xy;
    for (uint32_t k = 0; k < n; ++k)
    {
        // %f of the coordinates above keeps six decimals: about 0.1 m.
        EXPECT_NEAR(p[k].distance, metres[k] / 1000.0, 2e-4) << k;
        xy.push_back({p[k].x, p[k].y});
    }
    EXPECT_NEAR(p[n - 1].distance * 1000.0 / (n - 1), p[1].distance * 1000.0, 1e-3) << "equal spacing";
    const auto values = LocationValues(raster, xy, d);
    for (uint32_t k = 0; k < n; ++k)
    {
        EXPECT_EQ(p[k].status, values[k] ? 0 : 1) << k;
        if (values[k])
        {
            EXPECT_NEAR(p[k].value, *values[k], 1e-6) << k;
        }
    }
}

// Refusals with their codes; a failed call hands back no records.
TEST(CrossSection, RefusalsCarryTheirCodes)
{
    kxtest::ScratchFolder folder;
    Dem d;
    const std::string raster = folder / "dem.tif";
    MakeDem(raster, d);
    const std::string palette = folder / "classes.tif";
    MakePaletteRaster(palette, d, 8, 8);
    const XSectionInputPoint points[] = {{500103.3, 6000203.3}, {500203.3, 6000203.3}};
    const uint32_t band5[1] = {5};
    const struct
    {
        const char* what;
        std::string raster;
        uint32_t pointCount;
        uint32_t n;
        int32_t unit;
        FieldBandFilter filter;
        bool noOutput;
        uint32_t code;
    } cases[] = {
        {"N = 1", raster, 2, 1, 7, OneBand(kBand0), false, 20001},
        {"N = 0", raster, 2, 0, 7, OneBand(kBand0), false, 20001},
        {"one point", raster, 1, 11, 7, OneBand(kBand0), false, 20001},
        {"unit -1", raster, 2, 11, 7 - 8, OneBand(kBand0), false, 20001},
        {"unit that is no distance", raster, 2, 11, 500, OneBand(kBand0), false, 20001},
        {"empty raster path", "", 2, 11, 7, OneBand(kBand0), false, 20002},
        {"missing raster", folder / "none.tif", 2, 11, 7, OneBand(kBand0), false, 20117},
        {"no output pointer", raster, 2, 11, 7, OneBand(kBand0), true, 20002},
        {"field out of range", raster, 2, 11, 7, OneBand(kBand0, 3), false, 20009},
        {"band out of range", raster, 2, 11, 7, OneBand(band5), false, 20010},
        {"no continuous band", palette, 2, 11, 7, OneBand(kBand0), false, 30038},
    };
    CKXRasterAnalysis product;
    for (const auto& c : cases)
    {
        Sections s;
        s.count = 77;
        s.records = reinterpret_cast<XSectionBandResult*>(&s);
        XSectionBandResult* keep = s.records;
        EXPECT_EQ(product.XSection(c.pointCount, points, W(c.raster).c_str(), &c.filter, &c.n, c.unit,
                                   &s.count, c.noOutput ? nullptr : &s.records, false, 0),
                  c.code)
            << c.what;
        if (c.noOutput)
        {
            s.records = nullptr;
            s.count = 0;
            (void)keep;
            continue;
        }
        EXPECT_EQ(s.records, nullptr) << c.what;
        EXPECT_EQ(s.count, 0u) << c.what;
    }
}

// The table variant: one section per line, written as point rows numbered by section; a line
// whose section fails is left out and the others are written; the rows' coordinates are in the
// table's own system (longitude/latitude here, over a UTM raster).
TEST(CrossSectionTable, SectionsOfEveryLineInTheTablesSystem)
{
    kxtest::ScratchFolder folder;
    Dem d;
    const std::string raster = folder / "dem.tif";
    MakeDem(raster, d);
    // The raster's corners in longitude/latitude, to place lines over it.
    OGRSpatialReference utm, ll;
    utm.importFromEPSG(32633);
    ll.importFromEPSG(4326);
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    ll.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toLL(OGRCreateCoordinateTransformation(&utm, &ll));
    std::unique_ptr<OGRCoordinateTransformation> toUtm(OGRCreateCoordinateTransformation(&ll, &utm));
    double xs[2] = {500051.1, 500501.7}, ys[2] = {6000061.3, 6000333.3};
    ASSERT_TRUE(toLL->Transform(2, xs, ys));
    char json[2048];
    std::snprintf(json, sizeof json, R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"n":1},"geometry":{"type":"LineString","coordinates":[[%.9f,%.9f],[%.9f,%.9f]]}},
{"type":"Feature","properties":{"n":2},"geometry":{"type":"LineString","coordinates":[[15.0,95.0],[15.1,95.5]]}},
{"type":"Feature","properties":{"n":3},"geometry":{"type":"LineString","coordinates":[[%.9f,%.9f],[%.9f,%.9f]]}}
]})",
                  xs[0], ys[0], xs[1], ys[1], xs[1], ys[0], xs[0], ys[1]);
    const std::string table = folder / "lines.tab";
    ASSERT_TRUE(MakeTable(folder.Path().string(), table, json, "EPSG:4326"));
    const std::vector<Line> lines = ReadLines(table);
    ASSERT_EQ(lines.size(), 3u);

    const std::string output = folder / "sections.tab";
    const int32_t n = 9;
    CKXRasterAnalysis product;
    ASSERT_EQ(
        product.XSectionIO(W(table).c_str(), W(raster).c_str(), 0, 0, &n, 7, W(output).c_str(), false, 0),
        0u);
    const kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(output);
    ASSERT_EQ(report.features.size(), 2u * n) << "the second line's section failed and is left out";
    for (size_t row = 0; row < report.features.size(); ++row)
    {
        const kxtest::OgrFeature& f = report.features[row];
        const size_t section = row / n, k = row % n;
        EXPECT_EQ(f.fields.at("ObjectID").value, std::to_string(section + 1));
        const Line& line = lines[section == 0 ? 0 : 2];
        // The sample's place, found in the raster's system and written in the table's.
        double sx[2] = {line[0][0].x, line[0][1].x}, sy[2] = {line[0][0].y, line[0][1].y};
        ASSERT_TRUE(toUtm->Transform(2, sx, sy));
        double x = sx[0] + (sx[1] - sx[0]) * k / (n - 1), y = sy[0] + (sy[1] - sy[0]) * k / (n - 1);
        const double ux = x, uy = y;
        ASSERT_TRUE(toLL->Transform(1, &x, &y));
        EXPECT_NEAR(std::stod(f.fields.at("XLoc").value), x, 1e-7) << row;
        EXPECT_NEAR(std::stod(f.fields.at("YLoc").value), y, 1e-7) << row;
        EXPECT_NEAR(std::stod(f.fields.at("Distance_meters").value),
                    std::hypot(sx[1] - sx[0], sy[1] - sy[0]) * k / (n - 1), 1e-3)
            << row;
        const auto value = LocationValues(raster, {{ux, uy}}, d)[0];
        const std::string text = f.fields.at("Value").value;
        if (value)
        {
            EXPECT_NEAR(std::stod(text), *value, 1e-6) << row;
        }
    }

    // Refusals of the table variant.
    const int32_t one = 1;
    const struct
    {
        const char* what;
        std::string table, raster, output;
        const int32_t* n;
        uint32_t code;
    } cases[] = {
        {"output is the input table", table, raster, table, &n, 20128},
        {"output is the raster", table, raster, raster, &n, 20128},
        {"missing input table", folder / "none.tab", raster, folder / "o.tab", &n, 20117},
        // A raster that is not there fails every line alike: said as the missing file it is.
        {"missing raster", table, folder / "none.tif", folder / "o.tab", &n, 20117},
        {"N = 1 fails every section", table, raster, folder / "o.tab", &one, 40010},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(product.XSectionIO(W(c.table).c_str(), W(c.raster).c_str(), 0, 0, c.n, 7,
                                     W(c.output).c_str(), false, 0),
                  c.code)
            << c.what;
        EXPECT_FALSE(std::filesystem::exists(folder / "o.tab")) << c.what;
    }
    EXPECT_EQ(ReadLines(table).size(), 3u);
}

// A raster whose tiles are cut off (a damaged file) fails with a code, never as samples without
// value: the cross-section hands back nothing, the line inspection answers the failure.
TEST(CrossSection, DamagedRasterIsAFailureNotNullSamples)
{
    kxtest::ScratchFolder folder;
    Dem d;
    const std::string raster = folder / "dem.tif";
    MakeDem(raster, d);
    const std::string damaged = folder / "damaged.tif";
    std::filesystem::copy_file(raster, damaged);
    std::filesystem::resize_file(damaged, std::filesystem::file_size(raster) / 3);
    const XSectionInputPoint points[] = {{500013.3, 6000013.3}, {500583.3, 6000383.3}};
    CKXRasterAnalysis product;
    Sections s;
    const FieldBandFilter filter = OneBand(kBand0);
    const uint32_t n = 50;
    const unsigned code =
        product.XSection(2, points, W(damaged).c_str(), &filter, &n, 7, &s.count, &s.records, false, 0);
    EXPECT_NE(code, 0u);
    EXPECT_EQ(s.records, nullptr);

    const std::string table = folder / "lines.tab";
    ASSERT_TRUE(MakeTable(
        folder.Path().string(), table,
        R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":1},"geometry":{"type":"LineString","coordinates":[[500013.3,6000013.3],[500583.3,6000383.3]]}}]})",
        "EPSG:32633"));
    const std::u16string r = W(damaged);
    const char16_t* rasters[] = {r.c_str()};
    const LineStatisticsSelection all{true, true, true, true, true, true, true};
    EXPECT_EQ(
        product.LineInspection(W(table).c_str(), 1, rasters, W(folder / "o.tab").c_str(), &all, 0, 0, 100, 0),
        code);
    // The table of cross-sections fails with the same code, not as a table that could not be
    // written (40010); so does one over a raster that opens but whose tiles do not decode.
    const int32_t count = 50;
    EXPECT_EQ(product.XSectionIO(W(table).c_str(), r.c_str(), 0, 0, &count, 7, W(folder / "x.tab").c_str(),
                                 false, 0),
              code);
    const std::string unreadable = folder / "unreadable.tif";
    ASSERT_TRUE(KXTestSupport::WriteUnreadableCopy(raster, unreadable));
    const unsigned tiles = product.XSectionIO(W(table).c_str(), W(unreadable).c_str(), 0, 0, &count, 7,
                                              W(folder / "x.tab").c_str(), false, 0);
    EXPECT_TRUE(tiles == 21006u || tiles == 22003u) << tiles;
    EXPECT_FALSE(std::filesystem::exists(folder / "x.tab"));
}

// Samples along the raster's top and right edges read the top row and the last column (not a
// cell past them), and a spacing finer than a quarter cell, which asks for a finer level, reads
// the grid itself: every value equals gdallocationinfo's just inside the edge.
TEST(CrossSection, EdgesAndFineSpacingReadTheGrid)
{
    kxtest::ScratchFolder folder;
    Dem d;
    const std::string raster = folder / "dem.tif";
    MakeDem(raster, d);
    const XSectionInputPoint points[] = {{d.x1() + 3.3, d.y2()}, {d.x2(), d.y2()}, {d.x2(), d.y1() + 7.7}};
    CKXRasterAnalysis product;
    for (uint32_t n : {101u, 2001u})
    {
        SCOPED_TRACE(n);
        Sections s;
        const FieldBandFilter filter = OneBand(kBand0);
        ASSERT_EQ(
            product.XSection(3, points, W(raster).c_str(), &filter, &n, 7, &s.count, &s.records, false, 0),
            0u);
        ASSERT_EQ(s.count, 1u);
        std::vector<XY> inside;
        for (uint32_t k = 0; k < s.records[0].pointCount; ++k)
        {
            const XSectionPoint& p = s.records[0].points[k];
            // gdallocationinfo reads the top edge in the top row; the right edge is moved in.
            inside.push_back({std::min(p.x, d.x2() - 1e-6), p.y});
        }
        const auto values = LocationValues(raster, inside, d);
        for (uint32_t k = 0; k < s.records[0].pointCount; ++k)
        {
            const XSectionPoint& p = s.records[0].points[k];
            ASSERT_TRUE(values[k]) << k;
            EXPECT_EQ(p.status, 0) << k << " at " << p.x << " " << p.y;
            EXPECT_NEAR(p.value, *values[k], 1e-6) << k;
        }
    }
}

// Point inspection end to end: the values written for every point against gdallocationinfo
// -geoloc formatted "%.4f", the copied rows as ogrinfo reads them, border and outside points, the
// column width of negative values, the tiled path, and the refusals from a table of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../processing/ProcessingTestSupport.h"
#include "host_framework/TableTestSupport.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/inspect/PointInspection.h"
#include "vort/system/StringUtils.h"
#include "tests/support/Float32Raster.h"
#include "tests/support/WideText.h"

namespace
{

namespace SU = VORT::StringUtils;

using KXTestSupport::W;

// The expected text comes from the C library and not from the product's own formatter. Callers
// that start from a printed reference cast it to float first, so that the same Float32 sample is
// formatted on both sides.
std::string Fmt(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.4f", v);
    return b;
}

// A north-up Float32 GeoTIFF in UTM 33N, tiled 64 x 64: west edge 500000, north edge 4000000,
// cells of `cell` metres; value(c, r) with r the northern row first; -9999 is nodata.
void MakeDemOfValues(const std::string& path, int columns, int rows, double cell,
                     const std::function<double(int, int)>& value)
{
    // Only the size and the cell are set here. Origin, system and nodata come from the defaults of
    // the support code, so the 500000 and 4000000 written out in these tests must follow a change
    // made there.
    KXTestSupport::CFloat32Grid g;
    g.columns = columns;
    g.rows = rows;
    g.cellX = g.cellY = cell;
    KXTestSupport::MakeFloat32Raster(path, g, value);
}

double Height(int c, int r)
{
    // About one cell in 53 is left without value. Cell (0, 0) gives 0 and cell (53, 0) gives 371 =
    // 7 * 53, so both are nodata; cell (5, 5) gives 50 and keeps its height.
    if ((c * 7 + r * 3) % 53 == 0)
        return -9999;
    // Over 150 x 120 cells the result stays between about 145 and 386. The classification test
    // needs heights on both sides of 260 and inside its ranges up to 1000.
    return 250.0 + 80 * std::sin(0.05 * c) * std::cos(0.04 * r) + 0.37 * c - 0.21 * r;
}

// The coordinates are in the system given to the table. The name is more than a label: the tests
// choose what they expect by names such as "outside", and recognise a deleted row by it.
struct P
{
    double x, y;
    std::string name;
};

// A GeoJSON point table (EPSG:32633 unless told) with a name and a number per row, plus a row
// holding a line and one without geometry, which are copied without values.
std::string PointsGeoJson(const std::vector<P>& points, bool extraRows = true)
{
    std::ostringstream s;
    // Seventeen digits carry a double through text unchanged. The stream's default of six would
    // lose the metres of a northing such as 3999945.
    s.precision(17);
    s << R"({"type":"FeatureCollection","features":[)";
    for (size_t i = 0; i < points.size(); ++i)
    {
        if (i)
            s << ",";
        // The number is the index of the point, not of the row, so it runs on without a gap across
        // the two extra rows, which carry -1 and -2.
        s << R"({"type":"Feature","properties":{"name":")" << points[i].name << R"(","n":)" << i
          << R"(},"geometry":{"type":"Point","coordinates":[)" << points[i].x << "," << points[i].y << "]}}";
        // The extra rows follow the second point, so a list of fewer than two points gets none.
        // From the third point on, row ids shift by two: p1 is row 2, the line is row 3, the empty
        // geometry row 4 and p2 row 5.
        if (extraRows && i == 1)
            s << R"(,{"type":"Feature","properties":{"name":"a line","n":-1},"geometry":{"type":"LineString","coordinates":[[500010,3999990],[500100,3999900]]}})"
              << R"(,{"type":"Feature","properties":{"name":"nothing","n":-2},"geometry":null})";
    }
    s << "]}";
    return s.str();
}

// gdallocationinfo -geoloc -valonly of every point at once (on stdin): one line per point.
std::vector<std::string> LocationInfo(const std::string& raster, const std::vector<P>& points,
                                      const std::string& folder, const std::string& system = "-geoloc")
{
    const std::string list = folder + "/coords.txt";
    {
        // The inner block closes the stream, which writes its buffer out before the command below
        // reads the file.
        std::ofstream f(list);
        f.precision(17);
        for (const P& p : points)
            f << p.x << " " << p.y << "\n";
    }
    const std::string out = kxtest::RunCommand("gdallocationinfo -valonly " + system + " '" + raster +
                                               "' < '" + list + "' 2>/dev/null");
    std::vector<std::string> lines;
    std::istringstream in(out);
    // Empty lines are kept, so that line k still belongs to point k. The value test indexes the
    // lines that way, also for the point listed after the one outside the raster.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Each test gets a new fixture, and with it a scratch folder and an analysis object of its own.
// The product is mostly called in this process, while the results are read back through the GDAL
// command line tools, so the writer is checked by an independent reader.
class PointInspectionTest : public ::testing::Test
{
protected:
    kxtest::ScratchFolder folder;
    CKXRasterAnalysis product;

    unsigned Run(const std::string& table, const std::vector<std::string>& rasters, const std::string& output,
                 uint32_t filterCount = 0, const FieldBandFilter* filters = nullptr)
    {
        std::vector<std::u16string> wide;
        for (const auto& r : rasters)
            wide.push_back(W(r));
        // The pointers are taken only after the last string is in place. Growing the vector moves
        // its strings, and a short string holds its characters inside itself, so a pointer taken
        // earlier could dangle.
        std::vector<const char16_t*> ptrs;
        for (const auto& r : wide)
            ptrs.push_back(r.c_str());
        // The temporaries made by W live until the end of this full expression, which covers the
        // whole call.
        return product.PointInspection(W(table).c_str(), static_cast<uint32_t>(ptrs.size()), ptrs.data(),
                                       W(output).c_str(), filterCount, filters, 0);
    }

    // The points' cells located and read by several workers (a few points each, each worker
    // through a raster of its own) give the table one worker gave, column widths and all.
    void ExpectSameTableWithSeveralWorkers(const std::string& table, const std::string& dem,
                                           const std::string& oneWorker)
    {
        // With three points to a worker, the 40 to 50 rows of these tests are enough to bring in
        // several workers; the other settings keep their defaults.
        PointInspection::TilingRule rule;
        rule.pointsPerWorker = 3;
        CRasterPointInspection::SetTilingRuleForTesting(&rule);
        const std::string output = folder / "workers.tab";
        const unsigned code = Run(table, {dem}, output);
        // The rule is taken back before the first assertion. A failed ASSERT leaves the function
        // at once, and the small rule would then still be in force for later tests while the local
        // variable is gone.
        CRasterPointInspection::SetTilingRuleForTesting(nullptr);
        // A failed ASSERT here ends only this helper and not the test that called it. The tests
        // therefore call it as their last step.
        ASSERT_EQ(code, 0u);
        const kxtest::OgrLayerReport one = kxtest::ReadWithOgrInfo(oneWorker);
        const kxtest::OgrLayerReport several = kxtest::ReadWithOgrInfo(output);
        // The sizes must agree before the loop indexes both reports with the same i. Rows are
        // compared by position, so workers that finish in another order must not change the order
        // of the table.
        ASSERT_EQ(several.features.size(), one.features.size());
        for (size_t i = 0; i < one.features.size(); ++i)
        {
            EXPECT_EQ(several.features[i].geometry, one.features[i].geometry) << i;
            // The column takes its name from the raster file, so this helper serves only runs on a
            // raster called dem.tif; at() throws for a column that is absent.
            EXPECT_EQ(several.features[i].fields.at("dem").value, one.features[i].fields.at("dem").value)
                << i;
        }
        // Cuts the column's line out of the layer summary, from "dem: " up to the line end, so
        // type and width are compared as one text. A missing column gives an empty string.
        const auto columns = [](const std::string& path)
        {
            const std::string info = kxtest::RunCommand("ogrinfo -al -so '" + path + "' 2>/dev/null");
            const size_t at = info.find("dem: ");
            return at == std::string::npos ? std::string() : info.substr(at, info.find('\n', at) - at);
        };
        // Two missing columns would compare as equal, so the reference is first shown to have one.
        EXPECT_NE(columns(oneWorker), "");
        EXPECT_EQ(columns(output), columns(oneWorker));
    }
};

// Points inside the raster at arbitrary places, on its four borders and corners, outside it and
// on cells without value.
std::vector<P> TestPoints(int columns, int rows, double cell)
{
    // For 150 x 120 cells of 10 metres the east edge is 501500 and the south edge 3998800.
    const double east = 500000 + columns * cell, south = 4000000 - rows * cell;
    std::vector<P> points;
    uint32_t seed = 12345;
    auto next = [&]
    {
        // A fixed seed and unsigned arithmetic that wraps at 2^32 give the same points on every
        // run. The upper 24 bits divided by 2^24 lie in [0, 1), so 1 itself is not reached and the
        // far borders are left to the named points below.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / double(1 << 24);
    };
    // The elements of a braced list are evaluated from left to right, so x takes the first number
    // and y the second with every compiler.
    for (int i = 0; i < 40; ++i)
        points.push_back(
            {500000 + next() * columns * cell, south + next() * rows * cell, "p" + std::to_string(i)});
    // Along the border these points lie well within a cell, so only the border itself is in
    // question. With 120 rows of 10 metres, "west" is at 3998855, which is row 114. In the 150 x
    // 120 raster the edge cells concerned all hold a height.
    points.push_back({east, 4000000 - 33.3 * cell, "east"});
    points.push_back({500000 + 17.7 * cell, 4000000, "north"});
    points.push_back({500000, south + 5.5 * cell, "west"});
    points.push_back({500000 + 8.2 * cell, south, "south"});
    points.push_back({east, 4000000, "northeast"});
    points.push_back({500000, south, "southwest"});
    // Three cells past the east edge but level with the raster's rows, so the column alone puts it
    // outside.
    points.push_back({east + 3 * cell, south + 2 * cell, "outside"});
    // Cell (0, 0) and (53, 0) hold no value.
    points.push_back({500000 + 0.5 * cell, 4000000 - 0.5 * cell, "null"});
    return points;
}

// Runs one raster over the full set of points and walks the result in row order beside the list of
// points, taking each expected value from gdallocationinfo. The output must therefore keep the
// order of the input rows.
TEST_F(PointInspectionTest, ValuesEqualLocationInfoAndRowsAreCopied)
{
    const int columns = 150, rows = 120;
    const double cell = 10;
    const std::string dem = folder / "dem.tif";
    MakeDemOfValues(dem, columns, rows, cell, Height);
    std::vector<P> points = TestPoints(columns, rows, cell);
    const std::string table = folder / "pts.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "pts.geojson", PointsGeoJson(points), table, "-a_srs EPSG:32633"));
    const std::string output = folder / "result.tab";
    ASSERT_EQ(Run(table, {dem}, output), 0u);

    // gdallocationinfo reads the cell a point lies in and takes the east and south borders for
    // outside; a point on any border of the raster reads the edge cell, so such points are asked
    // slightly inside.
    std::vector<P> asked = points;
    for (P& p : asked)
    {
        if (p.name == "outside")
            continue;
        // Comparing doubles for equality works because TestPoints builds the border from the same
        // expression. The west and north borders need no shift, since the tool counts them as
        // inside.
        if (p.x == 500000 + columns * cell)
            p.x -= 1e-6;
        if (p.y == 4000000 - rows * cell)
            p.y += 1e-6;
    }
    const std::vector<std::string> expected = LocationInfo(dem, asked, folder.Path().string());
    const kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(output);
    // The two added rows are the line and the row without geometry.
    ASSERT_EQ(report.features.size(), points.size() + 2);
    // Counts point rows only and so serves as the index into both the points and the expected
    // lines; the two extra rows leave the loop body before it is raised.
    size_t k = 0;
    int nulls = 0, outside = 0;
    for (const kxtest::OgrFeature& f : report.features)
    {
        ASSERT_TRUE(f.fields.count("dem")) << "no value column";
        const std::string name = f.fields.at("name").value;
        if (name == "a line" || name == "nothing")
        {
            // A row that has no point gets an empty value, which is distinct from "Null" for a
            // cell without value and "Outside" for a point off the raster.
            EXPECT_EQ(f.fields.at("dem").value, "") << name;
            continue;
        }
        ASSERT_LT(k, points.size());
        EXPECT_EQ(name, points[k].name);
        EXPECT_EQ(f.fields.at("n").value, std::to_string(k));
        const std::string& got = f.fields.at("dem").value;
        // This case comes before the number is parsed, because std::stod throws on a line that
        // holds no number.
        if (name == "outside")
        {
            EXPECT_EQ(got, "Outside");
            ++outside;
        }
        else
        {
            ASSERT_LT(k, expected.size());
            const double reference = std::stod(expected[k]);
            if (reference == -9999)
            {
                EXPECT_EQ(got, "Null") << name;
                ++nulls;
            }
            else
                EXPECT_EQ(got, Fmt(static_cast<float>(reference))) << name;
        }
        ++k;
    }
    // Proves that no point row was missing at the end of the table, which the checks inside the
    // loop cannot see.
    EXPECT_EQ(k, points.size());
    EXPECT_EQ(outside, 1);
    // The point named "null" guarantees one, and random points may fall on further empty cells.
    EXPECT_GE(nulls, 1);
    ExpectSameTableWithSeveralWorkers(table, dem, output);
}

TEST_F(PointInspectionTest, DeletedRowsAreLeftOutByOneReaderAndBySeveral)
{
    // Several readers take runs of row ids; a deleted record has no row in either way of reading.
    const std::string dem = folder / "dem.tif";
    MakeDemOfValues(dem, 150, 120, 10, Height);
    const std::vector<P> points = TestPoints(150, 120, 10);
    const std::string table = folder / "pts.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "pts.geojson", PointsGeoJson(points), table, "-a_srs EPSG:32633"));
    // The exit state of this command is not looked at; if it deleted nothing, the row count below
    // would give it away.
    kxtest::RunCommand("/usr/bin/python3 -c \"from osgeo import ogr; d = ogr.Open('" + table +
                       "', 1); l = d.GetLayer(0); [l.DeleteFeature(i) for i in (1, 7, 8, 50)]\" 2>&1");
    const std::string output = folder / "o.tab";
    ASSERT_EQ(Run(table, {dem}, output), 0u);
    const kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(output);
    // The 48 points and two extra rows make 50 records, of which 46 remain.
    ASSERT_EQ(report.features.size(), points.size() + 2 - 4);
    for (const kxtest::OgrFeature& f : report.features)
        for (const char* gone : {"p0", "p4", "p5", "null"}) // rows 1, 7, 8, 50
            EXPECT_NE(f.fields.at("name").value, gone);
    ExpectSameTableWithSeveralWorkers(table, dem, output);
}

TEST_F(PointInspectionTest, NegativeValuesBelowOneKeepTheirWholeText)
{
    // Values between -1 and 0 print as "-0.xxxx": one character longer than their integer part
    // and the four decimals, and never cut.
    const std::string dem = folder / "small.tif";
    // The values run from -0.123456 down to -0.883456, so every cell has a zero before the decimal
    // point and a minus sign.
    MakeDemOfValues(dem, 20, 20, 10, [](int c, int r) { return -0.123456 - 0.04 * ((c + r) % 20); });
    const std::vector<P> points = {{500055, 3999945, "a"}, {500155, 3999845, "b"}};
    const std::string table = folder / "pts.tab";
    ASSERT_TRUE(
        kxtest::MakeTable(folder / "pts.geojson", PointsGeoJson(points, false), table, "-a_srs EPSG:32633"));
    const std::string output = folder / "out.tab";
    ASSERT_EQ(Run(table, {dem}, output), 0u);
    const kxtest::OgrLayerReport report = kxtest::ReadWithOgrInfo(output);
    ASSERT_EQ(report.features.size(), 2u);
    // The two points lie in cells (5, 5) and (15, 15). Their sums 10 and 30 both leave 10 modulo
    // 20, so both expect -0.523456, written as "-0.5235".
    EXPECT_EQ(report.features[0].fields.at("small").value, Fmt(static_cast<float>(-0.123456 - 0.04 * 10)));
    EXPECT_EQ(report.features[1].fields.at("small").value, Fmt(static_cast<float>(-0.123456 - 0.04 * 10)));
    const std::string info = kxtest::RunCommand("ogrinfo -al -so '" + output + "' 2>/dev/null");
    // Seven characters are the sign, the zero, the point and four decimals. A width taken from the
    // integer part "0" would come to six and cut the last digit.
    EXPECT_NE(info.find("small: String (7.0)"), std::string::npos) << info;
}

// The same inputs are run under the default rule and under a small one, and the rows are compared
// by position, so the tiles must be put together again in the order of the input.
TEST_F(PointInspectionTest, TiledRunWritesWhatTheUntiledRunWrites)
{
    const int columns = 150, rows = 120;
    const std::string dem = folder / "dem.tif";
    MakeDemOfValues(dem, columns, rows, 10, Height);
    const std::vector<P> points = TestPoints(columns, rows, 10);
    const std::string table = folder / "pts.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "pts.geojson", PointsGeoJson(points), table, "-a_srs EPSG:32633"));
    // The same raster given twice yields the columns "dem" and "dem_2", so the tiled run has more
    // than one value column to bring together.
    ASSERT_EQ(Run(table, {dem, dem}, folder / "whole.tab"), 0u);
    // An old table at the output is replaced only once the new one stands whole.
    ASSERT_EQ(Run(table, {dem}, folder / "tiled.tab"), 0u);
    const PointInspection::TilingRule rule{1, 8};
    CRasterPointInspection::SetTilingRuleForTesting(&rule);
    const unsigned code = Run(table, {dem, dem}, folder / "tiled.tab");
    // Reset before the code is checked, as a failed ASSERT would leave the test with the rule
    // still in force.
    CRasterPointInspection::SetTilingRuleForTesting(nullptr);
    ASSERT_EQ(code, 0u);
    const auto whole = kxtest::ReadWithOgrInfo(folder / "whole.tab");
    const auto tiles = kxtest::ReadWithOgrInfo(folder / "tiled.tab");
    ASSERT_EQ(whole.features.size(), tiles.features.size());
    for (size_t i = 0; i < whole.features.size(); ++i)
        for (const char* column : {"name", "dem", "dem_2"})
        {
            // Finding "dem_2" here also shows that the earlier table at this path, which had one
            // value column, was replaced.
            ASSERT_TRUE(tiles.features[i].fields.count(column)) << column;
            EXPECT_EQ(whole.features[i].fields.at(column).value, tiles.features[i].fields.at(column).value)
                << i << " " << column;
        }
    // Nothing of the temporary set is left beside the output.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".kxtmp", 0), std::string::npos)
            << entry.path().filename();
}

// The calculation takes plain numbers, so row counts in the tens of millions are tested without
// making a table.
TEST(PointInspectionTiling, TileCountsFollowTheRowsAndTheAspect)
{
    const PointInspection::TilingRule rule;
    struct Case
    {
        double w, h;
        int64_t rows;
        uint32_t across, down;
    } cases[] = {
        {100, 100, 30'000'000, 2, 2}, // 3 made even: 2 x 2
        {100, 100, 25'000'000, 1, 2}, // 2 tiles
        {400, 100, 40'000'000, 4, 1}, // wide: tiles across
        {100, 400, 40'000'000, 1, 4}, // tall: tiles down
        {0, 100, 40'000'000, 1, 1},   // points on one vertical line
        {100, 0, 40'000'000, 1, 1},   // on one horizontal line
        {0, 0, 40'000'000, 1, 1},     // one place
        {NAN, 10, 40'000'000, 1, 1},  // no extent at all
    };
    for (const Case& c : cases)
    {
        // Both start at zero, a count no case expects, so a result that is not written makes the
        // test fail.
        uint32_t across = 0, down = 0;
        PointInspection::ComputeTileCounts(c.w, c.h, c.rows, rule, across, down);
        EXPECT_EQ(across, c.across) << c.w << " x " << c.h << " " << c.rows;
        EXPECT_EQ(down, c.down) << c.w << " x " << c.h << " " << c.rows;
    }
}

// A sample's text is that of "%.4f" for every float: halfway cases, tiny and huge magnitudes,
// negative zero and the neighbours of powers of ten.
TEST(PointInspectionText, SampleTextIsThatOfPrintfWithFourDecimals)
{
    // Small negative values matter as much as large ones: printf writes -1e-30 as "-0.0000", so
    // the sign must survive rounding to zero.
    std::vector<float> values = {0.0f,      -0.0f,       0.00005f, -0.00005f, 0.00015f, 1.23445f,
                                 -1.23455f, 722.125f,    1e-30f,   -1e-30f,   3.4e38f,  -3.4e38f,
                                 1e7f,      9999.99995f, 0.5f,     123456.78f};
    uint32_t bits = 0x3F800000u;
    for (int i = 0; i < 2000; ++i) // a walk over many exponents and mantissas
    {
        bits = bits * 1664525u + 1013904223u;
        float v;
        // Copying the bytes reads the bit pattern as a float without breaking the aliasing rules.
        // Patterns that are infinite or not a number are dropped and so not compared.
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v))
            values.push_back(v);
    }
    for (const float v : values)
    {
        // The largest float has 39 digits before the point; with sign, point, four decimals and
        // the end mark that is 46 characters, so no text is cut.
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.4f", static_cast<double>(v));
        EXPECT_EQ(SU::WideToUtf8(PointInspection::FormatSampleValue(v)), expected) << v;
    }
}

// The cases share their inputs and one old output and run one after another. Each refusal must
// leave these files as they were, or the cases after it would test something else.
TEST_F(PointInspectionTest, RefusalsComeWithTheirCodesAndLeaveTheOldOutput)
{
    const std::string dem = folder / "dem.tif";
    MakeDemOfValues(dem, 30, 30, 10, Height);
    const std::string rgb = folder / "rgb.tif";
    // The image covers the same ground as the height raster, so it is refused for its kind and not
    // because the point lies outside it.
    ptest::MakeRaster(rgb, ptest::Kind::Rgb, ptest::Grid{500000, 4000000, 10, 30, 30});
    const std::string damaged = folder / "damaged.tif";
    {
        std::ofstream f(damaged);
        f << "not a raster";
    }
    const std::vector<P> points = {{500055, 3999945, "a"}};
    const std::string table = folder / "pts.tab";
    ASSERT_TRUE(
        kxtest::MakeTable(folder / "pts.geojson", PointsGeoJson(points, false), table, "-a_srs EPSG:32633"));
    const std::string regions = folder / "regions.tab";
    ASSERT_TRUE(kxtest::MakeTable(
        folder / "r.geojson",
        R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"a":1},"geometry":{"type":"Polygon","coordinates":[[[500000,3999800],[500100,3999800],[500100,3999900],[500000,3999800]]]}}]})",
        regions, "-a_srs EPSG:32633"));
    const std::string empty = folder / "empty.tab";
    // The single row has n = 0, so the condition drops it and leaves a table with columns but no
    // rows.
    ASSERT_TRUE(kxtest::MakeTable(folder / "e.geojson", PointsGeoJson(points, false), empty,
                                  "-a_srs EPSG:32633 -where \"n > 100\""));
    // A table whose header names a column its data file lacks does not open.
    const std::string damagedTable = folder / "damaged.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "d.geojson", R"({"type":"FeatureCollection","features":[]})",
                                  damagedTable, "-a_srs EPSG:32633 -nlt POINT"));
    // The same table under another spelling of its name: the framework would take it for the
    // output's set.
    const std::string upper = folder / "PTS.TAB";
    // A table whose object file is cut short: OGR reads its first rows and then fails, which
    // must not pass for a table of fewer rows.
    std::vector<P> many;
    // The 3000 points sit at cell centres of columns 0 to 29 and rows 0 to 29, all inside the
    // raster. The cut file is then the only reason for the refusal.
    for (int k = 0; k < 3000; ++k)
        many.push_back({500005.0 + (k % 30) * 10, 3999995.0 - (k / 100) * 10, "p"});
    const std::string cut = folder / "cut.tab";
    ASSERT_TRUE(
        kxtest::MakeTable(folder / "cut.geojson", PointsGeoJson(many, false), cut, "-a_srs EPSG:32633"));
    // Only the object file is halved. The header and the attribute data still describe all 3000
    // rows, so the loss shows up while reading and not on opening.
    std::filesystem::resize_file(folder / "cut.map", std::filesystem::file_size(folder / "cut.map") / 2);

    const std::string old = folder / "old.tab";
    ASSERT_EQ(Run(table, {dem}, old), 0u);
    // The full listing, rows included, is kept as text and compared after each case, for the old
    // output and for the input table alike.
    const std::string before = kxtest::RunCommand("ogrinfo -al '" + old + "' 2>/dev/null");
    const std::string tableBefore = kxtest::RunCommand("ogrinfo -al '" + table + "' 2>/dev/null");

    // A raster that exists but does not open shares code 30039 with the image that gives no
    // column, while a raster that is missing gets 20117, the same as a missing table.
    struct Case
    {
        const char* what;
        std::string table;
        std::vector<std::string> rasters;
        std::string output;
        unsigned code;
    } cases[] = {
        {"the output is the input table", table, {dem}, table, 20128},
        {"the output is the input table under another case", table, {dem}, upper, 20128},
        {"the output is a raster", table, {dem}, dem, 20128},
        {"a table of regions only", regions, {dem}, old, 40013},
        {"a table without rows", empty, {dem}, old, 40013},
        {"a table that does not open", damagedTable, {dem}, old, 20121},
        {"a table whose object file is cut short", cut, {dem}, old, 20103},
        {"no raster gives a column (image field)", table, {rgb}, old, 30039},
        {"no raster opens", table, {damaged}, old, 30039},
        {"a raster that does not exist", table, {folder / "missing.tif"}, old, 20117},
        {"a table that does not exist", folder / "missing.tab", {dem}, old, 20117},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Run(c.table, c.rasters, c.output), c.code) << c.what;
        EXPECT_EQ(kxtest::RunCommand("ogrinfo -al '" + old + "' 2>/dev/null"), before) << c.what;
        EXPECT_EQ(kxtest::RunCommand("ogrinfo -al '" + table + "' 2>/dev/null"), tableBefore) << c.what;
        EXPECT_TRUE(std::filesystem::exists(dem)) << c.what;
    }
}

TEST_F(PointInspectionTest, OneFilterServesEveryRasterAndBandListsGiveAColumnEach)
{
    const std::string dem = folder / "dem.tif";
    MakeDemOfValues(dem, 30, 30, 10, Height);
    const std::string rgb = folder / "rgb.tif";
    ptest::MakeRaster(rgb, ptest::Kind::Rgb, ptest::Grid{500000, 4000000, 10, 30, 30});
    const std::vector<P> points = {{500055, 3999945, "a"}, {500255, 3999745, "b"}};
    const std::string table = folder / "pts.tab";
    ASSERT_TRUE(
        kxtest::MakeTable(folder / "pts.geojson", PointsGeoJson(points, false), table, "-a_srs EPSG:32633"));
    const uint32_t first = 0;
    // The filter holds a pointer to the band number, so that variable has to outlive the call.
    const FieldBandFilter one{FieldBandFilterMode::SingleBand, 0, 1, &first};
    // One filter for three rasters, the image among them giving no column.
    ASSERT_EQ(Run(table, {dem, rgb, dem}, folder / "o.tab", 1, &one), 0u);
    const auto report = kxtest::ReadWithOgrInfo(folder / "o.tab");
    ASSERT_EQ(report.features.size(), 2u);
    const auto& order = report.features[0].fieldOrder;
    // The four columns are the copied "name" and "n" and then one for each height raster.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[2], "dem");
    // The suffix is the raster's place in the list and not a count of equal names: the image in
    // second place gives no column but still uses up the number 2.
    EXPECT_EQ(order[3], "dem_3");
    EXPECT_EQ(report.features[1].fields.at("dem").value, report.features[1].fields.at("dem_3").value);
}

TEST_F(PointInspectionTest, PointsInAnotherSystemAreTakenIntoTheRasters)
{
    const int columns = 150, rows = 120;
    const std::string dem = folder / "dem.tif";
    MakeDemOfValues(dem, columns, rows, 10, Height);
    std::vector<P> points = TestPoints(columns, rows, 10);
    // Drops the border points, for which a tiny shift from the change of system could decide
    // between the edge cell and outside.
    points.resize(40); // inside points only
    const std::string table = folder / "pts.tab";
    ASSERT_TRUE(kxtest::MakeTable(folder / "pts.geojson", PointsGeoJson(points, false), folder / "utm.tab",
                                  "-a_srs EPSG:32633"));
    // ogr2ogr takes the destination first: the UTM table is the source, and the table in longitude
    // and latitude is what the run reads.
    kxtest::RunCommand("ogr2ogr -t_srs EPSG:4326 '" + table + "' '" + (folder / "utm.tab") + "' 2>&1");
    ASSERT_EQ(Run(table, {dem}, folder / "o.tab"), 0u);
    const auto report = kxtest::ReadWithOgrInfo(folder / "o.tab");
    // The reference asks gdallocationinfo at the longitudes and latitudes the table holds.
    std::vector<P> stored;
    for (const kxtest::OgrFeature& f : kxtest::ReadWithOgrInfo(table).features)
    {
        P p{0, 0, ""};
        // The positions are read back from the table and not computed, so rounding in its storage
        // affects both sides equally. Two parsed numbers confirm that the geometry is a point.
        ASSERT_EQ(std::sscanf(f.geometry.c_str(), "POINT (%lf %lf)", &p.x, &p.y), 2) << f.geometry;
        stored.push_back(p);
    }
    ASSERT_EQ(stored.size(), points.size());
    const std::vector<std::string> expected = LocationInfo(dem, stored, folder.Path().string(), "-wgs84");
    ASSERT_EQ(report.features.size(), points.size());
    int compared = 0;
    for (size_t k = 0; k < points.size(); ++k)
    {
        const double reference = std::stod(expected[k]);
        const std::string& got = report.features[k].fields.at("dem").value;
        if (reference == -9999)
            EXPECT_EQ(got, "Null");
        else
        {
            EXPECT_EQ(got, Fmt(static_cast<float>(reference))) << k;
            ++compared;
        }
    }
    // At least 36 of the 40 points must have been compared by value; otherwise a result made up
    // mostly of "Null" could pass.
    EXPECT_GT(compared, 35);
    ExpectSameTableWithSeveralWorkers(table, dem, folder / "o.tab");
}

// The expected label is worked out from the height raster and not read from the classified one, so
// a wrong class and a wrong label would both show.
TEST_F(PointInspectionTest, ClassifiedFieldsGiveTheirLabels)
{
    const int columns = 150, rows = 120;
    const std::string dem = folder / "dem.tif";
    MakeDemOfValues(dem, columns, rows, 10, Height);
    // Classes made by the analysis product itself: below 260 "low", above it "Höhe" (a character
    // above 191, which makes the result an extended UTF-8 table).
    const std::string classes = folder / "classes.tif";
    const std::string tool = std::string(KX_BIN_DIR) + "/kxraster";
    int status = 0;
    // The classification runs through the command line tool with its output thrown away, so the
    // exit status is the only sign of failure.
    KXTestSupport::CommandOutput(
        tool + " classify '" + dem + "' '" + classes +
            "' GTiff --classified --range 0:260:1:FF0000:low --range 260:1000:2:00FF00:Höhe "
            "--quiet >/dev/null 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    std::vector<P> points = TestPoints(columns, rows, 10);
    points.resize(40);
    // The cut to 40 points removed the named ones, so the point on cell (0, 0) is added again to
    // cover a classified cell without value.
    points.push_back({500000 + 0.5 * 10, 4000000 - 0.5 * 10, "null"});
    const std::string table = folder / "pts.tab";
    ASSERT_TRUE(
        kxtest::MakeTable(folder / "pts.geojson", PointsGeoJson(points, false), table, "-a_srs EPSG:32633"));
    ASSERT_EQ(Run(table, {classes, dem}, folder / "o.tab"), 0u);
    const std::vector<std::string> expected = LocationInfo(dem, points, folder.Path().string());
    const auto report = kxtest::ReadWithOgrInfo(folder / "o.tab");
    ASSERT_EQ(report.features.size(), points.size());
    int low = 0, high = 0;
    for (size_t k = 0; k < points.size(); ++k)
    {
        const double reference = std::stod(expected[k]);
        const std::string& label = report.features[k].fields.at("classes").value;
        if (reference == -9999)
            EXPECT_EQ(label, "Null") << k;
        else if (reference < 260)
        {
            EXPECT_EQ(label, "low") << k;
            ++low;
        }
        else
        {
            EXPECT_EQ(label, "Höhe") << k;
            ++high;
        }
        // The plain raster in the same run keeps its numbers beside the labels, so text and
        // numeric columns are shown not to disturb each other.
        EXPECT_EQ(report.features[k].fields.at("dem").value,
                  reference == -9999 ? std::string("Null") : Fmt(static_cast<float>(reference)));
    }
    // Both classes must occur, or one of the two labels would go untested.
    EXPECT_GT(low, 0);
    EXPECT_GT(high, 0);
}

TEST_F(PointInspectionTest, CommandLineRunsByEitherName)
{
    const std::string dem = folder / "dem.tif";
    MakeDemOfValues(dem, 30, 30, 10, Height);
    const std::vector<P> points = {{500055, 3999945, "a"}};
    const std::string table = folder / "pts.tab";
    ASSERT_TRUE(
        kxtest::MakeTable(folder / "pts.geojson", PointsGeoJson(points, false), table, "-a_srs EPSG:32633"));
    const std::string tool = std::string(KX_BIN_DIR) + "/kxraster";
    int status = 0;
    KXTestSupport::CommandOutput(tool + " pointinspection '" + table + "' '" + (folder / "a.tab") + "' '" +
                                     dem + "' >/dev/null 2>&1",
                                 &status);
    EXPECT_EQ(status, 0);
    KXTestSupport::CommandOutput(tool + " PointInspection '" + table + "' '" + (folder / "b.tab") + "' '" +
                                     dem + "' >/dev/null 2>&1",
                                 &status);
    EXPECT_EQ(status, 0);
    // The point lies in cell (5, 5), which has a height, so the expected text comes straight from
    // the function that filled the raster. The cast repeats the rounding to Float32 on storing.
    EXPECT_EQ(kxtest::ReadWithOgrInfo(folder / "a.tab").features.at(0).fields.at("dem").value,
              Fmt(static_cast<float>(Height(5, 5))));
    const std::string help = KXTestSupport::CommandOutput(tool + " PointInspection --help 2>&1");
    EXPECT_NE(help.find("--all-bands"), std::string::npos) << help;
}

} // namespace

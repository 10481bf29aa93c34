// Clip to polygons end to end: the mask equals gdal_rasterize's on the output grid, the cells
// kept are the input's bits, regions with holes and regions stored in another coordinate system.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "processing/KXRasterProcessing.h"
#include "processing/ProcessingTestSupport.h"
#include "tests/support/CommandText.h"
#include "tests/support/Float32Raster.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;
using KXTestSupport::Num;

namespace
{
// 300 x 200 Float32 cells of 100 m in UTM zone 33 (EPSG:32633), west 450000, north 5550000; a few
// cells without value.
void MakeInput(const std::string& path, bool withSystem = true)
{
    KXTestSupport::CFloat32Grid g;
    g.columns = 300;
    g.rows = 200;
    // At 100 m the 300 x 200 cells reach from 450000 to 480000 east and from 5530000 to 5550000
    // north. The UTM regions below must stay within that extent, and the mask test divides by this
    // same 100.
    g.cellX = g.cellY = 100;
    g.west = 450000;
    g.north = 5550000;
    // Null leaves the raster without a coordinate system, which the result code cases need.
    g.srs = withSystem ? "EPSG:32633" : nullptr;
    // The modulo spreads the cells without value over the grid, for example column 2, row 13 (14 +
    // 39 = 53). Rounding to float first means the values are already exact in Float32.
    KXTestSupport::MakeFloat32Raster(
        path, g,
        [](int c, int r)
        { return (c * 7 + r * 3) % 53 == 0 ? -9999.0 : double(float(std::sin(c * 0.031) * r + c * 0.1)); });
}

// A TAB table from GeoJSON features in the given system.
void MakeTable(const TempDir& dir, const std::string& name, const std::string& srs,
               const std::string& features)
{
    const std::string json = dir / (name + ".geojson");
    // The unnamed stream closes at the end of this statement, so the text is on disk before
    // ogr2ogr opens it.
    std::ofstream(json) << "{\"type\":\"FeatureCollection\",\"features\":[" << features << "]}";
    // -a_srs only labels the coordinates with the system and moves none of them, so the features
    // must already be in srs. A failed assertion here returns from this helper alone.
    ASSERT_EQ(RunCommand("ogr2ogr -a_srs " + srs + " " + dir / (name + ".tab") + " " + json), 0);
}

// The first ring is the outer boundary and further rings are holes. The result is a bare feature;
// callers join several with commas inside the collection's array.
std::string Polygon(const std::vector<std::vector<std::pair<double, double>>>& rings)
{
    std::string s =
        "{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[";
    for (size_t r = 0; r < rings.size(); ++r)
    {
        s += r ? ",[" : "[";
        // Runs one step past the last vertex, and the modulo brings back the first, because
        // GeoJSON rings must be closed: four vertices are written as 0, 1, 2, 3, 0. A ring needs
        // at least one vertex, or the modulo divides by zero.
        for (size_t i = 0; i <= rings[r].size(); ++i)
        {
            const auto& p = rings[r][i % rings[r].size()];
            s += (i ? "," : "") + std::string("[") + Num(p.first) + "," + Num(p.second) + "]";
        }
        s += "]";
    }
    return s + "]}}";
}

// A holed region and a triangle, in UTM zone 33 coordinates (vertices off the cell centres).
std::string UtmRegions()
{
    // The triangle starts at x 474500.3, east of the holed region's last vertex at 473411.1, so
    // the two never overlap. Together they span about 238 x 150 cells, less than the raster in
    // both directions.
    return Polygon(
               {{{455013.7, 5532017.3}, {471987.2, 5531033.9}, {473411.1, 5546033.1}, {456222.4, 5544871.6}},
                {{460111.3, 5536123.7},
                 {466789.9, 5535987.1},
                 {465432.2, 5541234.5},
                 {461003.3, 5540777.7}}}) +
           "," + Polygon({{{474500.3, 5533200.7}, {478800.9, 5534100.2}, {476100.4, 5538900.6}}});
}

// A holed region in geographic coordinates inside the raster.
std::string GeographicRegions()
{
    // Longitude comes first, then latitude, as GeoJSON orders them.
    return Polygon({{{14.385, 49.925}, {14.58, 49.93}, {14.57, 50.06}, {14.39, 50.05}},
                    {{14.45, 49.97}, {14.52, 49.975}, {14.50, 50.02}, {14.46, 50.01}}});
}

} // namespace

struct ClipCase
{
    const char* name;
    // Selects the regions, the system of their table and how many mask cells may differ.
    bool geographicTable;
    // False adds --keep-outside and reverses which side of the regions must hold values.
    bool keepInside;
};

class ClipToPolygonAgainstRasterize : public ::testing::TestWithParam<ClipCase>
{
};

TEST_P(ClipToPolygonAgainstRasterize, MaskEqualsGdalRasterizeAndKeptCellsAreTheInputs)
{
    const ClipCase& c = GetParam();
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif", mask = dir / "mask.tif";
    MakeInput(in);
    const std::string table = c.geographicTable ? "geo" : "utm";
    MakeTable(dir, table, c.geographicTable ? "EPSG:4326" : "EPSG:32633",
              c.geographicTable ? GeographicRegions() : UtmRegions());
    ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " cliptopolygons " + in + " " + out + " GTiff " +
                         dir / (table + ".tab") + (c.keepInside ? "" : " --keep-outside") + " --quiet"),
              0);
    RasterData ours, input;
    ASSERT_TRUE(ReadRaster(out, ours));
    ASSERT_TRUE(ReadRaster(in, input));
    // The regions as gdal_rasterize sees them, in the raster's system, burnt on our output grid.
    std::string source = dir / (table + ".tab");
    if (c.geographicTable)
    {
        // The mask's grid is given in metres, so regions in degrees are converted first; otherwise
        // they would miss it.
        source = dir / "utm_copy.geojson";
        ASSERT_EQ(RunCommand("ogr2ogr -f GeoJSON -t_srs EPSG:32633 " + source + " " + dir / (table + ".tab")),
                  0);
    }
    // -te takes west, south, east, north. The row step gt[5] is negative, so the south edge of a
    // full grid is 5550000 + 200 * -100 = 5530000. With -ts added, mask and output share one
    // index.
    ASSERT_EQ(RunCommand("gdal_rasterize -burn 1 -init 0 -ot Byte -te " + Num(ours.gt[0]) + " " +
                         Num(ours.gt[3] + ours.rows * ours.gt[5]) + " " +
                         Num(ours.gt[0] + ours.columns * ours.gt[1]) + " " + Num(ours.gt[3]) + " -ts " +
                         std::to_string(ours.columns) + " " + std::to_string(ours.rows) + " " + source + " " +
                         mask),
              0);
    RasterData burnt;
    ASSERT_TRUE(ReadRaster(mask, burnt));
    if (c.keepInside)
    {
        // Keeping the inside crops the output to the regions, while keeping the outside retains
        // the whole input grid.
        EXPECT_LT(ours.columns, 300);
        EXPECT_LT(ours.rows, 200);
    }
    else
    {
        EXPECT_EQ(ours.columns, 300);
        EXPECT_EQ(ours.rows, 200);
    }
    // Our cell (x, y) is input cell (x + dx, y + dy).
    const int dx = int(std::lround((ours.gt[0] - input.gt[0]) / 100));
    // Rows count downwards, hence input north minus output north. An output starting at 455000,
    // 5546100 would give dx 50 and dy 39.
    const int dy = int(std::lround((input.gt[3] - ours.gt[3]) / 100));
    size_t wrongMask = 0, wrongValue = 0, masked = 0, kept = 0;
    for (int y = 0; y < ours.rows; ++y)
        for (int x = 0; x < ours.columns; ++x)
        {
            const size_t o = size_t(y) * ours.columns + x;
            // 300 is the input's column count. With dx 50 and dy 39, output cell (0, 0) is input
            // index 39 * 300 + 50 = 11750.
            const size_t i = size_t(y + dy) * 300 + (x + dx);
            const bool inside = burnt.values[0][o] == 1;
            // A cell without value in the input stays without one on either side of the edge.
            const bool expectValue = input.valid[0][i] && inside == c.keepInside;
            // Counts both kinds of error: a value that should have been masked and one that is
            // missing.
            if (bool(ours.valid[0][o]) != expectValue)
                ++wrongMask;
            if (expectValue)
            {
                ++kept;
                const float a = float(ours.values[0][o]), b = float(input.values[0][i]);
                // Comparing bytes also tells 0.0 from -0.0, which == would accept.
                if (std::memcmp(&a, &b, sizeof a) != 0)
                    ++wrongValue;
            }
            else if (input.valid[0][i])
                ++masked;
        }
    // Both sides must be well filled, or the zero error counts would prove little.
    EXPECT_GT(masked, 100u);
    EXPECT_GT(kept, 100u);
    EXPECT_EQ(wrongValue, 0u) << "kept cells are the input's bits";
    // Same system: the very mask; another system: up to cells whose centre lies within the
    // transform's rounding of an edge.
    if (c.geographicTable)
        EXPECT_LE(wrongMask, 3u);
    else
        EXPECT_EQ(wrongMask, 0u);
}

// Both tables run with both sides kept. The names become test name suffixes, so they must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Cases, ClipToPolygonAgainstRasterize,
                         ::testing::Values(ClipCase{"HoledKeepInside", false, true},
                                           ClipCase{"HoledKeepOutside", false, false},
                                           ClipCase{"GeographicTableKeepInside", true, true},
                                           ClipCase{"GeographicTableKeepOutside", true, false}),
                         [](const ::testing::TestParamInfo<ClipCase>& info)
                         { return std::string(info.param.name); });

// Result codes: a table of cases, each with what is left at the output path.
TEST(ClipToPolygon, ResultCodesOfBadInput)
{
    TempDir dir;
    const std::string in = dir / "in.tif", bare = dir / "bare.tif", out = dir / "out.tif";
    MakeInput(in);
    MakeInput(bare, false);
    // Lies more than 4000 km south of the raster, so it cannot touch a cell.
    MakeTable(dir, "far", "EPSG:32633", Polygon({{{100000, 1000000}, {110000, 1000000}, {105000, 1010000}}}));
    MakeTable(dir, "utm", "EPSG:32633", UtmRegions());
    {
        const std::string json = dir / "points.geojson";
        std::ofstream(json)
            << "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{},"
               "\"geometry\":{\"type\":\"Point\",\"coordinates\":[460000,5540000]}}]}";
        ASSERT_EQ(RunCommand("ogr2ogr -a_srs EPSG:32633 " + dir / "points.tab" + " " + json), 0);
    }
    struct Case
    {
        const char* name;
        std::string input;
        std::string table; // "<null>" for none
        bool keepInside;
        // Zero also means that a file must exist at the output path afterwards; any other code
        // means none may.
        unsigned expected;
        bool warning; // warning 30002 posted
    };
    const Case cases[] = {
        {"no table", in, "<null>", true, 20002, false},
        {"an empty table path", in, "", true, 20001, false},
        {"a missing table", in, dir / "missing.tab", true, 20117, false},
        {"a raster without a coordinate system", bare, dir / "utm.tab", true, 20053, false},
        {"a region wholly outside the raster", in, dir / "far.tab", true, 30002, true},
        {"a table of points only", in, dir / "points.tab", true, 30002, true},
        {"keeping the outside, no region near: copied unchanged", in, dir / "far.tab", false, 0, false},
        {"the output is the input", in, dir / "utm.tab", true, 20128, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears what an earlier case left, so the existence check speaks for this case alone.
        std::filesystem::remove(out);
        std::shared_ptr<IRasterOpsFactory> factory;
        CKXRasterProcessing product;
        RasterOutputOptions options;
        // This case is picked by its name text, so renaming it in the table means changing it here
        // too.
        const std::string output = std::string(c.name) == "the output is the input" ? c.input : out;
        // Kept in a variable so that the pointer stays valid during the call. Null and empty are
        // separate inputs, with codes 20002 and 20001.
        const std::u16string table = U(c.table);
        std::shared_ptr<IRasterOps> api;
        const unsigned r =
            product.ClipToPolygon(U(c.input).c_str(), U(output).c_str(), u"GTiff",
                                  c.table == "<null>" ? nullptr : table.c_str(), c.keepInside, &options, 0);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(std::filesystem::exists(out), c.expected == 0);
        if (c.warning)
        {
            // The call above shows only the code, so the tool is run on the same input to see the
            // warning in its text. 2>&1 catches it on either stream.
            const std::string printed =
                CaptureOutput(KXTestSupport::ToolPath() + " cliptopolygons " + c.input + " " + out +
                              " GTiff " + c.table + " --quiet 2>&1");
            EXPECT_NE(printed.find("30002"), std::string::npos) << printed;
        }
    }
    // Copied unchanged: every cell and its validity as in the input.
    std::filesystem::remove(out);
    CKXRasterProcessing product;
    RasterOutputOptions options;
    // Run again because the last case of the loop removed the file.
    ASSERT_EQ(product.ClipToPolygon(U(in).c_str(), U(out).c_str(), u"GTiff", U(dir / "far.tab").c_str(),
                                    false, &options, 0),
              0u);
    RasterData a, b;
    ASSERT_TRUE(ReadRaster(out, a));
    ASSERT_TRUE(ReadRaster(in, b));
    EXPECT_EQ(a.valid, b.valid);
    // Covers the cells without value too. Plain equality works since the input marks them with
    // -9999, not NaN.
    EXPECT_EQ(a.values, b.values);
}

TEST(ClipToPolygon, ToolHelpByCommandAndByOperationName)
{
    // The tool must accept the lower-case command and the operation's own spelling alike.
    for (const char* name : {"cliptopolygons", "ClipToPolygon"})
        EXPECT_EQ(RunCommand(KXTestSupport::ToolPath() + " " + name + " --help"), 0) << name;
}

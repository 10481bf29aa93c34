// The operations that write a raster, each asked for an ENVI output (a data file and its header):
// the cells equal those of the same run written as a GeoTIFF, and a run that cannot finish (a
// full disk) keeps the old data file and header byte for byte, with a code that is not 0 and no
// temporary left beside them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ProcessingTestSupport.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;

namespace
{
std::string ToolCommand(const std::vector<std::string>& args)
{
    std::string command = KXTestSupport::ToolPath();
    for (const auto& a : args)
        command += " '" + a + "'";
    return command + " --quiet";
}

struct Fixture
{
    TempDir dir;
    std::string dem, shifted, regions;
    Fixture()
    {
        dem = dir / "dem.tif";
        shifted = dir / "shifted.tif";
        regions = dir / "regions.tab";
        MakeRaster(dem, Kind::Float32Nodata, Grid());
        Grid g;
        g.originX += 1500;
        g.topY -= 700;
        MakeRaster(shifted, Kind::Float32Nodata, g);
        // Two regions over the DEM (west 1000 .. 4000, south 7000 .. 9000), one with a hole, and an
        // integer column.
        const std::string json = dir / "regions.geojson";
        std::ofstream(json)
            << "{\"type\":\"FeatureCollection\",\"features\":["
               "{\"type\":\"Feature\",\"properties\":{\"v\":3},\"geometry\":{\"type\":\"Polygon\","
               "\"coordinates\":[[[1205,7305],[2805,7405],[2605,8805],[1405,8605],[1205,7305]],"
               "[[1805,7905],[2205,7905],[2205,8305],[1805,8305],[1805,7905]]]}},"
               "{\"type\":\"Feature\",\"properties\":{\"v\":7},\"geometry\":{\"type\":\"Polygon\","
               "\"coordinates\":[[[3105,7105],[3905,7205],[3805,7905],[3105,7105]]]}}]}";
        if (RunCommand("ogr2ogr -a_srs EPSG:32633 " + regions + " " + json) != 0)
            std::abort();
    }
};

struct Case
{
    const char* operation;
    std::function<std::vector<std::string>(const Fixture&, const std::string& out, const std::string& driver)>
        args;
};

const Case kCases[] = {
    {"merge", [](const Fixture& f, const std::string& out, const std::string& driver)
     { return std::vector<std::string>{"merge", out, driver, f.dem, f.shifted, "--method", "mean"}; }},
    {"reproject",
     [](const Fixture& f, const std::string& out, const std::string& driver)
     {
         return std::vector<std::string>{
             "reproject", f.dem,    out,      driver, "CoordSys Earth Projection 1, 104",
             "0.0002",    "0.0002", "nearest"};
     }},
    {"cliptopolygons",
     [](const Fixture& f, const std::string& out, const std::string& driver) {
         return std::vector<std::string>{"cliptopolygons", f.dem, out, driver, f.regions};
     }},
    {"classify",
     [](const Fixture& f, const std::string& out, const std::string& driver)
     {
         return std::vector<std::string>{"classify", f.dem,     out,       driver,
                                         "--range",  "0:150:1", "--range", "150:400:2"};
     }},
    {"vectortogrid",
     [](const Fixture& f, const std::string& out, const std::string& driver)
     {
         return std::vector<std::string>{"vectortogrid", f.regions,  out, driver,     "10",     "10",
                                         "attribute",    "--column", "1", "--method", "maximum"};
     }},
    {"viewshed", [](const Fixture& f, const std::string& out, const std::string& driver)
     { return std::vector<std::string>{"viewshed", f.dem, out, driver, "2505", "8005", "1200", "10"}; }},
};

void ExpectSameCellsAsTiff(const std::string& tiff, const std::string& envi)
{
    RasterData a, b;
    ASSERT_TRUE(ReadRaster(tiff, a));
    ASSERT_TRUE(ReadRaster(envi, b));
    ASSERT_EQ(a.columns, b.columns);
    ASSERT_EQ(a.rows, b.rows);
    // An ENVI header holds the grid in text of 15 significant digits.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(a.gt[i], b.gt[i], 1e-13 * std::fabs(a.gt[i])) << i;
    ASSERT_EQ(a.values.size(), b.values.size());
    size_t valid = 0, differing = 0;
    for (size_t band = 0; band < a.values.size(); ++band)
        for (size_t i = 0; i < a.values[band].size(); ++i)
        {
            valid += a.valid[band][i];
            if (a.valid[band][i] != b.valid[band][i] ||
                (a.valid[band][i] && a.values[band][i] != b.values[band][i]))
                ++differing;
        }
    EXPECT_GT(valid, 0u) << "the run wrote no cell with a value";
    EXPECT_EQ(differing, 0u);
}
} // namespace

TEST(EnviOutputs, EveryRasterOperationWritesTheSameCellsAndSurvivesAFullDisk)
{
    const Fixture f;
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.operation);
        const std::string tiff = f.dir / (std::string(c.operation) + ".tif");
        const std::string envi = f.dir / (std::string(c.operation) + ".img");
        const std::string header = f.dir / (std::string(c.operation) + ".hdr");
        ASSERT_EQ(RunCommand(ToolCommand(c.args(f, tiff, "GTiff"))), 0);
        ASSERT_EQ(RunCommand(ToolCommand(c.args(f, envi, "ENVI"))), 0);
        ASSERT_TRUE(std::filesystem::exists(header));
        ExpectSameCellsAsTiff(tiff, envi);

        // Again into the same ENVI output with room for 16 KiB a file: the run fails and the
        // caller's data file and header stay as they were.
        const std::string oldData = ReadFile(envi), oldHeader = ReadFile(header);
        EXPECT_NE(RunCommand("trap '' XFSZ; ulimit -f 16; " + ToolCommand(c.args(f, envi, "ENVI"))), 0);
        EXPECT_EQ(ReadFile(envi), oldData);
        EXPECT_EQ(ReadFile(header), oldHeader);
        for (const auto& e : std::filesystem::directory_iterator(f.dir.path))
            EXPECT_EQ(e.path().filename().string().find(".kxtmp_"), std::string::npos) << e.path();
    }
}

// kxraster on real rasters: values the parser can read reach the operation, which answers with
// its own code; coordinate systems given as EPSG:n or WKT reproject like gdalwarp does with the
// same system; unreadable values end with 20001 before anything is written.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "processing/ProcessingTestSupport.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/ToolRuns.h"

using KXTestSupport::RunToolPrinting;
using ptest::Grid;
using ptest::MakeRaster;
using ptest::RasterData;
using ptest::ReadRaster;
using ptest::RunCommand;
using ptest::TempDir;

namespace
{

// The result line's code.
std::string ResultLine(const std::string& printed)
{
    const size_t at = printed.rfind("result ");
    return at == std::string::npos ? printed : printed.substr(at, printed.find('\n', at) - at);
}

int EpsgOf(const std::string& raster)
{
    GDALAllRegister();
    GDALDatasetUniquePtr ds(GDALDataset::Open(raster.c_str(), GDAL_OF_RASTER));
    if (!ds || !ds->GetSpatialRef())
        return 0;
    OGRSpatialReference srs(*ds->GetSpatialRef());
    if (srs.AutoIdentifyEPSG() != OGRERR_NONE || !srs.GetAuthorityCode(nullptr))
        return 0;
    return std::atoi(srs.GetAuthorityCode(nullptr));
}

} // namespace

// The codes of the operations themselves: a smoothing mode or curvature mode the viewshed does
// not know, and a polygon inspection without any statistic.
TEST(KXRasterOperationCodes, ReadableValuesGetTheOperationsOwnCodes)
{
    TempDir dir;
    Grid g;
    g.columns = 60;
    g.rows = 40;
    const std::string dem = dir / "dem.tif";
    MakeRaster(dem, ptest::Kind::Float32Nodata, g);
    const std::string observer = " 1300 8800 200 2";
    std::string printed;
    EXPECT_EQ(RunToolPrinting("viewshed " + dem + " " + (dir / "a.tif") + " GTiff" + observer +
                                  " --smooth=3 --smooth-mode=3",
                              printed),
              1);
    EXPECT_EQ(ResultLine(printed), "result 30069: The smoothing mode is invalid.") << printed;
    EXPECT_EQ(
        RunToolPrinting("viewshed " + dem + " " + (dir / "b.tif") + " GTiff" + observer + " --curvature=4",
                        printed),
        1);
    EXPECT_EQ(ResultLine(printed), "result 30070: The curvature mode is invalid.") << printed;
    EXPECT_FALSE(std::filesystem::exists(dir / "a.tif"));
    EXPECT_FALSE(std::filesystem::exists(dir / "b.tif"));
    // The names still work, and so does the run with them.
    EXPECT_EQ(RunToolPrinting("viewshed " + dem + " " + (dir / "c.tif") + " GTiff" + observer +
                                  " --smooth=3 --smooth-mode=three --curvature=4/3",
                              printed),
              0)
        << printed;
    EXPECT_NE(printed.find("visible "), std::string::npos) << printed;

    const std::string geojson = dir / "regions.geojson", table = dir / "regions.tab";
    std::ofstream(geojson)
        << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"id":1},)"
           R"("geometry":{"type":"Polygon","coordinates":[[[1100,8700],[1400,8700],[1400,8900],)"
           R"([1100,8900],[1100,8700]]]}}]})";
    ASSERT_EQ(RunCommand("ogr2ogr -a_srs EPSG:32633 '" + table + "' '" + geojson + "'"), 0);
    EXPECT_EQ(
        RunToolPrinting("polygoninspection " + table + " " + (dir / "s.tab") + " " + dem + " --statistics=",
                        printed),
        1);
    EXPECT_NE(ResultLine(printed).find("result 40005"), std::string::npos) << printed;
    EXPECT_EQ(RunToolPrinting("polygoninspection " + table + " " + (dir / "s.tab") + " " + dem +
                                  " --statistics=nonsense",
                              printed),
              1);
    EXPECT_EQ(ResultLine(printed), "result 20001: An invalid argument was supplied.") << printed;
    EXPECT_NE(printed.find("kxraster polygoninspection: --statistics: 'nonsense'"), std::string::npos)
        << printed;
    EXPECT_FALSE(std::filesystem::exists(dir / "s.tab"));
}

// A destination given as EPSG:n, as WKT text or as a WKT file reprojects: the output carries the
// system and has the grid gdalwarp makes for the same system and cell size.
TEST(KXRasterOperationCodes, ReprojectTakesEpsgCodesAndWkt)
{
    TempDir dir;
    Grid g;
    g.columns = 50;
    g.rows = 40;
    const std::string dem = dir / "dem.tif";
    MakeRaster(dem, ptest::Kind::Float32Nodata, g);
    OGRSpatialReference utm32;
    ASSERT_EQ(utm32.importFromEPSG(32632), OGRERR_NONE);
    char* wkt = nullptr;
    const char* options[] = {"FORMAT=WKT1", nullptr};
    utm32.exportToWkt(&wkt, options);
    const std::string wktText = wkt;
    CPLFree(wkt);
    std::ofstream(dir / "utm32.prj") << wktText;

    const std::string reference = dir / "gdalwarp.tif";
    ASSERT_EQ(RunCommand("gdalwarp -q -t_srs EPSG:32632 -tr 10 10 '" + dem + "' '" + reference + "'"), 0);
    RasterData expected;
    ASSERT_TRUE(ReadRaster(reference, expected));
    const std::string forms[] = {"EPSG:32632", "'" + wktText + "'", "@" + (dir / "utm32.prj")};
    int i = 0;
    for (const std::string& form : forms)
    {
        const std::string out = dir / ("out" + std::to_string(i++) + ".tif");
        std::string printed;
        ASSERT_EQ(
            RunToolPrinting("reproject " + dem + " " + out + " GTiff " + form + " 10 10 nearest", printed), 0)
            << form << "\n"
            << printed;
        EXPECT_EQ(EpsgOf(out), 32632) << form;
        RasterData o;
        ASSERT_TRUE(ReadRaster(out, o));
        EXPECT_NEAR(o.columns, expected.columns, 2) << form;
        EXPECT_NEAR(o.rows, expected.rows, 2) << form;
    }
    std::string printed;
    EXPECT_EQ(RunToolPrinting("reproject " + dem + " " + (dir / "x.tif") + " GTiff EPSG:999999 10 10 nearest",
                              printed),
              1);
    EXPECT_NE(printed.find("EPSG:999999 is not a coordinate system of the catalogue"), std::string::npos)
        << printed;
    EXPECT_EQ(ResultLine(printed), "result 20001: An invalid argument was supplied.");
    EXPECT_FALSE(std::filesystem::exists(dir / "x.tif"));
}

// Inputs that never end or overflow. A FIFO without a writer, or a device, named where a file is
// read (a coordinate system file, the input raster, a table, a text grid, a kernel file) is
// refused at once with a code or a message saying so, never waited on; a cell size whose grid
// has an edge beyond the largest double is refused (20050) before any output is made.
TEST(KXRasterOperationCodes, InputsThatNeverEndOrOverflowAreRefused)
{
    TempDir dir;
    Grid g;
    g.columns = 50;
    g.rows = 40;
    // "stream" has no other file of its title: it is the whole of its table set.
    const std::string dem = dir / "dem.tif", fifo = dir / "fifo", fifoTable = dir / "fifo.tab",
                      stream = dir / "stream";
    MakeRaster(dem, ptest::Kind::Float32Nodata, g);
    std::ofstream(dir / "regions.geojson")
        << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"id":1},)"
           R"("geometry":{"type":"Polygon","coordinates":[[[1100,8700],[1400,8700],[1400,8900],)"
           R"([1100,8900],[1100,8700]]]}}]})";
    const std::string regions = dir / "regions.tab";
    ASSERT_EQ(RunCommand("ogr2ogr -a_srs EPSG:32633 '" + regions + "' '" + (dir / "regions.geojson") + "'"),
              0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(fifoTable.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(stream.c_str(), 0600), 0);
    struct Case
    {
        const char* what;
        std::string args; // the output is out.tif, out.tab or out.txt in the folder
        std::string result;
        std::string says; // a text the tool prints, when it says more than the result line
    };
    const Case cases[] = {
        {"a FIFO as the destination system",
         "reproject " + dem + " out.tif GTiff @" + fifo + " 30 30 nearest", "result 20001",
         "is not a regular file"},
        {"a device as the destination system", "reproject " + dem + " out.tif GTiff @/dev/zero 30 30 nearest",
         "result 20001", "is not a regular file"},
        {"a FIFO as the table's system",
         "vectortogrid " + regions + " out.tif GTiff 10 10 presence --coordsys=@" + fifo, "result 20001",
         "is not a regular file"},
        {"a FIFO as the input raster", "resample " + fifo + " out.tif GTiff 20 20 nearest", "result 21002",
         ""},
        {"a FIFO as the table", "pointinspection " + fifoTable + " out.tab " + dem, "result 20121", ""},
        {"a FIFO without an extension as the table", "polygoninspection " + stream + " out.tab " + dem,
         "result 20103", ""},
        {"a FIFO without an extension as the regions",
         "vectortogrid " + stream + " out.tif GTiff 10 10 presence", "result 20121", ""},
        {"a FIFO as the text grid", "importgrid " + fifo + " out.tif GTiff", "result 30049",
         "cannot be opened as a regular file"},
        {"a FIFO as the kernel file", "filter " + dem + " out.tif GTiff file " + fifo, "result 30036", ""},
        {"a grid of infinite extent",
         "reproject " + dem + " out.tif GTiff EPSG:32632 1.7e308 1.7e308 nearest", "result 20050", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        int status = -1;
        // A run that waits is ended after a minute: it fails the case instead of the whole suite.
        const std::string printed =
            KXTestSupport::CommandOutput("cd '" + dir.path.string() + "' && timeout 60 " +
                                             KXTestSupport::ToolPath() + " " + c.args + " --quiet 2>&1",
                                         &status);
        ASSERT_TRUE(WIFEXITED(status)) << printed;
        EXPECT_NE(WEXITSTATUS(status), 124) << "the run waited on its input";
        EXPECT_EQ(ResultLine(printed).substr(0, c.result.size()), c.result) << printed;
        if (!c.says.empty())
        {
            EXPECT_NE(printed.find(c.says), std::string::npos) << printed;
        }
        for (const char* out : {"out.tif", "out.tab"})
            EXPECT_FALSE(std::filesystem::exists(dir / out)) << out;
    }
}

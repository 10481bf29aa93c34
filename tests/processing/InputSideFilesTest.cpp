// No writer replaces a file of an input: every file an output would write (a table's whole set,
// a raster's side files) is compared with every file of every input (the files GDAL lists for a
// raster, such as an external mask, and the names of its side files that do not exist yet; the
// whole set of a table), names that differ only in case counting as one. A clash is refused with 20128 before
// anything is written, through the command-line host, and every file of the folder keeps its bytes.
#include <gtest/gtest.h>

#include <gdal_priv.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ProcessingTestSupport.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;

namespace
{
// The code of the tool's result line ("result N: text"), ~0 when it printed none.
unsigned ResultOfWriter(const std::vector<std::string>& args)
{
    std::string command = KXTestSupport::ToolPath();
    for (const std::string& a : args)
        command += " '" + a + "'";
    const std::string out = CaptureOutput(command);
    const size_t at = out.rfind("result ");
    return at == std::string::npos ? ~0u : unsigned(std::stoul(out.substr(at + 7)));
}
} // namespace

TEST(InputSideFiles, EveryWriterRefusesAFileOfAnInput)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    MakeRaster(in, Kind::Float32Nodata, SmallGrid()); // x 1000..1600, y 8600..9000
    {
        // An external mask, as GDAL makes one beside a raster it cannot change.
        GDALDatasetUniquePtr ds(GDALDataset::Open(in.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        ASSERT_TRUE(ds);
        ASSERT_EQ(ds->CreateMaskBand(GMF_PER_DATASET), CE_None);
        ASSERT_EQ(ds->GetRasterBand(1)->GetMaskBand()->Fill(255), CE_None); // every cell valid
    }
    ASSERT_TRUE(std::filesystem::exists(dir / "in.tif.msk"));
    ASSERT_TRUE(MakeTableOfFeatures(
        dir / "pts.tab",
        R"({"type":"Feature","properties":{"id":1},"geometry":{"type":"Point","coordinates":[1200,8700]}},)"
        R"({"type":"Feature","properties":{"id":2},"geometry":{"type":"Point","coordinates":[1500,8900]}})"));
    ASSERT_TRUE(MakeTableOfFeatures(
        dir / "regions.tab",
        R"({"type":"Feature","properties":{"id":1},"geometry":{"type":"Polygon","coordinates":)"
        R"([[[1100,8650],[1400,8650],[1400,8950],[1100,8950],[1100,8650]]]}})"));
    ASSERT_TRUE(MakeTableOfFeatures(
        dir / "lines.tab",
        R"({"type":"Feature","properties":{"id":1},"geometry":{"type":"LineString","coordinates":)"
        R"([[1050,8620],[1550,8980]]}})"));
    WriteFile(dir / "grid.asc", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 10\n1 2 3\n4 5 6\n");
    WriteFile(dir / "grid.prj", "PROJCS[\"unknown\"]\n");
    const std::map<std::string, std::string> before = FolderBytes(dir.path);
    ASSERT_TRUE(before.count("regions.dat") && before.count("pts.dat"));
    ASSERT_FALSE(before.count("in.tif.ovr") || before.count("in.tif.aux.xml"));

    const std::string pts = dir / "pts.tab", regions = dir / "regions.tab", lines = dir / "lines.tab";
    const std::string mask = dir / "in.tif.msk", maskSpelt = dir / "in.tif.MSK";
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        // The raster's mask as GDAL lists it, in its own spelling and in another.
        {"point inspection onto the mask", {"pointinspection", pts, mask, in}},
        {"point inspection onto another spelling of the mask", {"pointinspection", pts, maskSpelt, in}},
        {"polygon inspection onto the mask", {"polygoninspection", regions, mask, in}},
        {"line inspection onto the mask", {"lineinspection", lines, mask, in}},
        {"cross-section table onto the mask", {"xsectiontable", lines, in, mask}},
        {"line of sight onto the mask",
         {"lineofsight", in, "1100", "8700", "2", "1500", "8900", "0", "--output=" + mask}},
        {"text grid onto the mask", {"exportgrid", in, mask}},
        {"text grid 2.0 onto another spelling of the mask", {"exportgrid", in, maskSpelt, "--v2"}},
        {"export to TAB onto the mask", {"exporttab", in, mask}},
        {"resample onto another spelling of the mask",
         {"resample", in, maskSpelt, "GTiff", "20", "20", "nearest"}},
        // A file of a table's set in another spelling, and a file the set would have: a raster
        // there would later count as one of the table's files.
        {"vector to grid onto the regions' data file",
         {"vectortogrid", regions, dir / "regions.DAT", "GTiff", "10", "10", "presence"}},
        {"vector to grid onto the regions' index",
         {"vectortogrid", regions, dir / "regions.IND", "GTiff", "10", "10", "presence"}},
        {"polygon inspection onto the regions' map", {"polygoninspection", regions, dir / "regions.Map", in}},
        {"point inspection onto the points' data file", {"pointinspection", pts, dir / "pts.DAT", in}},
        // GDAL's side files of the raster that do not exist yet: an output there would later be
        // read as the raster's overviews or statistics.
        {"filter onto the raster's overview file", {"filter", in, dir / "in.tif.ovr", "GTiff", "mean", "3"}},
        {"point inspection onto the raster's statistics file",
         {"pointinspection", pts, dir / "in.tif.aux.xml", in}},
        {"text grid onto another spelling of the raster's overview file",
         {"exportgrid", in, dir / "in.tif.OVR"}},
        // The projection file GDAL lists for a text grid, and the grid in another spelling.
        {"import onto the grid's projection", {"importgrid", dir / "grid.asc", dir / "grid.prj", "GTiff"}},
        {"import onto another spelling of the grid",
         {"importgrid", dir / "grid.asc", dir / "GRID.ASC", "GTiff"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ResultOfWriter(c.args), 20128u);
        EXPECT_TRUE(FolderBytes(dir.path) == before) << "a file of the folder changed or came";
    }
}

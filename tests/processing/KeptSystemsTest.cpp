// Every operation that writes a raster in its input's coordinate system writes that system as the
// input had it, and every output takes the one compression default. The input is an oblique
// stereographic system whose WKT names the WGS 84 datum: rebuilt from the catalogue it came out as
// an unnamed ellipsoid with a zero shift, which GDAL no longer calls the same system.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessingTestSupport.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;

namespace
{
const char* const kSrs = "+proj=sterea +lat_0=52.15616055555555 +lon_0=5.38763888888889 +k=0.9999079 "
                         "+x_0=155000 +y_0=463000 +datum=WGS84 +units=m +no_defs";

// in.tif and in2.tif (Float32, 50 x 40 cells of 25 m, the second 500 m further east), poly.tab
// (a square inside in.tif) and pts.tab (one point), all in kSrs, in `dir`.
void MakeInputs(const std::string& dir)
{
    ASSERT_EQ(
        RunCommand("cd " + dir +
                   " && /usr/bin/python3 -c \"from osgeo import gdal,osr;import numpy as np;"
                   "s=osr.SpatialReference();s.SetFromUserInput('" +
                   std::string(kSrs) +
                   "');\n"
                   "for n,x,m in (('in.tif',150000,97),('in2.tif',150500,89)):\n"
                   "  d=gdal.GetDriverByName('GTiff').Create(n,50,40,1,gdal.GDT_Float32)\n"
                   "  d.SetGeoTransform((x,25,0,460000,0,-25));d.SetSpatialRef(s)\n"
                   "  d.GetRasterBand(1).WriteArray(np.arange(2000.0).reshape(40,50)%m+100);d=None\n"
                   "open('poly.json','w').write('{\\\"type\\\":\\\"Polygon\\\",\\\"coordinates\\\":"
                   "[[[150200,459200],[150800,459200],[150800,459800],[150200,459800],[150200,459200]]]}')\n"
                   "open('pts.json','w').write('{\\\"type\\\":\\\"Point\\\",\\\"coordinates\\\":"
                   "[150500,459500]}')\n\""),
        0);
    // ogr2ogr takes the output's format from its extension.
    for (const char* name : {"poly", "pts"})
        ASSERT_EQ(RunCommand("cd " + dir + " && ogr2ogr -a_srs '" + std::string(kSrs) + "' " + name +
                             ".tab " + name + ".json"),
                  0);
    ASSERT_EQ(RunCommand("cd " + dir + " && " + KXTestSupport::ToolPath() +
                         " classify in.tif classes.tif GTiff --classified --range 100:150:1:ff0000:a "
                         "--range 150:200:2:00ff00:b --quiet"),
              0);
}
} // namespace

TEST(KeptSystems, EveryOperationWritesTheInputsSystemAndTheOneCompressionDefault)
{
    TempDir dir;
    const std::string folder = dir.path.string();
    MakeInputs(folder);
    const struct
    {
        const char* family;
        const char* command; // run in the folder; writes OUT
    } cases[] = {
        {"clip", "clip in.tif OUT GTiff 150100 459200 150800 459800"},
        {"resample", "resample in.tif OUT GTiff 50 50 nearest"},
        {"calculator", "calc OUT GTiff 'a*2' a=in.tif"},
        {"combine", "combine OUT GTiff in.tif in.tif#1"},
        {"merge", "merge OUT GTiff in.tif in2.tif"},
        {"clip to raster", "cliptoraster in.tif in2.tif OUT GTiff"},
        {"clip to polygons", "cliptopolygons in.tif OUT GTiff poly.tab"},
        {"kernel filter", "filter in.tif OUT GTiff mean 3x3"},
        {"statistic filter", "filter in.tif OUT GTiff min 3x3"},
        {"region filter", "regionfilter in.tif OUT GTiff 3"},
        {"viewshed", "viewshed in.tif OUT GTiff 150500 459500 400 10 --classified"},
        {"viewshed from a table", "viewshedtable in.tif OUT GTiff pts.tab 400 10"},
        {"surface analysis", "surface in.tif OUT GTiff slope"},
        {"volume", "volume in.tif --plane=120 --side=above --output=OUT"},
        {"classify", "classify in.tif OUT GTiff --range 100:150:1 --range 150:200:2"},
        {"reclassify", "reclassify classes.tif OUT GTiff --entry 1=10:ff0000:Low --entry 2=20"},
    };
    std::vector<std::string> outputs;
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].family);
        const std::string out = "out" + std::to_string(i) + ".tif";
        std::string command = cases[i].command;
        command.replace(command.find("OUT"), 3, out);
        ASSERT_EQ(
            RunCommand("cd " + folder + " && " + KXTestSupport::ToolPath() + " " + command + " --quiet"), 0);
        outputs.push_back(out);
    }
    // Per output: GDAL's IsSame against the input's system, and the compression of its tiles.
    std::string list;
    for (const std::string& out : outputs)
        list += "'" + out + "',";
    std::istringstream answers(CaptureOutput(
        "cd " + folder +
        " && /usr/bin/python3 -c \"from osgeo import gdal;a=gdal.Open('in.tif').GetSpatialRef()\n"
        "for n in (" +
        list +
        "):\n"
        "  d=gdal.Open(n);print(a.IsSame(d.GetSpatialRef()),"
        "d.GetMetadata('IMAGE_STRUCTURE').get('COMPRESSION'))\""));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.family);
        int same = -1;
        std::string compression;
        answers >> same >> compression;
        EXPECT_EQ(same, 1) << "the output's system is not the input's";
        EXPECT_EQ(compression, "DEFLATE");
    }
}

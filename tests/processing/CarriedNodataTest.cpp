// The nodata value an output declares is one that no valid cell of it holds, read by GDAL: runs of
// kxraster on small inputs (carried_nodata_reference.py makes them and computes what each output
// should hold). Results that round or are held onto the input's nodata value (filters, cubic
// resampling, sums) move one step off it, as gdalwarp writes them; outputs whose values are not
// the input's (slopes, standard deviations, visibility, merges of inputs with other nodata values)
// take another value when a result holds the input's; a nodata value the input's type cannot hold
// marks no cell, in the input or in what is made of it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "ProcessingTestSupport.h"
#include "tests/support/CommandText.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;

// A namespace of its own: the test programs compile their sources in batches.
namespace carried_nodata
{

const std::string kReference =
    "/usr/bin/python3 " + std::string(KX_SOURCE_DIR) + "/tests/processing/carried_nodata_reference.py";

struct NodataCase
{
    const char* name;      // the reference's case
    std::string args;      // "{}" stands for the output, inputs are named in the folder
    const char* nodata;    // the nodata value the output declares ("none", "any": not checked)
    const char* countWord; // a word of the reference's line that counts the cells at stake
    int atLeast;           // ... at least this many
};

using KXTestSupport::Words;

class CarriedNodata : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = new TempDir();
        ASSERT_EQ(RunCommand(kReference + " inputs " + folder->path.string()), 0);
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    // Runs each case in the folder and checks what GDAL reads of its output.
    static void Expect(const std::vector<NodataCase>& cases)
    {
        for (const NodataCase& c : cases)
        {
            SCOPED_TRACE(c.name);
            const std::string out = *folder / (std::string(c.name) + ".tif");
            std::string args = c.args;
            args.replace(args.find("{}"), 2, out);
            ASSERT_EQ(RunCommand("cd " + folder->path.string() + " && " + KXTestSupport::ToolPath() + " " +
                                 args + " --quiet"),
                      0)
                << args;
            const std::string line =
                CaptureOutput(kReference + " check " + c.name + " " + out + " " + folder->path.string());
            const auto w = Words(line);
            ASSERT_TRUE(w.count("wrong")) << line;
            EXPECT_EQ(w.at("valid_read_empty"), "0") << line;
            EXPECT_EQ(w.at("empty_read_valid"), "0") << line;
            EXPECT_EQ(w.at("wrong"), "0") << line;
            if (std::string(c.nodata) != "any")
            {
                EXPECT_EQ(w.at("nodata"), c.nodata) << line;
            }
            EXPECT_GE(std::stoi(w.at(c.countWord)), c.atLeast) << line;
        }
    }

    static TempDir* folder;
};
TempDir* CarriedNodata::folder = nullptr;

// A filter, a cubic resampling or a sum in the input's own type whose result rounds or is held
// onto the nodata value: the cell keeps a value one step off it (Byte 0 -> 1, UInt16 65535 ->
// 65534, Int16 -32768 -> -32767, Float32 -9999 -> -9998.999), and the output keeps the input's
// nodata value.
TEST_F(CarriedNodata, ResultsOnTheNodataValueMoveOffIt)
{
    const std::string sharpen = " kernel 3x3 -1 -1 -1 -1 9 -1 -1 -1 -1";
    Expect({
        {"filter_sharpen_byte", "filter bfull.tif {} GTiff" + sharpen, "0.0", "moved", 100},
        {"filter_sharpen_uint16", "filter ufull.tif {} GTiff" + sharpen, "65535.0", "moved", 100},
        // Reals take the next value upwards: -9998.999 for a Float32 mean of -10000 and -9998.
        {"filter_across_float", "filter fcols.tif {} GTiff kernel 3x3 0 0 0 1 0 1 0 0 0", "-9999.0", "moved",
         1000},
        // gdalwarp is the reference: it writes 1 where its cubic result is 0 or below.
        {"resample_cubic_byte", "resample noisy.tif {} GTiff 7 7 cubic", "0.0", "ones", 10},
        {"merge_sum_int16", "merge {} GTiff i1.tif i2.tif --method=sum", "-32768.0", "moved", 100},
    });
}

// Values that are not the input's: the input's nodata value is kept only where no result holds
// it. A Byte DEM's nodata 0 is a flat cell's slope, a uniform window's deviation, a hidden cell's
// visibility; a merge picks valid zeros (or -9999) of an input whose nodata value is another.
TEST_F(CarriedNodata, OutputsOfOtherValuesTakeAFreeNodataValue)
{
    Expect({
        {"slope_byte_dem", "surface dem.tif {} GTiff slope", "any", "zeros", 100},
        {"stddev_byte_dem", "filter dem.tif {} GTiff stddev 3x3", "any", "zeros", 100},
        {"viewshed_byte_dem", "viewshed dem.tif {} GTiff 500300 5199700 400 2", "any", "zeros", 100},
        {"merge_priority_byte", "merge {} GTiff b1.tif b2.tif", "any", "zeros", 100},
        {"merge_minimum_byte", "merge {} GTiff b1.tif b2.tif --method=minimum", "any", "zeros", 100},
        {"merge_priority_float", "merge {} GTiff f1.tif f2.tif", "any", "valid", 3000},
        {"merge_minimum_float", "merge {} GTiff f1.tif f2.tif --method=minimum", "any", "valid", 3000},
    });
}

// A declared nodata value the band's type cannot hold (a Byte band's -1 or 300, an Int16 band's
// 40000) marks no cell in GDAL's reading, nor in the engine's: nothing of the input is empty, and
// the outputs declare no value that their cells (255 among them) hold.
TEST_F(CarriedNodata, NodataTheTypeCannotHoldMarksNoCell)
{
    const std::string window = " GTiff 500000 5199600 500500 5200000";
    Expect({
        {"clip_nodata_minus1", "clip m1.tif {}" + window, "none", "valid", 2000},
        {"clip_nodata_300", "clip m300.tif {}" + window, "none", "valid", 2000},
        {"clip_int16_nodata_40000", "clip i40k.tif {}" + window, "none", "valid", 2000},
        {"resample_nearest_nodata_minus1", "resample m1.tif {} GTiff 10 10 nearest", "none", "valid", 3000},
        {"filter_max_nodata_300", "filter m300.tif {} GTiff max 3x3", "none", "valid", 3000},
    });
}

} // namespace carried_nodata

// An output is never written onto a file of an input table: every operation compares every file
// its output would write or replace with every file of every input, tables with their whole set
// (.tab, .dat, .map, .id, .ind in any case), and refuses a touch with 20128 before anything is
// written, whatever kind of output it writes (a raster onto "lux.map" as well as a table).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "ProcessingTestSupport.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/KXRasterProcessing.h"
#include "processing/inspect/PolygonInspection.h"
#include "processing/viewshed/KXRasterViewshed.h"

using namespace ptest;

// Seven operations, three writing rasters and four writing tables, run through one call signature
// that takes an input table path and an output path. A first pass aims each operation at four
// files of its own input table and expects the refusal code and an untouched folder. A second pass
// repeats the same calls with a fresh output name and expects 0, which shows that the refusals
// came from the output path and not from bad arguments. The passes must stay in this order,
// because the second adds files to the folder that the first compares with its snapshot.
TEST(InputTableOutputs, OutputOntoAFileOfAnInputTableIsRefusedByEveryOperation)
{
    TempDir dir;
    const std::string dem = dir / "elev.tif";
    MakeRaster(dem, Kind::Float32Nodata, Grid{}); // x 1000..4000, y 7000..9000
    // The polygon, the points and the line below all lie inside the raster's extent, so the
    // operations have cells to work on when they run for real in the second pass.
    ASSERT_TRUE(MakeTableOfFeatures(
        dir / "lux.tab",
        R"({"type":"Feature","properties":{"h":3},"geometry":{"type":"Polygon","coordinates":)"
        R"([[[1500,7500],[2500,7500],[2500,8500],[1500,8500],[1500,7500]]]}})"));
    ASSERT_TRUE(MakeTableOfFeatures(
        dir / "obs.tab",
        R"({"type":"Feature","properties":{"h":3},"geometry":{"type":"Point","coordinates":[2000,8000]}},)"
        R"({"type":"Feature","properties":{"h":5},"geometry":{"type":"Point","coordinates":[3000,7600]}})"));
    ASSERT_TRUE(MakeTableOfFeatures(
        dir / "lines.tab",
        R"({"type":"Feature","properties":{"h":1},"geometry":{"type":"LineString","coordinates":)"
        R"([[1200,7200],[3800,8800]]}})"));
    // Taken once all inputs exist and before any operation runs; every later comparison is against
    // this one state.
    const std::map<std::string, std::string> before = FolderBytes(dir.path);
    // Stops the test if the tables came without these companion files, since the refusals below
    // are meant to protect files that really exist.
    ASSERT_TRUE(before.count("lux.map") && before.count("lux.dat") && before.count("obs.map"));

    CKXRasterProcessing processing;
    CKXRasterAnalysis analysis;
    RasterOutputOptions options;
    const std::u16string elev = U(dem);
    // Holds a pointer into elev, so elev must stay alive and unchanged while the operations run.
    const char16_t* rasters[] = {elev.c_str()};
    struct Operation
    {
        const char* name;
        const char* table;  // the input table whose files are tried as the output
        const char* writes; // the extension of the operation's own output
        // Returns the operation's result code, 0 for success. All other arguments are fixed inside
        // each lambda, so the loops vary nothing but the two paths.
        std::function<unsigned(const std::u16string& table, const std::u16string& output)> run;
    };
    // The lambdas capture by reference, so the processing objects, options and raster names they
    // use are declared earlier and outlive this list.
    const std::vector<Operation> operations = {
        {"clip to polygons", "lux", ".tif",
         [&](const std::u16string& table, const std::u16string& output)
         {
             return processing.ClipToPolygon(elev.c_str(), output.c_str(), u"GTiff", table.c_str(), true,
                                             &options, 0);
         }},
        {"viewshed from a table", "obs", ".tif",
         [&](const std::u16string& table, const std::u16string& output)
         {
             ViewshedSettings settings;
             ViewshedObserverTable observers;
             observers.tablePath = table.c_str();
             observers.radius = {true, 500, -1};
             observers.observerHeight = {true, 3, -1};
             double visible = 0;
             // The visible figure is required by the call but not checked; only the result code
             // counts here.
             return processing.ViewshedFromTable(elev.c_str(), output.c_str(), u"GTiff", &settings,
                                                 &observers, &visible, &options, 0);
         }},
        {"vector to grid", "lux", ".tif",
         [&](const std::u16string& table, const std::u16string& output)
         {
             return processing.VectorToGrid(table.c_str(), output.c_str(), u"GTiff", false, nullptr, -1, 10,
                                            10, 1, 1, 0, 0, false, 0, &options, 0);
         }},
        {"point inspection", "obs", ".tab",
         [&](const std::u16string& table, const std::u16string& output)
         { return analysis.PointInspection(table.c_str(), 1, rasters, output.c_str(), 0, nullptr, 0); }},
        {"polygon inspection", "lux", ".tab",
         [&](const std::u16string& table, const std::u16string& output)
         {
             PolygonStatisticFlags flags;
             flags.flags[0] = true;
             return analysis.PolygonInspection(table.c_str(), 1, rasters, 0, &flags, output.c_str(), 0, 0);
         }},
        {"line inspection", "lines", ".tab",
         [&](const std::u16string& table, const std::u16string& output)
         {
             const LineStatisticFlags flags{true, true, true, true, true, true, true};
             return analysis.LineInspection(table.c_str(), 1, rasters, output.c_str(), &flags, 0, 0, 10, 0);
         }},
        {"cross-sections of a table", "lines", ".tab",
         [&](const std::u16string& table, const std::u16string& output)
         {
             const int32_t samples = 10;
             return analysis.XSectionIO(table.c_str(), elev.c_str(), 0, 0, &samples, 7, output.c_str(), false,
                                        0);
         }},
    };
    // Seven operations by four extensions give 28 runs. For "clip to polygons" the outputs tried
    // are lux.tab, lux.map, lux.dat and lux.id, each with lux.tab as the input.
    for (const Operation& op : operations)
        for (const char* extension : {".tab", ".map", ".dat", ".id"})
        {
            SCOPED_TRACE(std::string(op.name) + " onto " + op.table + extension);
            const std::u16string table = U(dir / (std::string(op.table) + ".tab"));
            // The exact code matters: a failure for some other reason would return a different
            // number and must not pass as a refusal.
            EXPECT_EQ(op.run(table, U(dir / (std::string(op.table) + extension))), 20128u);
            // Map equality catches added and removed files as well as changed bytes. Comparing
            // inside EXPECT_TRUE keeps a failure from printing the contents of every file.
            EXPECT_TRUE(FolderBytes(dir.path) == before) << "a file of the folder changed";
        }
    // Each operation still writes an output of its own beside the tables.
    for (const Operation& op : operations)
    {
        SCOPED_TRACE(op.name);
        // Operations sharing a table and an extension share this name: clip and vector to grid
        // both write own_lux.tif, and line inspection and cross-sections both write own_lines.tab.
        // The later one therefore also has to succeed over an existing output that is not one of
        // its inputs.
        const std::string own = dir / (std::string("own_") + op.table + op.writes);
        EXPECT_EQ(op.run(U(dir / (std::string(op.table) + ".tab")), U(own)), 0u);
    }
}

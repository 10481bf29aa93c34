// A point inspection killed while its table is being moved into place leaves a commit marker that
// the next reader of the folder settles. Where another program has written a table at the output
// since the kill, settling gives the killed commit up: the other program's table stays byte for
// byte and is read as it is. Where nothing changed, the killed run's table is completed.
#include <gtest/gtest.h>

#include <gdal_priv.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../processing/ProcessingTestSupport.h"
#include "processing/KXRasterAnalysis.h"
#include "tests/support/ToolRuns.h"
#include "vort/file/OutputFiles.h"

using namespace ptest;

namespace
{

int g_killAtCommitStep = 0;
bool KillAtCommitStep(int step)
{
    if (step == g_killAtCommitStep)
        ::_exit(7); // what a kill leaves: nothing runs after it
    return true;
}

// The rows of a table as OGR reads them; -1 when it cannot be read.
long RowsOf(const std::string& table)
{
    GDALAllRegister();
    GDALDatasetUniquePtr ds(GDALDataset::Open(table.c_str(), GDAL_OF_VECTOR));
    if (!ds || ds->GetLayerCount() != 1)
        return -1;
    return static_cast<long>(ds->GetLayer(0)->GetFeatureCount());
}

// The files of the folder a user sees (the hidden working names left out), with their bytes.
std::map<std::string, std::string> VisibleFiles(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : FolderNames(folder))
        if (name[0] != '.')
            files[name] = ReadFile(folder / name);
    return files;
}

std::string Points(int count)
{
    std::string features;
    for (int i = 0; i < count; ++i)
        features += (i ? "," : "") + std::string(R"({"type":"Feature","properties":{"id":)") +
                    std::to_string(i) + R"(},"geometry":{"type":"Point","coordinates":[)" +
                    std::to_string(1100 + (i % 10) * 280) + "," + std::to_string(7100 + (i / 10) * 350) +
                    "]}}";
    return features;
}

std::string Regions(int count)
{
    std::string features;
    for (int i = 0; i < count; ++i)
    {
        const std::string x0 = std::to_string(1200 + i * 500), x1 = std::to_string(1600 + i * 500);
        features += (i ? "," : "") + std::string(R"({"type":"Feature","properties":{"n":)") +
                    std::to_string(i) + R"(},"geometry":{"type":"Polygon","coordinates":[[[)" + x0 +
                    ",7200],[" + x1 + ",7200],[" + x1 + ",8800],[" + x0 + ",8800],[" + x0 + ",7200]]]}}";
    }
    return features;
}

} // namespace

TEST(KilledTableCommit, SettlingNeverReplacesATableWrittenSinceTheKill)
{
    TempDir dir;
    const std::string dem = dir / "dem.tif", points = dir / "pts.tab", regions = dir / "regions.tab",
                      prior = dir / "prior.tab";
    MakeRaster(dem, Kind::Float32Nodata, Grid{}); // x 1000..4000, y 7000..9000
    ASSERT_TRUE(MakeTableOfFeatures(points, Points(50)));
    ASSERT_TRUE(MakeTableOfFeatures(regions, Regions(5)));
    ASSERT_TRUE(MakeTableOfFeatures(prior, Points(3)));
    const std::filesystem::path outFolder = dir.path / "out";
    const std::string out = (outFolder / "out.tab").string();

    struct Case
    {
        const char* what;
        bool priorTable;  // a table stands at the output before the killed run
        bool writtenOver; // another program writes a table at the output after the kill
        // The commit steps the run is killed after: 1 once the marker stands; 3 after two moves
        // of a new table; 7 after the four roll-back links and two moves over an old one.
        std::vector<int> steps;
    };
    const Case cases[] = {
        {"a new table written where none stood", false, true, {1, 3}},
        {"a new table written over the old one", true, true, {1, 7}},
        {"nothing changed, no table before", false, false, {3}},
        {"nothing changed, a table before", true, false, {1}},
    };
    CKXRasterAnalysis analysis;
    const std::u16string raster = U(dem), pointTable = U(points), output = U(out);
    const char16_t* rasters[] = {raster.c_str()};
    for (const Case& c : cases)
        for (const int step : c.steps)
        {
            SCOPED_TRACE(std::string(c.what) + ", killed after commit step " + std::to_string(step));
            std::filesystem::remove_all(outFolder);
            std::filesystem::create_directories(outFolder);
            if (c.priorTable)
                for (const char* ext : {".tab", ".dat", ".map", ".id"})
                    std::filesystem::copy_file(dir / (std::string("prior") + ext),
                                               outFolder / (std::string("out") + ext));
            // The run, killed at the step (the host's workers start in the child).
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                ::alarm(120);
                g_killAtCommitStep = step;
                VORT::File::Testing::SetCommitStepHook(KillAtCommitStep);
                const unsigned code =
                    analysis.PointInspection(pointTable.c_str(), 1, rasters, output.c_str(), 0, nullptr, 0);
                ::_exit(code == 0 ? 2 : 3);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7)
                << "the run was not killed in its commit";
            ASSERT_TRUE(std::filesystem::exists(outFolder / ".kxcommit"));

            std::map<std::string, std::string> expected;
            if (c.writtenOver)
            {
                // Another program replaces the table: the user's visible files go, a table of 5
                // regions comes.
                for (const auto& [name, bytes] : VisibleFiles(outFolder))
                    std::filesystem::remove(outFolder / name);
                ASSERT_EQ(RunCommand("ogr2ogr '" + out + "' '" + regions + "'"), 0);
                expected = VisibleFiles(outFolder);
                ASSERT_EQ(RowsOf(out), 5);
            }
            // An operation that reads the table settles the folder first.
            const std::string stats = dir / "stats.tab";
            if (c.writtenOver)
                EXPECT_EQ(KXTestSupport::RunTool({"polygoninspection", out, stats, dem}), 0);
            else
                EXPECT_EQ(KXTestSupport::RunTool({"pointinspection", out, stats, dem}), 0);
            EXPECT_EQ(RowsOf(stats), c.writtenOver ? 5 : 50) << "the table read was not the one expected";
            for (const char* ext : {".tab", ".DAT", ".dat", ".map", ".id"})
                std::filesystem::remove(dir / (std::string("stats") + ext));
            EXPECT_FALSE(std::filesystem::exists(outFolder / ".kxcommit")) << "the commit was left unsettled";
            // Nothing of the killed run is left: no roll-back link, no working file or folder.
            for (const std::string& name : FolderNames(outFolder))
            {
                EXPECT_NE(name.rfind(".kxold_", 0), 0u) << name;
                EXPECT_NE(name.rfind(".kxtmp_", 0), 0u) << name;
            }
            if (c.writtenOver)
            {
                EXPECT_TRUE(VisibleFiles(outFolder) == expected) << "the other program's table changed";
                EXPECT_EQ(RowsOf(out), 5);
            }
            else
            {
                // The killed run's table, whole, under the names it writes.
                std::set<std::string> names;
                for (const auto& [name, bytes] : VisibleFiles(outFolder))
                    names.insert(name);
                EXPECT_EQ(names, (std::set<std::string>{"out.DAT", "out.id", "out.map", "out.tab"}));
                EXPECT_EQ(RowsOf(out), 50);
            }
        }
}

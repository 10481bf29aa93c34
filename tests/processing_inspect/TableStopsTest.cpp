// A stop is a stop: a run stopped while it writes its table ends with 20003 and leaves the table
// that stood at the output byte for byte; a run that has begun to move its table into place
// commits it and reports success, whatever stop comes then. For every analysis that writes a
// table: point, polygon and line inspection and the cross-sections of a table.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "../processing/ProcessingTestSupport.h"
#include "processing/KXRasterAnalysis.h"
#include "processing/inspect/PolygonInspection.h"
#include "processing/run/HostLibrary.h"
#include "vort/file/OutputFiles.h"
#include "vort/user/ProcessTracker.h"

using namespace ptest;

namespace
{

std::string Feature(const std::string& geometry, int id)
{
    return R"({"type":"Feature","properties":{"id":)" + std::to_string(id) + R"(},"geometry":)" + geometry +
           "}";
}

// The tracker the runs report to, and what its callback does.
std::atomic<VORT::User::CProcessTracker*> g_tracker{nullptr};
std::atomic<bool> g_stopWhenWriting{false}, g_sent{false};

// Stops the run when it announces the writing of its table (as its stage, or as a notice).
void StopWhenWriting(VORT::User::TrackerCallbackRecord* record)
{
    if ((record->type != 2 && record->type != 4) || !g_stopWhenWriting.load())
        return;
    const std::u16string text(record->text);
    if (text.rfind(u"Output written:", 0) == 0 || text.rfind(u"Writing ", 0) == 0)
    {
        g_stopWhenWriting = false;
        g_sent = true;
        g_tracker.load()->Stop();
    }
}

// Stops the run at the first step of moving its table into place.
bool StopInTheCommit(int)
{
    if (VORT::User::CProcessTracker* tracker = g_tracker.load(); tracker && !g_sent.exchange(true))
        tracker->Stop();
    return true;
}

} // namespace

TEST(TableStops, StopWhileWritingKeepsTheOldTableAndAStopInTheCommitIsNotReported)
{
    TempDir dir;
    const std::string dem = dir / "dem.tif";
    MakeRaster(dem, Kind::Float32Nodata, Grid{}); // x 1000..4000, y 7000..9000
    std::string points, regions, lines;
    for (int i = 0; i < 300; ++i)
    {
        const double x = 1100 + (i % 30) * 95, y = 7100 + (i / 30) * 180;
        points += (i ? "," : "") + Feature("{\"type\":\"Point\",\"coordinates\":[" + std::to_string(x) + "," +
                                               std::to_string(y) + "]}",
                                           i);
        regions += (i ? "," : "") +
                   Feature("{\"type\":\"Polygon\",\"coordinates\":[[[" + std::to_string(x) + "," +
                               std::to_string(y) + "],[" + std::to_string(x + 60) + "," + std::to_string(y) +
                               "],[" + std::to_string(x + 60) + "," + std::to_string(y + 60) + "],[" +
                               std::to_string(x) + "," + std::to_string(y) + "]]]}",
                           i);
        lines += (i ? "," : "") + Feature("{\"type\":\"LineString\",\"coordinates\":[[" + std::to_string(x) +
                                              "," + std::to_string(y) + "],[" + std::to_string(x + 80) + "," +
                                              std::to_string(y + 70) + "]]}",
                                          i);
    }
    const std::string pointTable = dir / "points.tab", regionTable = dir / "regions.tab",
                      lineTable = dir / "lines.tab";
    ASSERT_TRUE(MakeTableOfFeatures(pointTable, points));
    ASSERT_TRUE(MakeTableOfFeatures(regionTable, regions));
    ASSERT_TRUE(MakeTableOfFeatures(lineTable, lines));
    // The table that stands at the output before every run, its data file in lower case.
    const std::filesystem::path outFolder = dir.path / "out";
    std::filesystem::create_directories(outFolder);
    const std::string prior = dir / "prior.tab";
    ASSERT_TRUE(MakeTableOfFeatures(prior, Feature(R"({"type":"Point","coordinates":[1500,7500]})", 7)));
    const std::string output = (outFolder / "result.tab").string();
    const auto putPrior = [&]
    {
        for (const auto& e : std::filesystem::directory_iterator(outFolder))
            std::filesystem::remove_all(e.path());
        for (const char* ext : {".tab", ".dat", ".map", ".id"})
            std::filesystem::copy_file(dir / (std::string("prior") + ext),
                                       outFolder / (std::string("result") + ext));
        return FolderBytes(outFolder);
    };

    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    const int32_t trackerId = api->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
    ASSERT_NE(tracker, nullptr);
    tracker->SetCallback(&StopWhenWriting, trackerId);
    g_tracker = tracker;

    CKXRasterAnalysis analysis;
    const std::u16string raster = U(dem), out = U(output);
    const char16_t* rasters[] = {raster.c_str()};
    const std::vector<std::pair<const char*, std::function<unsigned()>>> runs = {
        {"point inspection",
         [&] {
             return analysis.PointInspection(U(pointTable).c_str(), 1, rasters, out.c_str(), 0, nullptr,
                                             trackerId);
         }},
        {"polygon inspection",
         [&]
         {
             PolygonStatisticFlags flags;
             std::fill(std::begin(flags.flags), std::end(flags.flags), true);
             return analysis.PolygonInspection(U(regionTable).c_str(), 1, rasters, 0, &flags, out.c_str(), 0,
                                               trackerId);
         }},
        {"line inspection",
         [&]
         {
             const LineStatisticFlags flags{true, true, true, true, true, true, true};
             return analysis.LineInspection(U(lineTable).c_str(), 1, rasters, out.c_str(), &flags, 0, 0, 10,
                                            trackerId);
         }},
        {"cross-sections of a table",
         [&]
         {
             const int32_t samples = 50;
             return analysis.XSectionIO(U(lineTable).c_str(), raster.c_str(), 0, 0, &samples, 7, out.c_str(),
                                        false, trackerId);
         }},
    };
    for (const auto& [name, run] : runs)
    {
        SCOPED_TRACE(name);
        // Stopped while its table is written: a stop, and the old table as it was.
        {
            const auto before = putPrior();
            tracker->Reset();
            tracker->ResetState();
            g_sent = false;
            g_stopWhenWriting = true;
            EXPECT_EQ(run(), 20003u);
            EXPECT_TRUE(g_sent.load()) << "the run never announced the writing of its table";
            g_stopWhenWriting = false;
            EXPECT_TRUE(FolderBytes(outFolder) == before) << "a stopped run changed the output";
        }
        // Stopped once its table is being moved into place: the new table, and success.
        {
            const auto before = putPrior();
            tracker->Reset();
            tracker->ResetState();
            g_sent = false;
            VORT::File::Testing::SetCommitStepHook(&StopInTheCommit);
            const unsigned code = run();
            VORT::File::Testing::SetCommitStepHook(nullptr);
            EXPECT_TRUE(g_sent.load()) << "the table was not moved into place as a set";
            EXPECT_EQ(code, 0u) << "the table was committed, yet the run reported " << code;
            const auto after = FolderBytes(outFolder);
            EXPECT_FALSE(after == before);
            EXPECT_EQ(after.count("result.dat"), 0u) << "the old data file was left beside the new one";
            for (const char* file : {"result.tab", "result.DAT", "result.map", "result.id"})
                EXPECT_EQ(after.count(file), 1u) << file;
        }
    }
    tracker->SetCallback(nullptr, 0);
    g_tracker = nullptr;
    api->ReleaseTracker(trackerId);
}

// Runs short of memory, each in a forked child whose address space is limited to what it maps and
// a margin: a run that cannot have the memory it needs says so (20300, or the host's 21013 for a
// raster buffer), in time, and leaves nothing half-written; one that can finishes. Its threads
// count: under a limit each thread needs room for its stack and its allocator arena, and a thread
// without an arena of its own made every allocation a mapping of its own, so that a point
// inspection, a TAB export or a resample that take a second or two ran for many minutes.
//
// These tests judge memory, so they skip under the sanitizers (which reserve the address space a
// limit would cut); CI runs them in a build without sanitizers (scripts/limits.sh).
#include <cpl_conv.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/utility/RasterUtility.h"
#include "processing/KXRasterProcessing.h"
#include "processing/ProcessingTestSupport.h"
#include "processing/run/HostLibrary.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/ToolRuns.h"
#include "vort/user/ProcessTracker.h"

using namespace ptest;
using KXTestSupport::ChildRun;
using KXTestSupport::RunInChild;

// Helpers of the tests below, which run only without the sanitizers.
#if !defined(KX_TEST_SANITIZED_MEMORY)
namespace
{

constexpr uint64_t kMiB = uint64_t(1) << 20;

// The memory codes: the run's own, and the host's for a raster buffer it could not have.
bool IsMemoryCode(uint32_t code)
{
    return code == 20300 || code == 21013;
}

// Removes what a run added to a folder.
void RemoveAllBut(const std::filesystem::path& folder, const std::set<std::string>& keep)
{
    for (const std::string& name : FolderNames(folder))
        if (!keep.count(name))
            std::filesystem::remove_all(folder / name);
}

// The tool's address space when a run that fails at once (its input is missing) answers: its
// libraries, GDAL's drivers and its products, to a megabyte. Found by halving the interval, so
// that the limits below leave the runs the same room on every machine.
rlim_t ToolStartFootprint(const std::string& folder)
{
    const std::vector<std::string> args = {"exporttab", folder + "/missing.tif", folder + "/other.tab"};
    // What it answers with all the room it wants: the code of a missing input.
    const long missing =
        KXTestSupport::RunToolInAddressSpace(args, RLIM_INFINITY, std::chrono::seconds(60)).result;
    EXPECT_GT(missing, 0);
    rlim_t fails = 16 * kMiB, runs = rlim_t(4096) * kMiB;
    while (runs - fails > kMiB)
    {
        const rlim_t middle = fails + (runs - fails) / 2;
        const KXTestSupport::CLimitedToolRun r =
            KXTestSupport::RunToolInAddressSpace(args, middle, std::chrono::seconds(60));
        (r.result == missing ? runs : fails) = middle;
    }
    return runs;
}

} // namespace
#endif

TEST(HugeOutputs, MemoryThatRunsOutIsReportedAsSuch)
{
#if defined(KX_TEST_SANITIZED_MEMORY)
    GTEST_SKIP() << "the sanitizer reserves the address space a limit would cut";
#else
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    Grid g;
    g.columns = 3000;
    g.rows = 2000;
    MakeRaster(in, Kind::Float32Nodata, g);
    KXTestSupport::g_limitedStage = RasterGetProgressMsg(40575);
    int failures = 0;
    // Limits close to what the run holds when its blocks begin: its workers or its first buffers
    // cannot be had. (With more room the failure moves into the coordinate-system library, which
    // does not survive an allocation that fails.)
    for (const uint64_t margin : {uint64_t(0), 8 * kMiB})
    {
        SCOPED_TRACE(margin);
        KXTestSupport::g_stageMarginBytes = margin;
        const ChildRun r = RunInChild(
            [&]() -> uint32_t
            {
                // GDAL 3.6's tile compression workers, when they cannot start under the limit,
                // leave the output's close waiting for them for ever: the run's own memory is
                // what this checks, so GDAL compresses on the run's thread.
                CPLSetConfigOption("GDAL_NUM_THREADS", "1");
                std::shared_ptr<IRasterOpsFactory> factory;
                if (!LoadRasterOpsFactory(kHostRasterLibraryName, factory))
                    return 1;
                std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
                const int32_t trackerId = api->CreateApplicationTracker();
                api->GetTracker(trackerId)->SetCallback(&KXTestSupport::LimitAddressSpaceAtTheStage,
                                                        trackerId);
                const std::u16string path = U(in);
                const char16_t* inputs[] = {path.c_str(), path.c_str(), path.c_str()};
                CKXRasterProcessing p;
                RasterCompressionOptions compression;
                return p.Merge(inputs, 3, 0, U(out).c_str(), u"GTiff", nullptr, 3, 0, 0, false, 0, 0, 0, 0, 0,
                               &compression, RasterCloseFlags(), trackerId);
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(r.finished) << "the run ended by signal " << r.signal << " after " << r.seconds << " s";
        // Some margins leave room for the whole run; a run that fails says why.
        failures += r.code != 0;
        if (r.code != 0)
        {
            EXPECT_TRUE(r.code == 20300 || r.code == 21013)
                << "memory that ran out was reported as " << r.code;
        }
    }
    EXPECT_GT(failures, 0) << "no limit made the run fail";
#endif
}

// Runs as a user runs them, under `ulimit -v` limits from a few megabytes above what the tool
// needs to start to a few hundred: a point inspection of 100,000 points (read by two
// workers), an export of 150 x 150 cells to a TAB table (its rows written by a thread of the
// table's own) and a resample on every core. Every run ends in time, with success or a memory
// code, and a run that failed leaves the folder as it was: no output, no working file.
TEST(MemoryLimits, RunsShortOfMemoryEndInTimeWithTheirCodeAndLeaveNothing)
{
#if defined(KX_TEST_SANITIZED_MEMORY)
    GTEST_SKIP() << "the sanitizer reserves the address space a limit would cut";
#else
    TempDir dir;
    const std::string dem = dir / "dem.tif", small = dir / "small.tif", table = dir / "points.tab";
    Grid g;
    g.columns = 2000;
    g.rows = 2000;
    MakeRaster(dem, Kind::Float32Nodata, g);
    Grid s;
    s.columns = 150;
    s.rows = 150;
    MakeRaster(small, Kind::Float32Nodata, s);
    {
        // Points over the raster, written as a table by ogr2ogr from their coordinates.
        const std::string csv = dir / "points.csv";
        std::ofstream text(csv);
        text << "id,x,y\n";
        for (int i = 0; i < 100000; ++i)
            text << i << ',' << g.originX + 5 + (i * 7919 % 19990) << ',' << g.topY - 5 - (i * 104729 % 19990)
                 << '\n';
        text.close();
        ASSERT_EQ(RunCommand("ogr2ogr -a_srs EPSG:32633 -oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y '" +
                             table + "' '" + csv + "'"),
                  0);
        std::filesystem::remove(csv);
    }
    const rlim_t footprint = ToolStartFootprint(dir.path.string());
    GTEST_LOG_(INFO) << "the tool starts in " << footprint / kMiB << " MiB";
    const std::set<std::string> before = FolderNames(dir.path);

    // The margins: one far too short for the run, and two that hold it with its threads kept to
    // what fits (each further thread once took 136 MiB that it could not have, and then ran for
    // minutes).
    struct Case
    {
        const char* name;
        const char* output;
        std::vector<std::string> args;
        rlim_t tooShort;
    };
    const Case cases[] = {
        {"point inspection",
         "inspected.tab",
         {"pointinspection", table, dir / "inspected.tab", dem},
         4 * kMiB},
        {"export to a TAB table", "cells.tab", {"exporttab", small, dir / "cells.tab"}, 4 * kMiB},
        // With less than about 12 MiB, GDAL's GeoTIFF writer (libgeotiff's GTIFKeySet) writes
        // through a pointer it did not check while it makes the output, and the process ends.
        {"resample",
         "resampled.tif",
         {"resample", dem, dir / "resampled.tif", "GTiff", "7", "7", "bilinear"},
         20 * kMiB},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int short_ = 0, whole = 0;
        for (const rlim_t margin : {c.tooShort, 96 * kMiB, 256 * kMiB})
        {
            SCOPED_TRACE(std::to_string(margin / kMiB) + " MiB");
            const KXTestSupport::CLimitedToolRun r =
                KXTestSupport::RunToolInAddressSpace(c.args, footprint + margin, std::chrono::seconds(60));
            ASSERT_TRUE(r.finished) << "no answer within " << r.seconds << " s";
            ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal << " after " << r.seconds << " s";
            GTEST_LOG_(INFO) << c.name << ", " << margin / kMiB << " MiB: result " << r.result << " in "
                             << r.seconds << " s";
            if (r.result == 0)
            {
                ++whole;
                EXPECT_TRUE(std::filesystem::exists(dir / c.output));
            }
            else
            {
                ++short_;
                EXPECT_TRUE(IsMemoryCode(uint32_t(r.result)))
                    << "memory that ran out was reported as " << r.result;
                EXPECT_EQ(FolderNames(dir.path), before) << "the failed run left files behind";
            }
            RemoveAllBut(dir.path, before);
        }
        EXPECT_GT(short_, 0) << "no limit was short";
        EXPECT_GT(whole, 0) << "no limit left room for the run";
    }
#endif
}

// Absurd parameters do not make a run that never ends: an output grid past what its format holds,
// or an uncompressed one many times the free space of its file system, is refused at once with a
// code of its own (21018, 21019), holding little memory and leaving nothing; a huge grid that is
// legal starts and answers a stop within a second. (Memory that runs out: tests/limits, which run
// without the sanitizers.)
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "ProcessingTestSupport.h"
#include "processing/KXRasterProcessing.h"
#include "processing/run/HostLibrary.h"
#include "tests/support/ChildRun.h"
#include "tests/support/StopLatency.h"
#include "vort/user/ProcessTracker.h"

using namespace ptest;
using KXTestSupport::ChildRun;
using KXTestSupport::RunInChild;

namespace
{

constexpr const char16_t* kUtm33 = u"CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0";

RasterOutputOptions Compressed(bool compressed)
{
    RasterOutputOptions options;
    options.compression.explicitCompression = 1;
    options.compression.compressionCodec = compressed ? 1 : 0;
    options.compression.compressionLevel = 1;
    return options;
}

} // namespace

TEST(HugeOutputs, GridsPastTheFormatOrTheDiskAreRefusedAtOnce)
{
    TempDir dir;
    const std::string in = dir / "in.tif";
    Grid g; // 3 km x 2 km of 10 m cells in UTM 33
    MakeRaster(in, Kind::Float32Nodata, g);
    const std::string table = dir / "regions.tab";
    ASSERT_TRUE(MakeTableOfFeatures(
        table, R"({"type":"Feature","properties":{"v":1},)"
               R"("geometry":{"type":"Polygon","coordinates":[[[0,0],[60000,0],[60000,60000],[0,0]]]}})"));
    const std::set<std::string> before = FolderNames(dir.path);
    const std::string out = dir / "out.tif";

    // A grid the file system cannot take uncompressed, within the format: a side whose cells
    // (4 bytes each) need eight times the free space, kept within a tile index of 256 MiB.
    struct statvfs fs;
    ASSERT_EQ(::statvfs(dir.path.c_str(), &fs), 0);
    const double freeBytes = double(fs.f_bavail) * double(fs.f_frsize);
    const double side = std::ceil(std::sqrt(8 * freeBytes / 4)); // cells
    const bool diskCase = side <= 1.4e6;                         // 2 planes of 512-cell tiles
    const double diskCell = 3000.0 / side;

    struct Case
    {
        const char* name;
        uint32_t expected;
        std::function<uint32_t()> run;
    };
    const std::vector<Case> cases = {
        {"reproject to 6e6 x 4e6 cells, uncompressed", 21018,
         [&]
         {
             CKXRasterProcessing p;
             const RasterOutputOptions o = Compressed(false);
             return p.Reproject(U(in).c_str(), U(out).c_str(), u"GTiff", nullptr, kUtm33, 0.0005, 0.0005, 0,
                                &o, 0);
         }},
        {"reproject to 6e6 x 4e6 cells, compressed", 21018,
         [&]
         {
             CKXRasterProcessing p;
             const RasterOutputOptions o = Compressed(true);
             return p.Reproject(U(in).c_str(), U(out).c_str(), u"GTiff", nullptr, kUtm33, 0.0005, 0.0005, 0,
                                &o, 0);
         }},
        {"vector to grid of a side past 2^31 cells", 21018,
         [&]
         {
             CKXRasterProcessing p;
             const RasterOutputOptions o = Compressed(true);
             return p.VectorToGrid(U(table).c_str(), U(out).c_str(), u"GTiff", false, nullptr, -1, 2e-5, 2e-5,
                                   1, 1, 0, 0, false, 0, &o, 0);
         }},
        {"vector to grid of 60 km at 0.01 m", 21018,
         [&]
         {
             CKXRasterProcessing p;
             const RasterOutputOptions o = Compressed(false);
             return p.VectorToGrid(U(table).c_str(), U(out).c_str(), u"GTiff", false, nullptr, -1, 0.01, 0.01,
                                   1, 1, 0, 0, false, 0, &o, 0);
         }},
        {"reproject to eight times the free space, uncompressed", 21019,
         [&]
         {
             CKXRasterProcessing p;
             const RasterOutputOptions o = Compressed(false);
             return p.Reproject(U(in).c_str(), U(out).c_str(), u"GTiff", nullptr, kUtm33, diskCell, diskCell,
                                0, &o, 0);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.expected == 21019 && !diskCase)
        {
            GTEST_LOG_(INFO) << "the file system is too large to fill with a grid within the format";
            continue;
        }
        const ChildRun r = RunInChild(c.run, std::chrono::seconds(20));
        ASSERT_TRUE(r.finished) << "no answer within " << r.seconds << " s";
        EXPECT_EQ(r.code, c.expected);
        EXPECT_LT(r.seconds, 10.0);
        EXPECT_LT(r.peakKiB, 400 * 1024) << "the refused run held " << r.peakKiB / 1024 << " MiB";
        EXPECT_EQ(FolderNames(dir.path), before) << "the refused run left files behind";
    }
}

TEST(HugeOutputs, LegalHugeGridStartsAndAnswersAStopWithinASecond)
{
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeRaster(in, Kind::Float32Nodata, Grid{});
    std::shared_ptr<IRasterOpsFactory> factory;
    ASSERT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
    std::shared_ptr<IRasterOps> api = factory->CreateRasterOps();
    const int32_t trackerId = api->CreateApplicationTracker();
    VORT::User::CProcessTracker* tracker = api->GetTracker(trackerId);
    ASSERT_NE(tracker, nullptr);
    // 200,000 x 130,000 cells of 1.5 cm, compressed: legal, and hours of work.
    CKXRasterProcessing p;
    const RasterOutputOptions options = Compressed(true);
    const KXTestSupport::CStoppedRun r =
        KXTestSupport::RunAndStop(tracker, std::chrono::milliseconds(1000),
                                  [&]
                                  {
                                      return p.Reproject(U(in).c_str(), U(out).c_str(), u"GTiff", nullptr,
                                                         kUtm33, 0.015, 0.015, 0, &options, trackerId);
                                  });
    EXPECT_EQ(r.code, 20003u);
    EXPECT_LT(r.secondsAfterStop, KXTestSupport::kStopSeconds);
    EXPECT_FALSE(std::filesystem::exists(out));
    for (const std::string& name : FolderNames(dir.path))
        EXPECT_EQ(name.rfind(".kxtmp_", 0), std::string::npos) << name;
    api->ReleaseTracker(trackerId);
}

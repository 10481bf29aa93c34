// Faults of the first operations that lost cells or reported a failure as success: values equal
// to a type's usual nodata value in rasters that have none, damaged input blocks, and stops that
// arrive between two tile loops.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ProcessingTestSupport.h"
#include "processing/run/HostLibrary.h"
#include "processing/KXRasterProcessing.h"
#include "vort/user/ProcessTracker.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;

namespace
{

// A raster without nodata value whose cells take every value of a small range around `extreme`,
// the value a host would be tempted to mark empty cells with.
void MakeExtremeRaster(const std::string& path, GDALDataType type, double extreme, double step)
{
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    const int columns = 90, rows = 70;
    GDALDataset* ds = drv->Create(path.c_str(), columns, rows, 1, type, nullptr);
    ASSERT_NE(ds, nullptr);
    double gt[6] = {1000, 10, 0, 9000, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    std::vector<double> v(static_cast<size_t>(columns) * rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            v[static_cast<size_t>(r) * columns + c] =
                (c + r) % 3 == 0 ? extreme : extreme + step * ((c + r) % 3);
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, columns, rows, v.data(), columns, rows,
                                             GDT_Float64, 0, 0),
              CE_None);
    GDALClose(ds);
}

struct ExtremeCase
{
    const char* label;
    GDALDataType type;
    double extreme;
    double step;
};

class SentinelValues : public ::testing::TestWithParam<ExtremeCase>
{
};

// Every cell of the source has a value, so every cell of a clip or a same-grid resample has the
// source's value: the same cells as gdal_translate's window, none of them empty.
TEST_P(SentinelValues, SurviveClipAndResample)
{
    const ExtremeCase& c = GetParam();
    TempDir dir;
    const std::string in = dir / "in.tif";
    MakeExtremeRaster(in, c.type, c.extreme, c.step);
    RasterData source;
    ASSERT_TRUE(ReadRaster(in, source));

    const std::string clip = dir / "clip.tif", ref = dir / "ref.tif", resampled = dir / "resampled.tif";
    // Columns 10..60 and rows 5..45 counted from the south.
    ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " clip " + in + " " + clip +
                         " GTiff 1100 8350 1600 8750 --quiet"),
              0);
    ASSERT_EQ(RunCommand("gdal_translate -srcwin 10 25 50 40 " + in + " " + ref), 0);
    ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " resample " + in + " " + resampled +
                         " GTiff 10 10 nearest --quiet"),
              0);

    RasterData ours, theirs, same;
    ASSERT_TRUE(ReadRaster(clip, ours));
    ASSERT_TRUE(ReadRaster(ref, theirs));
    ASSERT_TRUE(ReadRaster(resampled, same));
    const auto expectAllCells = [&](const RasterData& got, const RasterData& expected, const char* what)
    {
        ASSERT_EQ(got.values.size(), 1u) << what;
        ASSERT_EQ(got.values[0].size(), expected.values[0].size()) << what;
        size_t empty = 0, wrong = 0;
        for (size_t i = 0; i < got.values[0].size(); ++i)
        {
            empty += got.valid[0][i] ? 0 : 1;
            wrong += got.values[0][i] == expected.values[0][i] ? 0 : 1;
        }
        EXPECT_EQ(empty, 0u) << c.label << " " << what << ": cells lost";
        EXPECT_EQ(wrong, 0u) << c.label << " " << what;
    };
    expectAllCells(ours, theirs, "clip");
    expectAllCells(same, source, "resample");
}

INSTANTIATE_TEST_SUITE_P(ProcessingRun, SentinelValues,
                         ::testing::Values(ExtremeCase{"Byte 255", GDT_Byte, 255, -1},
                                           ExtremeCase{"Int16 -32768", GDT_Int16, -32768, 1},
                                           ExtremeCase{"UInt16 65535", GDT_UInt16, 65535, -1},
                                           ExtremeCase{"Float32 lowest", GDT_Float32, -3.4028234663852886e38,
                                                       1e32}),
                         [](const ::testing::TestParamInfo<ExtremeCase>& info)
                         { return "Case" + std::to_string(info.index); });

struct Product
{
    std::shared_ptr<IRasterOpsFactory> factory;
    std::shared_ptr<IRasterOps> api;
    int32_t trackerId = 0;
    VORT::User::CProcessTracker* tracker = nullptr;
    Product()
    {
        EXPECT_TRUE(LoadRasterOpsFactory(kHostRasterLibraryName, factory));
        api = factory->CreateRasterOps();
        trackerId = api->CreateApplicationTracker();
        tracker = api->GetTracker(trackerId);
    }
    ~Product() { api->ReleaseTracker(trackerId); }
};

// A tiled, compressed raster one of whose tiles holds bytes no decoder accepts.
void MakeDamagedRaster(const std::string& path)
{
    Grid g;
    MakeRaster(path, Kind::Int16, g);
    const std::string packed = path + ".deflate.tif";
    ASSERT_EQ(
        RunCommand("gdal_translate -co TILED=YES -co BLOCKXSIZE=64 -co BLOCKYSIZE=64 -co COMPRESS=DEFLATE " +
                   path + " " + packed),
        0);
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(packed.c_str(), GA_ReadOnly));
    ASSERT_NE(ds, nullptr);
    const char* offset = ds->GetRasterBand(1)->GetMetadataItem("BLOCK_OFFSET_1_1", "TIFF");
    const char* size = ds->GetRasterBand(1)->GetMetadataItem("BLOCK_SIZE_1_1", "TIFF");
    ASSERT_TRUE(offset && size);
    const long at = std::stol(offset), length = std::stol(size);
    GDALClose(ds);
    std::fstream f(packed, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    for (long i = 0; i < length; ++i)
        f.put(static_cast<char>(0xA5 ^ i));
    f.close();
    std::filesystem::rename(packed, path);
}

TEST(ProcessingRun, AFailedBlockCopyFailsTheClipAndLeavesNoOutput)
{
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeDamagedRaster(in);
    Product p;
    ASSERT_NE(p.tracker, nullptr);
    RasterOutputOptions options;
    CKXRasterProcessing product;
    // Both modes: a window over the damaged tile, and the raster around a window beside it.
    for (bool cut : {true, false})
    {
        const unsigned r = cut ? product.ClipToRectangle(U(in).c_str(), U(out).c_str(), u"GTiff", 1100, 7200,
                                                         3900, 8900, true, &options, p.trackerId)
                               : product.ClipToRectangle(U(in).c_str(), U(out).c_str(), u"GTiff", 3500, 7100,
                                                         3900, 7300, false, &options, p.trackerId);
        EXPECT_EQ(r, 20203u) << (cut ? "cut" : "around");
        EXPECT_FALSE(std::filesystem::exists(out)) << "no output is left behind";
    }
}

// Everything the tool prints, stderr and stdout in the order written.
std::string ToolOutput(const std::string& args)
{
    std::string out;
    FILE* p = popen((KXTestSupport::ToolPath() + " " + args + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(ProcessingRun, TheToolPrintsPostedWarningsAndErrorsBeforeTheResult)
{
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeDamagedRaster(in);
    const std::string text = ToolOutput("clip " + in + " " + out + " GTiff 1100 7200 3900 8900 --quiet");
    const size_t warning = text.find("kxraster: Warning 20203: ");
    const size_t error = text.find("kxraster: Error: ");
    const size_t result = text.find("result 20203: ");
    EXPECT_NE(warning, std::string::npos) << text;
    EXPECT_NE(error, std::string::npos) << text;
    ASSERT_NE(result, std::string::npos) << text;
    EXPECT_LT(warning, result) << text;
    EXPECT_LT(error, result) << text;
    // The warning about a field outside the window is printed as well.
    const std::string grid = dir / "grid.tif";
    MakeRaster(grid, Kind::Int16, Grid{});
    const std::string outside =
        ToolOutput("clip " + grid + " " + out + " GTiff 90000 90000 91000 91000 --quiet");
    EXPECT_NE(outside.find("kxraster: Warning 30002: "), std::string::npos) << outside;
}

// Stops the tracker at the first phase end whose overall progress reaches the threshold.
std::atomic<VORT::User::CProcessTracker*> g_stopTracker{nullptr};
std::atomic<double> g_stopAtProgress{2.0};

void StopAtPhaseEnd(VORT::User::TrackerCallbackRecord* record)
{
    VORT::User::CProcessTracker* tracker = g_stopTracker.load();
    if (record->type == 0 && tracker && record->overallProgress >= g_stopAtProgress.load())
    {
        g_stopAtProgress = 2.0;
        tracker->Stop();
    }
}

TEST(ProcessingRun, StopAtThePhaseEndAfterTheTilesEndsWithCancelled)
{
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    MakeRaster(in, Kind::Float32Nodata, Grid{});
    Product p;
    ASSERT_NE(p.tracker, nullptr);
    // Throttled progress (inside the tile loops) never reaches the callback: only phase ends do.
    p.tracker->SetCallbackInterval(1000000000);
    p.tracker->SetCallback(&StopAtPhaseEnd, p.trackerId);
    g_stopTracker = p.tracker;
    for (int op = 0; op < 2; ++op)
    {
        p.tracker->Reset();
        p.tracker->ResetState();
        // Both operations give their tile loop the phase that ends at 70% of the run.
        g_stopAtProgress = 0.6999;
        CKXRasterProcessing product;
        RasterOutputOptions options;
        const unsigned r = op == 0 ? product.ClipToRectangle(U(in).c_str(), U(out).c_str(), u"GTiff", 1100,
                                                             7200, 3900, 8900, true, &options, p.trackerId)
                                   : product.Resample(U(in).c_str(), U(out).c_str(), u"GTiff", 20, 20, 0,
                                                      false, &options, p.trackerId);
        EXPECT_EQ(g_stopAtProgress.load(), 2.0) << "the stop was sent";
        EXPECT_EQ(r, RESULT_CANCELLED) << (op == 0 ? "clip" : "resample");
        EXPECT_FALSE(std::filesystem::exists(out)) << "no output is left behind";
    }
    g_stopTracker = nullptr;
    p.tracker->SetCallback(nullptr, 0);
}

} // namespace

// A merge of many inputs holds what a merge of a few does: its inputs are read one at a time
// through resamplers the workers share, and the decoded tiles of all of them stay within one
// bound, so one raster listed 200 times peaks within a small step of the same raster listed 20
// times, and every cell counts all 200.
#include <gtest/gtest.h>

#include <gdal_priv.h>

#include <vector>

#include "processing/ProcessingTestSupport.h"
#include "processing/KXRasterProcessing.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Sanitizers.h"

using namespace ptest;

TEST(MergeManyInputs, PeakMemoryDoesNotGrowWithTheNumberOfInputs)
{
#if defined(KX_TEST_SANITIZED_MEMORY)
    GTEST_SKIP() << "the sanitizer's own memory hides the merge's";
#else
    TempDir dir;
    const std::string in = dir / "in.tif", out = dir / "out.tif";
    Grid g;
    g.columns = 1500;
    g.rows = 1500;
    MakeRaster(in, Kind::Float32Nodata, g);
    const std::u16string path = U(in);
    auto merge = [&](uint32_t count)
    {
        return KXTestSupport::RunInChild(
            [&]() -> uint32_t
            {
                std::vector<const char16_t*> inputs(count, path.c_str());
                CKXRasterProcessing p;
                RasterCompressionOptions compression;
                // Count: every cell with a value counts each input.
                return p.Merge(inputs.data(), count, 0, U(out).c_str(), u"GTiff", nullptr, 7, 0, 0, false, 0,
                               0, 0, 0, 0, &compression, RasterCloseFlags(), 0);
            },
            std::chrono::seconds(300));
    };
    const KXTestSupport::ChildRun few = merge(20);
    ASSERT_TRUE(few.finished);
    ASSERT_EQ(few.code, 0u);
    const KXTestSupport::ChildRun many = merge(200);
    ASSERT_TRUE(many.finished);
    ASSERT_EQ(many.code, 0u);
    // An open input costs its handles (GDAL's datasets of the file, a resampler), not its cells.
    EXPECT_LT(many.peakKiB - few.peakKiB, 180 * 1536)
        << "20 inputs peaked at " << few.peakKiB / 1024 << " MiB, 200 at " << many.peakKiB / 1024 << " MiB";

    GDALAllRegister();
    GDALDatasetUniquePtr merged(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(merged);
    std::vector<float> cells(size_t(g.columns) * g.rows);
    ASSERT_EQ(merged->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, g.columns, g.rows, cells.data(), g.columns,
                                                 g.rows, GDT_Float32, 0, 0),
              CE_None);
    RasterData input;
    ASSERT_TRUE(ReadRaster(in, input));
    size_t counted = 0;
    for (size_t i = 0; i < cells.size(); ++i)
        if (input.valid[0][i])
        {
            ++counted;
            ASSERT_EQ(cells[i], 200.0f) << "cell " << i;
        }
    EXPECT_GT(counted, cells.size() / 2);
#endif
}

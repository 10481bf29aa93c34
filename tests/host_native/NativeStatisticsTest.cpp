// Statistics asked for when a native output is closed (modeA 2): stored in the native file, read
// back by GDAL at a reopen without a pass over the cells, equal to numpy's over the cells with
// value of the source; a close that does not ask stores none, and a later write drops them.
#include <gdal_priv.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "../host_rasterops/RasterTestSupport.h"

using namespace KXTest;

namespace
{

constexpr int kW = 150, kH = 110;

// Copies the two bands of a GeoTIFF into a new native output closed with `flags`.
void CopyIntoNative(IRasterOps& api, const std::string& in, const std::string& out, uint32_t flags)
{
    uint32_t src = kNoId, info = kNoId, dst = kNoId, reader = kNoId, writer = kNoId;
    ASSERT_EQ(api.OpenRaster(U16(in).c_str(), &src, 1, 0), 0);
    ASSERT_EQ(api.CreateRasterInfoFromRaster(src, &info, 0), 0);
    ASSERT_EQ(api.CreateRaster(&dst, U16(out).c_str(), u"KX_MRR", info, 2, 0), 0);
    api.ReleaseInfo(info);
    ASSERT_EQ(api.OpenBlockReader(src, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    ASSERT_EQ(api.OpenBlockWriter(dst, &writer, 0, false), 0);
    for (uint32_t b = 0; b < 2; ++b)
    {
        void* data = nullptr;
        uint8_t* valid = nullptr;
        ASSERT_EQ(api.ReadBlock(reader, b, 0, 0, kW, kH, &data, &valid, 52), 0);
        ASSERT_EQ(api.WriteBlock(writer, b, 0, 0, kW, kH, data, valid, 52), 0);
        api.FreeBuffer(data);
        api.FreeBuffer(valid);
    }
    api.ReleaseBlockAccessor(reader);
    api.ReleaseBlockAccessor(writer);
    EXPECT_EQ(api.CloseRaster(src, RasterCloseFlags::kInput, 0), 0);
    ASSERT_EQ(api.CloseRaster(dst, RasterCloseFlags(flags), 0), 0);
}

struct Stored
{
    bool found = false;
    double minimum = 0, maximum = 0, mean = 0, stddev = 0, validPercent = 0;
};

// What GDAL reads back of each band's statistics without computing any (bForce false).
std::vector<Stored> ReadBack(const std::string& path)
{
    std::vector<Stored> out;
    GDALDataset* ds = GDALDataset::Open(("KX_MRR:0:" + path).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    EXPECT_NE(ds, nullptr);
    if (!ds)
        return out;
    for (int i = 1; i <= ds->GetRasterCount(); ++i)
    {
        GDALRasterBand* b = ds->GetRasterBand(i);
        Stored s;
        CPLPushErrorHandler(CPLQuietErrorHandler);
        s.found = b->GetStatistics(FALSE, FALSE, &s.minimum, &s.maximum, &s.mean, &s.stddev) == CE_None;
        CPLPopErrorHandler();
        const char* pct = b->GetMetadataItem("STATISTICS_VALID_PERCENT");
        s.validPercent = pct ? std::atof(pct) : -1;
        // The default domain lists them too (gdalinfo shows them).
        EXPECT_EQ(s.found, CSLFetchNameValue(b->GetMetadata(), "STATISTICS_MEAN") != nullptr);
        out.push_back(s);
    }
    GDALClose(ds);
    return out;
}

} // namespace

TEST(NativeDriver, StatisticsStoredAtCloseWhenAsked)
{
    ScratchDir dir;
    Ops api;
    const std::string in = dir.File("in.tif"), asked = dir.File("asked.mrr"), plain = dir.File("plain.mrr");
    RasterSpec spec;
    spec.width = kW;
    spec.height = kH;
    spec.bands = 2;
    spec.hasNodata = true;
    spec.nodata = -9999;
    spec.options = {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"};
    spec.value = [](int b, int x, int y)
    {
        if ((x * (b + 3) + y * 7) % 13 == 0)
            return -9999.0;
        return std::sin(x * 0.05 * (b + 1)) * 800.0 + y * 0.125 - b * 2e4;
    };
    MakeRaster(in, spec);
    CopyIntoNative(*api.api, in, asked, 0x042); // modeA 2
    CopyIntoNative(*api.api, in, plain, RasterCloseFlags::kDefault);

    const std::string script = dir.File("stats.py");
    std::ofstream(script) << R"(
import sys, numpy as np
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
for i in range(1, ds.RasterCount + 1):
    b = ds.GetRasterBand(i)
    a = b.ReadAsArray().astype(np.float64)
    v = a[a != b.GetNoDataValue()]
    print(repr(v.min()), repr(v.max()), repr(v.mean()), repr(v.std()), repr(100.0 * v.size / a.size))
)";
    std::istringstream numpy(RunCommand("/usr/bin/python3 '" + script + "' '" + in + "'"));
    const std::vector<Stored> got = ReadBack(asked);
    ASSERT_EQ(got.size(), 2u);
    for (const Stored& s : got)
    {
        Stored want;
        ASSERT_TRUE(numpy >> want.minimum >> want.maximum >> want.mean >> want.stddev >> want.validPercent);
        EXPECT_TRUE(s.found);
        const auto near = [](double a, double b)
        { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)); };
        EXPECT_TRUE(near(s.minimum, want.minimum)) << s.minimum << " " << want.minimum;
        EXPECT_TRUE(near(s.maximum, want.maximum)) << s.maximum << " " << want.maximum;
        EXPECT_TRUE(near(s.mean, want.mean)) << s.mean << " " << want.mean;
        EXPECT_TRUE(near(s.stddev, want.stddev)) << s.stddev << " " << want.stddev;
        EXPECT_TRUE(near(s.validPercent, want.validPercent)) << s.validPercent << " " << want.validPercent;
    }
    for (const Stored& s : ReadBack(plain))
    {
        EXPECT_FALSE(s.found);
        EXPECT_EQ(s.validPercent, -1);
    }
    // Inside the native file: no side file beside it.
    for (const std::string& name : dir.Names())
        EXPECT_EQ(name.find(".aux"), std::string::npos) << name;

    // Cells changed through an update no longer match: the statistics go with the change.
    GDALDataset* ds = GDALDataset::Open(("KX_MRR:0:" + asked).c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE);
    ASSERT_NE(ds, nullptr);
    float cell = 5e6f;
    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 3, 3, 1, 1, &cell, 1, 1, GDT_Float32, 0, 0, nullptr),
              CE_None);
    GDALClose(ds);
    for (const Stored& s : ReadBack(asked))
        EXPECT_FALSE(s.found);
}

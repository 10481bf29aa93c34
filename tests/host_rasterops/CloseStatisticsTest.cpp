// Statistics asked for when an output is closed (modeA 2): each band's exact statistics are
// stored in the file as GDAL's statistics items, equal to numpy's over the cells with value;
// other closes store none.
#include <cmath>
#include <fstream>

#include "host_rasterops/RasterTestSupport.h"

using namespace KXTest;

namespace
{

constexpr int kOutputWidth = 90, kOutputHeight = 60;

// An output of two Float32 bands without nodata value, some cells empty, closed with `flags`.
void WriteTwoBandOutput(IRasterOps& api, const std::string& path, const char16_t* driver, uint32_t flags)
{
    uint32_t info = kNoId, raster = kNoId, writer = kNoId;
    ASSERT_EQ(api.CreateRasterInfo(&info, 300000, 5000000, 25, 25, kOutputWidth, kOutputHeight, nullptr, 1),
              0);
    ASSERT_EQ(api.DefineField(info, 0, RasterFieldContinuous, u"heights", -1, 0, 2), 0);
    ASSERT_EQ(api.DefineBand(info, 0, 0, u"a", 51, false), 0);
    ASSERT_EQ(api.DefineBand(info, 0, 1, u"b", 51, false), 0);
    ASSERT_EQ(api.CreateRaster(&raster, U16(path).c_str(), driver, info, 2, 0), 0);
    api.ReleaseInfo(info);
    ASSERT_EQ(api.OpenBlockWriter(raster, &writer, 0, false), 0);
    std::vector<double> cells(kOutputWidth * kOutputHeight);
    std::vector<uint8_t> valid(kOutputWidth * kOutputHeight);
    for (int b = 0; b < 2; ++b)
    {
        for (int i = 0; i < kOutputWidth * kOutputHeight; ++i)
        {
            cells[i] = std::sin(i * 0.01 * (b + 1)) * 1000.0 + (i % 17) * 0.125 - b * 3e4;
            valid[i] = (i * (b + 3)) % 11 != 0;
        }
        ASSERT_EQ(
            api.WriteBlock(writer, b, 0, 0, kOutputWidth, kOutputHeight, cells.data(), valid.data(), 52), 0);
    }
    api.ReleaseBlockAccessor(writer);
    ASSERT_EQ(api.CloseRaster(raster, RasterCloseFlags(flags), 0), 0);
}

// numpy's statistics of the cells GDAL reads as valid, against the stored items; "none" when
// no band stores any.
std::string CompareWithNumpy(const ScratchDir& dir, const std::string& path)
{
    const std::string script = dir.File("stats.py");
    std::ofstream(script) << R"(
import sys, numpy as np
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
stored = 0
for i in range(1, ds.RasterCount + 1):
    b = ds.GetRasterBand(i)
    items = b.GetMetadata()
    keys = [k for k in items if k.startswith('STATISTICS_')]
    if not keys:
        continue
    stored += 1
    a = b.ReadAsArray().astype(np.float64)
    m = b.GetMaskBand().ReadAsArray() > 0
    v = a[m]
    want = {'MINIMUM': v.min(), 'MAXIMUM': v.max(), 'MEAN': v.mean(), 'STDDEV': v.std(),
            'VALID_PERCENT': 100.0 * v.size / a.size}
    for k, w in want.items():
        got = float(items['STATISTICS_' + k])
        if abs(got - w) > 1e-9 * max(1.0, abs(w)):
            print('band', i, k, got, w)
            sys.exit(0)
print('none' if stored == 0 else 'ok %d' % stored)
)";
    return RunCommand("/usr/bin/python3 '" + script + "' '" + path + "'");
}

} // namespace

TEST(HostRasterOpsCloseStatistics, StoredWhenTheCloseAsksForThem)
{
    ScratchDir dir;
    Ops api;
    const std::string asked = dir.File("asked.tif"), plain = dir.File("plain.tif"),
                      grid = dir.File("asked.img");
    WriteTwoBandOutput(*api.api, asked, u"GTiff", 0x042); // modeA 2
    WriteTwoBandOutput(*api.api, plain, u"GTiff", RasterCloseFlags::kDefault);
    EXPECT_EQ(CompareWithNumpy(dir, asked), "ok 2\n");
    EXPECT_EQ(CompareWithNumpy(dir, plain), "none\n");
    // Inside the GeoTIFF: no side file.
    EXPECT_FALSE(std::filesystem::exists(asked + ".aux.xml"));
    // A copy driver carries them into its format (or its own side file).
    if (GetGDALDriverManager()->GetDriverByName("HFA"))
    {
        WriteTwoBandOutput(*api.api, grid, u"HFA", 0x042);
        EXPECT_EQ(CompareWithNumpy(dir, grid), "ok 2\n");
    }
}

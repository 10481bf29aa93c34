// Class-table column bands: a classified GeoTIFF with an attribute table written by GDAL, each
// numeric column read through its band (blocks and cells) against numpy's lookup by index.
#include <climits>
#include <cmath>
#include <fstream>
#include <vector>

#include "host_rasterops/RasterTestSupport.h"

using namespace KXTest;

namespace
{

constexpr int kW = 40, kH = 30;

// Index cells 0..8 with 255 as nodata; the table has rows 0..5 only, so 6..8 have no row.
// Writes, per numeric column, numpy's lookup (NaN = no value) with row 0 in the south.
const char* kScript = R"(
import sys, numpy as np
from osgeo import gdal
path, out = sys.argv[1], sys.argv[2]
W, H = 40, 30
y, x = np.mgrid[0:H, 0:W]
idx = ((x * 3 + y * 5) % 9).astype(np.uint8)
idx[(x + y) % 11 == 0] = 255
ds = gdal.GetDriverByName('GTiff').Create(path, W, H, 1, gdal.GDT_Byte,
                                          ['TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16'])
ds.SetGeoTransform([1000, 10, 0, 2000, 0, -10])
b = ds.GetRasterBand(1)
b.SetNoDataValue(255)
b.WriteArray(idx)
cols = {'Value': np.array([10, 20, 30, 40, 50, 60]),
        'Area': np.array([0.5, -1.25, 3.0, 1e6 + 0.125, -7.5, 2.25]),
        'Count': np.array([-3, 0, 7, 123456, -99, 5])}
rat = gdal.RasterAttributeTable()
rat.CreateColumn('Value', gdal.GFT_Integer, gdal.GFU_Generic)
rat.CreateColumn('Name', gdal.GFT_String, gdal.GFU_Name)
rat.CreateColumn('Area', gdal.GFT_Real, gdal.GFU_Generic)
rat.CreateColumn('Count', gdal.GFT_Integer, gdal.GFU_Generic)
rat.SetRowCount(6)
for r in range(6):
    rat.SetValueAsInt(r, 0, int(cols['Value'][r]))
    rat.SetValueAsString(r, 1, 'class %d' % r)
    rat.SetValueAsDouble(r, 2, float(cols['Area'][r]))
    rat.SetValueAsInt(r, 3, int(cols['Count'][r]))
b.SetDefaultRAT(rat)
ds = None
ds = gdal.Open(path)
b = ds.GetRasterBand(1)
got = b.ReadAsArray()
valid = b.GetMaskBand().ReadAsArray() > 0
has = valid & (got < 6)
for name, values in cols.items():
    look = np.where(has, values[np.minimum(got, 5)].astype(np.float64), np.nan)
    look[::-1].astype(np.float64).tofile(out + '.' + name)
print('ok')
)";

std::vector<double> Load(const std::string& path)
{
    std::vector<double> v(std::size_t(kW) * kH);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(double)));
    EXPECT_TRUE(in.good()) << path;
    return v;
}

} // namespace

TEST(HostRasterOpsColumnBands, NumericColumnsReadAsLookupsThroughBlocksAndCells)
{
    ScratchDir dir;
    const std::string path = dir.File("classes.tif"), script = dir.File("make.py"),
                      out = dir.File("expected");
    std::ofstream(script) << kScript;
    ASSERT_EQ(RunCommand("/usr/bin/python3 '" + script + "' '" + path + "' '" + out + "'"), "ok\n");

    Ops api;
    uint32_t raster = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    int32_t fieldType = -1;
    ASSERT_EQ(api->GetRasterFieldType(raster, 0, &fieldType), 0);
    ASSERT_EQ(fieldType, RasterFieldClassified);
    uint32_t columns = 0, bands = 0;
    ASSERT_EQ(api->GetClassTableColumnCount(raster, 0, &columns), 0);
    ASSERT_EQ(columns, 4u);
    ASSERT_EQ(api->GetRasterBandCount(raster, 0, &bands), 0);
    ASSERT_EQ(bands, 1u);

    // The label column (text) is carried by the index band; out-of-range columns are refused.
    uint32_t band = 99;
    ASSERT_EQ(api->GetClassTableColumnBand(raster, 0, 1, &band), 0);
    EXPECT_EQ(band, 0u);
    EXPECT_NE(api->GetClassTableColumnBand(raster, 0, 4, &band), 0);
    int32_t kind = -1;
    ASSERT_EQ(api->GetRasterBandKind(raster, 0, 0, &kind), 0);
    EXPECT_EQ(kind, 0);

    uint32_t reader = kNoId, cells = kNoId;
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    ASSERT_EQ(api->OpenCellReader(raster, &cells, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    const struct
    {
        uint32_t column;
        const char* name;
        uint32_t type;
    } cases[] = {{0, "Value", 32}, {2, "Area", 52}, {3, "Count", 42}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(api->GetClassTableColumnBand(raster, 0, c.column, &band), 0);
        EXPECT_EQ(band, 1 + c.column);
        ASSERT_EQ(api->GetRasterBandKind(raster, 0, band, &kind), 0);
        EXPECT_EQ(kind, 3);
        uint32_t type = 0;
        ASSERT_EQ(api->GetRasterBandDataType(raster, 0, band, &type), 0);
        EXPECT_EQ(type, c.type);

        const std::vector<double> expected = Load(out + "." + c.name);
        // A block a little larger than the raster: cells past the edge come back without value.
        void* data = nullptr;
        uint8_t* valid = nullptr;
        ASSERT_EQ(api->ReadBlock(reader, band, -2, -3, kW + 4, kH + 6, &data, &valid, 52), 0);
        const auto* values = static_cast<const double*>(data);
        int mismatches = 0, withValue = 0, without = 0;
        for (int r = -3; r < kH + 3; ++r)
            for (int col = -2; col < kW + 2; ++col)
            {
                const std::size_t i = std::size_t(r + 3) * (kW + 4) + std::size_t(col + 2);
                const bool inside = r >= 0 && r < kH && col >= 0 && col < kW;
                const double want = inside ? expected[std::size_t(r) * kW + col] : NAN;
                if (std::isnan(want))
                {
                    mismatches += valid[i] != 0;
                    ++without;
                }
                else
                {
                    mismatches += !valid[i] || values[i] != want;
                    ++withValue;
                }
                if (inside)
                {
                    double cell = 0;
                    bool cellValid = false;
                    EXPECT_TRUE(api->ReadCellDouble(cells, band, col, r, &cell, &cellValid));
                    mismatches += cellValid != !std::isnan(want) || (cellValid && cell != want);
                }
            }
        api->FreeBuffer(data);
        api->FreeBuffer(valid);
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(withValue, kW * kH / 2);
        EXPECT_GT(without, 100); // nodata cells, indices without a row and the margin
    }

    // Column bands are read-only and end after the last column.
    uint32_t writer = kNoId;
    if (api->OpenBlockWriter(raster, &writer, 0, false) == 0)
    {
        double v = 1;
        uint8_t ok = 1;
        EXPECT_NE(api->WriteBlock(writer, 1, 0, 0, 1, 1, &v, &ok, 52), 0);
        api->ReleaseBlockAccessor(writer);
    }
    void* data = nullptr;
    uint8_t* valid = nullptr;
    EXPECT_NE(api->ReadBlock(reader, 1 + columns, 0, 0, 1, 1, &data, &valid, 52), 0);
    EXPECT_NE(api->GetRasterBandKind(raster, 0, 1 + columns, &kind), 0);
    api->ReleaseCellAccessor(cells);
    api->ReleaseBlockAccessor(reader);
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
}

TEST(HostRasterOpsColumnBands, FieldsWithoutClassTableHaveNoColumnBands)
{
    ScratchDir dir;
    const std::string path = dir.File("plain.tif");
    RasterSpec spec;
    spec.width = 8;
    spec.height = 6;
    MakeRaster(path, spec);
    Ops api;
    uint32_t raster = kNoId, reader = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    int32_t kind = -1;
    EXPECT_NE(api->GetRasterBandKind(raster, 0, 1, &kind), 0);
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    void* data = nullptr;
    uint8_t* valid = nullptr;
    EXPECT_NE(api->ReadBlock(reader, 1, 0, 0, 1, 1, &data, &valid, 52), 0);
    api->ReleaseBlockAccessor(reader);
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
}

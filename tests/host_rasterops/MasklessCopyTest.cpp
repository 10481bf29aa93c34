// Continuous outputs in formats that keep no mask (AAIGrid, HFA, ENVI, PNG, ...), whose source
// has no nodata value and whose cells take the values a host would mark empty cells with: the
// cells written empty read back empty in GDAL and every other cell keeps its value.
#include <cfloat>
#include <cmath>

#include "host_rasterops/RasterTestSupport.h"

using namespace KXTest;

namespace
{

constexpr int kW = 70, kH = 50;

struct MasklessCase
{
    const char* label;
    const char16_t* driver;
    const char* gdalName;
    const char* extension;
    GDALDataType type;
    int bands;
    bool emptyCells;
    std::function<double(int band, int i)> value; // i: cell number in system rows (south first)
};

bool IsEmpty(int i)
{
    return (i * 7) % 13 == 0;
}

// Writes the source cells through the host into a new output of the driver, the cells whose
// number IsEmpty() without value, and closes it; the answer of the close.
int WriteOutput(IRasterOps& api, const std::string& in, const std::string& out, const MasklessCase& c)
{
    uint32_t src = kNoId, info = kNoId, dst = kNoId, writer = kNoId;
    EXPECT_EQ(api.OpenRaster(U16(in).c_str(), &src, 1, 0), 0);
    EXPECT_EQ(api.CreateRasterInfoFromRaster(src, &info, 0), 0);
    int rc = api.CreateRaster(&dst, U16(out).c_str(), c.driver, info, 2, 0);
    api.CloseRaster(src, RasterCloseFlags::kInput, 0);
    api.ReleaseInfo(info);
    if (rc)
        return rc;
    EXPECT_EQ(api.OpenBlockWriter(dst, &writer, 0, false), 0);
    std::vector<double> data(kW * kH);
    std::vector<uint8_t> valid(kW * kH);
    for (int b = 0; b < c.bands; ++b)
    {
        for (int i = 0; i < kW * kH; ++i)
        {
            data[i] = c.value(b, i);
            valid[i] = c.emptyCells && IsEmpty(i) ? 0 : 1;
        }
        EXPECT_EQ(api.WriteBlock(writer, b, 0, 0, kW, kH, data.data(), valid.data(), 52), 0);
    }
    api.ReleaseBlockAccessor(writer);
    return api.CloseRaster(dst, RasterCloseFlags::kDefault, 0);
}

class MasklessCopy : public ::testing::TestWithParam<MasklessCase>
{
};

TEST_P(MasklessCopy, EmptyCellsStayEmptyAndValuesStayValid)
{
    const MasklessCase& c = GetParam();
    GDALAllRegister();
    if (!GetGDALDriverManager()->GetDriverByName(c.gdalName))
        GTEST_SKIP() << c.gdalName << " is not built into this GDAL";
    ScratchDir dir;
    Ops api;
    RasterSpec s;
    s.width = kW;
    s.height = kH;
    s.bands = c.bands;
    s.type = c.type;
    s.value = [](int, int, int) { return 0.0; }; // no nodata value; the cells come through the host
    const std::string in = dir.File("in.tif"), out = dir.File(std::string("out") + c.extension);
    MakeRaster(in, s);
    ASSERT_EQ(WriteOutput(*api.api, in, out, c), 0) << c.label;

    // Nothing but the format's own files is left: no staging or filled copy.
    for (const std::string& name : dir.Names())
        EXPECT_EQ(name.find(".kx"), std::string::npos) << name;

    // GDAL's own reading: validity through its mask (nodata value or mask), the cells as doubles.
    GDALDatasetUniquePtr back(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(back);
    EXPECT_STREQ(back->GetDriver()->GetDescription(), c.gdalName);
    ASSERT_EQ(back->GetRasterCount(), c.bands);
    std::vector<double> cells(kW * kH);
    std::vector<uint8_t> mask(kW * kH);
    for (int b = 0; b < c.bands; ++b)
    {
        GDALRasterBand* band = back->GetRasterBand(b + 1);
        ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, kW, kH, cells.data(), kW, kH, GDT_Float64, 0, 0, nullptr),
                  CE_None);
        ASSERT_EQ(band->GetMaskBand()->RasterIO(GF_Read, 0, 0, kW, kH, mask.data(), kW, kH, GDT_Byte, 0, 0,
                                                nullptr),
                  CE_None);
        int lostValues = 0, madeEmpty = 0, madeValid = 0;
        for (int line = 0; line < kH; ++line)
            for (int x = 0; x < kW; ++x)
            {
                const int i = (kH - 1 - line) * kW + x; // GDAL lines run from the north
                const size_t g = size_t(line) * kW + x;
                const bool empty = c.emptyCells && IsEmpty(i);
                if (empty)
                {
                    madeValid += mask[g] ? 1 : 0;
                    continue;
                }
                madeEmpty += mask[g] ? 0 : 1;
                if (mask[g] && cells[g] != c.value(b, i))
                    ++lostValues;
            }
        EXPECT_EQ(madeEmpty, 0) << c.label << " band " << b << ": valid cells read back empty";
        EXPECT_EQ(madeValid, 0) << c.label << " band " << b << ": empty cells read back valid";
        EXPECT_EQ(lostValues, 0) << c.label << " band " << b;
        int has = 0;
        band->GetNoDataValue(&has);
        if (!c.emptyCells)
        {
            EXPECT_FALSE(has) << c.label << ": no cell is empty, so no value is taken from the data";
        }
    }

    // The host reads the copy back the same way.
    uint32_t raster = kNoId, reader = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(out).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    for (int b = 0; b < c.bands; ++b)
    {
        void* data = nullptr;
        uint8_t* valid = nullptr;
        ASSERT_EQ(api->ReadBlock(reader, b, 0, 0, kW, kH, &data, &valid, 52), 0);
        const double* v = static_cast<const double*>(data);
        int wrong = 0;
        for (int i = 0; i < kW * kH; ++i)
        {
            const bool empty = c.emptyCells && IsEmpty(i);
            if (bool(valid[i]) == empty || (!empty && v[i] != c.value(b, i)))
                ++wrong;
        }
        EXPECT_EQ(wrong, 0) << c.label << " band " << b << " read through the host";
        api->FreeBuffer(data);
        api->FreeBuffer(valid);
    }
    api->ReleaseBlockAccessor(reader);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

// Every value of a Byte band, the lowest values of Int16, the highest of UInt16 and the lowest
// reals: each the value a writer would take for nodata.
double EveryByte(int, int i)
{
    return i % 256;
}
double LowInt16(int b, int i)
{
    return -32768 + (i + b * 3) % 40;
}
double HighUInt16(int, int i)
{
    return 65535 - i % 40;
}
double LowFloat32(int, int i)
{
    float low = -FLT_MAX;
    for (int k = 0; k < i % 5; ++k)
        low = std::nextafter(low, 0.0f);
    return i % 2 ? double(low) : i * 0.25;
}

INSTANTIATE_TEST_SUITE_P(
    HostDrivers, MasklessCopy,
    ::testing::Values(
        MasklessCase{"AAIGrid Byte 0..255", u"AAIGrid", "AAIGrid", ".asc", GDT_Byte, 1, true, EveryByte},
        MasklessCase{"AAIGrid Byte no empty", u"AAIGrid", "AAIGrid", ".asc", GDT_Byte, 1, false, EveryByte},
        MasklessCase{"AAIGrid Int16 low", u"AAIGrid", "AAIGrid", ".asc", GDT_Int16, 1, true, LowInt16},
        MasklessCase{"AAIGrid Float32 lowest", u"AAIGrid", "AAIGrid", ".asc", GDT_Float32, 1, true,
                     LowFloat32},
        MasklessCase{"HFA UInt16 high", u"HFA", "HFA", ".img", GDT_UInt16, 1, true, HighUInt16},
        MasklessCase{"ENVI Int16 two bands", u"ENVI", "ENVI", ".bin", GDT_Int16, 2, true, LowInt16},
        MasklessCase{"PNG Byte 0..255", u"PNG", "PNG", ".png", GDT_Byte, 1, true, EveryByte}),
    [](const ::testing::TestParamInfo<MasklessCase>& info) { return "Case" + std::to_string(info.index); });

} // namespace

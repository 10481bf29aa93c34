// 64-bit integer outputs: GDAL's GeoTIFF driver writes and reads Int64 and UInt64 (though its list
// of creation types leaves them out), so merge, resample and clip write them, and the extreme
// values of the types come back exactly; cells equal to an input's nodata value stay empty and no
// other cell does.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "ProcessingTestSupport.h"
#include "tests/support/ToolRuns.h"

using namespace ptest;

namespace
{
constexpr int kTinyColumns = 4, kTinyRows = 3;

// A kTinyColumns x kTinyRows GeoTIFF of one band of `type` whose rows each hold `row` (as 64-bit values
// of that type), west edge at x, 10 m cells; `nodata` set through GDAL's 64-bit setters.
template <class T>
void Make(const std::string& path, GDALDataType type, const std::vector<T>& row, double x,
          const T* nodata = nullptr)
{
    GDALAllRegister();
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), kTinyColumns,
                                                                               kTinyRows, 1, type, nullptr);
    ASSERT_NE(ds, nullptr);
    double gt[6] = {x, 10, 0, 30, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    std::vector<T> cells;
    for (int r = 0; r < kTinyRows; ++r)
        cells.insert(cells.end(), row.begin(), row.end());
    const GDALDataType buffer = std::is_same_v<T, int64_t>    ? GDT_Int64
                                : std::is_same_v<T, uint64_t> ? GDT_UInt64
                                : std::is_same_v<T, int16_t>  ? GDT_Int16
                                                              : GDT_UInt32;
    GDALRasterBand* band = ds->GetRasterBand(1);
    ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, kTinyColumns, kTinyRows, cells.data(), kTinyColumns, kTinyRows,
                             buffer, 0, 0),
              CE_None);
    if (nodata && std::is_same_v<T, int64_t>)
        band->SetNoDataValueAsInt64(static_cast<int64_t>(*nodata));
    if (nodata && std::is_same_v<T, uint64_t>)
        band->SetNoDataValueAsUInt64(static_cast<uint64_t>(*nodata));
    GDALClose(ds);
}

struct Read
{
    GDALDataType type = GDT_Unknown;
    std::vector<uint64_t> bits; // every cell's value as the bits of its 64-bit form
    std::vector<uint8_t> valid; // GDAL's mask
    bool hasNodata = false;
};

Read ReadBack(const std::string& path)
{
    Read r;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds)
        return r;
    GDALRasterBand* band = ds->GetRasterBand(1);
    r.type = band->GetRasterDataType();
    const int columns = ds->GetRasterXSize(), rows = ds->GetRasterYSize();
    r.bits.resize(size_t(columns) * rows);
    r.valid.resize(r.bits.size());
    const GDALDataType as = r.type == GDT_UInt64 ? GDT_UInt64 : GDT_Int64;
    EXPECT_EQ(band->RasterIO(GF_Read, 0, 0, columns, rows, r.bits.data(), columns, rows, as, 0, 0), CE_None);
    EXPECT_EQ(band->GetMaskBand()->RasterIO(GF_Read, 0, 0, columns, rows, r.valid.data(), columns, rows,
                                            GDT_Byte, 0, 0),
              CE_None);
    int has = 0;
    band->GetNoDataValue(&has);
    r.hasNodata = has != 0;
    GDALClose(ds);
    return r;
}

template <class T> std::vector<uint64_t> Bits(const std::vector<T>& values)
{
    std::vector<uint64_t> bits;
    for (T v : values)
        bits.push_back(static_cast<uint64_t>(
            static_cast<std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>(v)));
    return bits;
}
} // namespace

TEST(WideIntegers, ExtremeValuesRoundTripThroughMergeResampleAndClip)
{
    TempDir dir;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    constexpr uint64_t kUMax = std::numeric_limits<uint64_t>::max();
    const std::vector<int16_t> shorts = {-32768, 32767, 0, 1};
    const std::vector<uint32_t> longs = {0, 4294967295u, 7, 1};
    const std::vector<int64_t> signedRow = {kMin + 1, kMax, kMin, 5};
    const std::vector<uint64_t> unsignedRow = {0, kUMax, kUMax - 1, 5};
    Make(dir / "i16.tif", GDT_Int16, shorts, 0);
    Make(dir / "u32.tif", GDT_UInt32, longs, 40);
    Make(dir / "i64.tif", GDT_Int64, signedRow, 0);
    Make(dir / "u64.tif", GDT_UInt64, unsignedRow, 0);
    Make(dir / "i64nodata.tif", GDT_Int64, signedRow, 0, &kMin);
    Make(dir / "u64nodata.tif", GDT_UInt64, unsignedRow, 0, &unsignedRow[2]);

    // An Int16 and a UInt32 side by side: the type that holds both is Int64.
    ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " merge " + (dir / "merged.tif") + " GTiff " +
                         (dir / "i16.tif") + " " + (dir / "u32.tif") + " --quiet"),
              0);
    Read merged = ReadBack(dir / "merged.tif");
    EXPECT_EQ(merged.type, GDT_Int64);
    std::vector<uint64_t> both = Bits(shorts);
    for (uint64_t b : Bits(longs))
        both.push_back(b);
    ASSERT_EQ(merged.bits.size(), both.size() * kTinyRows);
    for (int r = 0; r < kTinyRows; ++r)
        EXPECT_EQ(std::vector<uint64_t>(merged.bits.begin() + r * both.size(),
                                        merged.bits.begin() + (r + 1) * both.size()),
                  both);

    const struct
    {
        const char* name;
        const char* input;
        GDALDataType type;
        std::vector<uint64_t> row;
        int emptyColumn; // the column whose value is the nodata value, -1 for none
    } cases[] = {
        {"Int64", "i64.tif", GDT_Int64, Bits(signedRow), -1},
        {"UInt64", "u64.tif", GDT_UInt64, Bits(unsignedRow), -1},
        {"Int64 with nodata", "i64nodata.tif", GDT_Int64, Bits(signedRow), 2},
        {"UInt64 with nodata", "u64nodata.tif", GDT_UInt64, Bits(unsignedRow), 2},
    };
    for (const auto& c : cases)
        for (const std::string operation :
             {"resample IN OUT GTiff 10 10 nearest", "clip IN OUT GTiff 0 0 40 30"})
        {
            SCOPED_TRACE(std::string(c.name) + ": " + operation);
            std::string command = operation;
            command.replace(command.find("IN"), 2, dir / c.input);
            command.replace(command.find("OUT"), 3, dir / "out.tif");
            ASSERT_EQ(RunCommand(KXTestSupport::ToolPath() + " " + command + " --quiet"), 0);
            const Read out = ReadBack(dir / "out.tif");
            EXPECT_EQ(out.type, c.type);
            ASSERT_EQ(out.bits.size(), size_t(kTinyColumns * kTinyRows));
            for (int i = 0; i < kTinyColumns * kTinyRows; ++i)
            {
                const int column = i % kTinyColumns;
                EXPECT_EQ(out.valid[i] != 0, column != c.emptyColumn) << "cell " << i;
                if (column != c.emptyColumn)
                {
                    EXPECT_EQ(out.bits[i], c.row[column]) << "cell " << i;
                }
            }
            // Empty cells live in the mask: no nodata value stands for them that a double could
            // have moved onto a value some cell holds.
            EXPECT_FALSE(out.hasNodata);
        }
}

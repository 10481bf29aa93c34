// The native drivers through the host API: a two-field raster read back by a new process, the
// GeoTIFF round trip, the classified grid's fixed columns, discard, and damaged files.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <type_traits>

#include <gdal_priv.h>

#include "../host_rasterops/RasterTestSupport.h"
#include "FileBytes.h"
#include "host/rasterops/Drivers.h"
#include "host/rasterops/native/NativeContainer.h"
#include "host/rasterops/native/NativeDriver.h"

using namespace KXTest;

namespace
{

constexpr int64_t kColumns = 300, kRows = 200;
const char16_t* kClause = u"CoordSys Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 0";

float Height(int64_t c, int64_t r)
{
    return float(100 + 20 * std::sin(c / 17.0) * std::cos(r / 23.0) + 0.01 * c);
}
bool HeightValid(int64_t c, int64_t r)
{
    return (c * 7 + r * 3) % 11 != 0;
}
uint16_t Cover(int64_t c, int64_t r)
{
    return uint16_t((c / 40 + r / 30) % 3);
}
bool CoverWritten(int64_t c, int64_t r)
{
    return c < 250 && r < 150; // the rest is never written: tiles with no value
}

struct ClassRecord
{
    uint16_t value;
    const char* label;
    uint8_t rgb[3];
};
const ClassRecord kClasses[3] = {
    {1, "Forest", {20, 120, 30}}, {2, "Water", {10, 40, 200}}, {3, "Urban", {90, 90, 90}}};

void WriteTwoFields(IRasterOps* api, const std::string& path)
{
    uint32_t info = kNoId, raster = kNoId;
    ASSERT_EQ(api->CreateRasterInfo(&info, 1000, 2000, 10, 10, kColumns, kRows, kClause, 2), 0);
    ASSERT_EQ(api->DefineField(info, 0, RasterFieldContinuous, u"Heights", -1, 0, 1), 0);
    ASSERT_EQ(api->DefineBand(info, 0, 0, u"Height", 51, false), 0);
    ASSERT_EQ(api->DefineField(info, 1, RasterFieldClassified, u"Cover", 106, 0, 1), 0);
    ASSERT_EQ(api->DefineBand(info, 1, 0, u"Index", 31, false), 0);
    FieldInfo* fi = nullptr;
    ASSERT_EQ(api->GetFieldInfo(info, 1, &fi), 0);
    std::u16string tableName = u"Land cover";
    std::memcpy(fi->classTableName, tableName.c_str(), (tableName.size() + 1) * 2);
    ASSERT_EQ(api->AddClassTableColumn(info, 1, ClassTableColumnValue, u"Value", 31, 0), 0);
    ASSERT_EQ(api->AddClassTableColumn(info, 1, ClassTableColumnLabel, u"Label", 82, 0), 0);
    ASSERT_EQ(api->AddClassTableColumn(info, 1, ClassTableColumnPackedColour, u"Color", 109, 0), 0);
    RasterInfo* ri = nullptr;
    ASSERT_EQ(api->GetRasterInfo(info, &ri), 0);
    ri->blockWidth = ri->blockHeight = 64;
    ASSERT_EQ(api->CreateRaster(&raster, U16(path).c_str(), u"KX_MRR", info, 2, 0), 0);
    api->ReleaseInfo(info);
    ASSERT_EQ(api->SetClassTableRecordCount(raster, 1, 3), 0);
    for (uint32_t r = 0; r < 3; ++r)
    {
        ASSERT_EQ(api->WriteClassTableCell(raster, 1, 0, r, &kClasses[r].value, 31, 2), 0);
        ASSERT_EQ(api->WriteClassTableCell(raster, 1, 1, r, kClasses[r].label, 82,
                                           uint32_t(std::strlen(kClasses[r].label))),
                  0);
        ASSERT_EQ(api->WriteClassTableCell(raster, 1, 2, r, kClasses[r].rgb, 109, 3), 0);
    }
    std::vector<float> heights(kColumns * kRows);
    std::vector<uint8_t> valid(kColumns * kRows);
    for (int64_t r = 0; r < kRows; ++r)
        for (int64_t c = 0; c < kColumns; ++c)
        {
            heights[r * kColumns + c] = Height(c, r);
            valid[r * kColumns + c] = HeightValid(c, r);
        }
    uint32_t writer = kNoId;
    ASSERT_EQ(api->OpenBlockWriter(raster, &writer, 0, false), 0);
    ASSERT_EQ(api->WriteBlock(writer, 0, 0, 0, kColumns, kRows, heights.data(), valid.data(), 51), 0);
    api->ReleaseBlockAccessor(writer);
    // The classified field in random blocks, one of them written twice.
    ASSERT_EQ(api->OpenBlockWriter(raster, &writer, 1, false), 0);
    std::vector<uint16_t> cover(50 * 50);
    std::vector<uint8_t> ones(50 * 50, 1);
    std::vector<std::pair<int64_t, int64_t>> blocks;
    for (int64_t r = 0; r < 150; r += 50)
        for (int64_t c = 0; c < 250; c += 50)
            blocks.emplace_back(c, r);
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(22));
    blocks.insert(blocks.begin(), blocks.back());
    for (auto [c0, r0] : blocks)
    {
        for (int64_t y = 0; y < 50; ++y)
            for (int64_t x = 0; x < 50; ++x)
                cover[y * 50 + x] = Cover(c0 + x, r0 + y);
        ASSERT_EQ(api->WriteBlock(writer, 0, c0, r0, 50, 50, cover.data(), ones.data(), 31), 0);
    }
    // Read back in the same session.
    api->ReleaseBlockAccessor(writer);
    uint32_t reader = kNoId;
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 1, INT64_MIN, INT64_MAX, 0, false), 0);
    void* d = nullptr;
    uint8_t* v = nullptr;
    ASSERT_EQ(api->ReadBlock(reader, 0, 40, 60, 20, 10, &d, &v, 31), 0);
    for (int64_t y = 0; y < 10; ++y)
        for (int64_t x = 0; x < 20; ++x)
        {
            EXPECT_EQ(v[y * 20 + x], 1);
            EXPECT_EQ(static_cast<uint16_t*>(d)[y * 20 + x], Cover(40 + x, 60 + y));
        }
    api->FreeBuffer(d);
    api->FreeBuffer(v);
    api->ReleaseBlockAccessor(reader);
    RasterCloseFlags withLevels;
    withLevels.Set(0, 2, 3, 0, 0); // three reduced levels
    ASSERT_EQ(api->CloseRaster(raster, withLevels, 0), 0);
}

// Every description, block, level and class-table cell of the two-field raster.
void CheckTwoFields(IRasterOps* api, const std::string& path)
{
    uint32_t raster = kNoId, info = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 2, 0), 0);
    ASSERT_EQ(api->CreateRasterInfoFromRaster(raster, &info, 0), 0);
    RasterInfo* ri = nullptr;
    ASSERT_EQ(api->GetRasterInfo(info, &ri), 0);
    EXPECT_STREQ(ri->driverName, "KX_MRR");
    EXPECT_EQ(std::u16string(ri->coordSysClause), kClause);
    EXPECT_EQ(ri->blockWidth, 64u);
    uint32_t fields = 0;
    ASSERT_EQ(api->GetFieldCount(info, &fields), 0);
    ASSERT_EQ(fields, 2u);
    FieldInfo* fi = nullptr;
    ASSERT_EQ(api->GetFieldInfo(info, 0, &fi), 0);
    EXPECT_EQ(std::u16string(fi->name), u"Heights");
    EXPECT_EQ(fi->fieldType, RasterFieldContinuous);
    EXPECT_EQ(fi->columnCount, kColumns);
    EXPECT_EQ(fi->rowCount, kRows);
    EXPECT_DOUBLE_EQ(fi->originX.value, 1000);
    EXPECT_DOUBLE_EQ(fi->originY.value, 2000);
    EXPECT_DOUBLE_EQ(fi->cellSizeX.value, 10);
    ASSERT_EQ(api->GetFieldInfo(info, 1, &fi), 0);
    EXPECT_EQ(std::u16string(fi->name), u"Cover");
    EXPECT_EQ(fi->fieldType, RasterFieldClassified);
    EXPECT_EQ(fi->compressionCodec, 106);
    EXPECT_EQ(std::u16string(fi->classTableName), u"Land cover");
    ASSERT_EQ(fi->classTableColumnCount, 3u);
    EXPECT_EQ(std::u16string(fi->classTableColumns[2].name), u"Color");
    BandInfo* bi = nullptr;
    ASSERT_EQ(api->GetBandInfo(info, 0, 0, &bi), 0);
    EXPECT_EQ(std::u16string(bi->name), u"Height");
    EXPECT_EQ(bi->dataType, 51u);
    ASSERT_EQ(api->GetBandInfo(info, 1, 0, &bi), 0);
    EXPECT_EQ(std::u16string(bi->name), u"Index");
    EXPECT_EQ(bi->dataType, 31u);
    api->ReleaseInfo(info);

    uint32_t records = 0;
    ASSERT_EQ(api->GetClassTableRecordCount(raster, 1, &records), 0);
    ASSERT_EQ(records, 3u);
    for (uint32_t r = 0; r < 3; ++r)
    {
        void* v = nullptr;
        uint32_t t = 0, size = 0;
        ASSERT_EQ(api->ReadClassTableCell(raster, 1, 0, r, &v, &t, &size), 0);
        EXPECT_EQ(*static_cast<uint16_t*>(v), kClasses[r].value);
        api->FreeBuffer(v);
        ASSERT_EQ(api->ReadClassTableCell(raster, 1, 1, r, &v, &t, &size), 0);
        EXPECT_EQ(std::string(static_cast<char*>(v), size), kClasses[r].label);
        api->FreeBuffer(v);
        ASSERT_EQ(api->ReadClassTableCell(raster, 1, 2, r, &v, &t, &size), 0);
        ASSERT_EQ(size, 3u);
        EXPECT_EQ(std::memcmp(v, kClasses[r].rgb, 3), 0);
        api->FreeBuffer(v);
    }

    uint32_t reader = kNoId;
    void* d = nullptr;
    uint8_t* v = nullptr;
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, kColumns, kRows, &d, &v, 51), 0);
    int mismatches = 0;
    for (int64_t r = 0; r < kRows; ++r)
        for (int64_t c = 0; c < kColumns; ++c)
        {
            const bool ok = HeightValid(c, r) ? v[r * kColumns + c] == 1 &&
                                                    static_cast<float*>(d)[r * kColumns + c] == Height(c, r)
                                              : v[r * kColumns + c] == 0;
            mismatches += !ok;
        }
    EXPECT_EQ(mismatches, 0);
    api->FreeBuffer(d);
    api->FreeBuffer(v);
    api->ReleaseBlockAccessor(reader);
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 1, INT64_MIN, INT64_MAX, 0, false), 0);
    ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, kColumns, kRows, &d, &v, 31), 0);
    mismatches = 0;
    for (int64_t r = 0; r < kRows; ++r)
        for (int64_t c = 0; c < kColumns; ++c)
        {
            const bool ok =
                CoverWritten(c, r)
                    ? v[r * kColumns + c] == 1 && static_cast<uint16_t*>(d)[r * kColumns + c] == Cover(c, r)
                    : v[r * kColumns + c] == 0;
            mismatches += !ok;
        }
    EXPECT_EQ(mismatches, 0);
    api->FreeBuffer(d);
    api->FreeBuffer(v);
    api->ReleaseBlockAccessor(reader);

    // Levels: the three the close asked for.
    int32_t first = -1, last = -1;
    ASSERT_EQ(api->GetLevelRange(raster, 0, &first, &last), 0);
    EXPECT_EQ(last, 3); // 300 x 200 -> 150 x 100 -> 75 x 50 -> 38 x 25
    int64_t columns = 0, rows = 0;
    ASSERT_EQ(api->GetRasterSize(raster, 0, 1, &columns, &rows), 0);
    EXPECT_EQ(columns, 150);
    EXPECT_EQ(rows, 100);
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 1, false), 0);
    ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, 150, 100, &d, &v, 52), 0);
    // A level-1 cell averages the valid cells of its 2 x 2 cells (rows from the south here, and the
    // grid has an even row count, so the pairs line up).
    mismatches = 0;
    for (int64_t r = 0; r < 100; ++r)
        for (int64_t c = 0; c < 150; ++c)
        {
            double sum = 0;
            int n = 0;
            for (int64_t y = 2 * r; y < 2 * r + 2; ++y)
                for (int64_t x = 2 * c; x < 2 * c + 2; ++x)
                    if (HeightValid(x, y))
                        sum += Height(x, y), ++n;
            const double got = static_cast<double*>(d)[r * 150 + c];
            mismatches += n ? (v[r * 150 + c] != 1 || std::fabs(got - sum / n) > 1e-3) : v[r * 150 + c] != 0;
        }
    EXPECT_EQ(mismatches, 0);
    api->FreeBuffer(d);
    api->FreeBuffer(v);
    api->ReleaseBlockAccessor(reader);

    BandStatistics* stats = nullptr;
    ASSERT_EQ(api->ComputeBandStatistics(raster, 0, 0, 0, INT64_MIN, INT64_MAX, &stats, 2, 0, 0), 0);
    double count = 0, minimum = 1e300;
    for (int64_t r = 0; r < kRows; ++r)
        for (int64_t c = 0; c < kColumns; ++c)
            if (HeightValid(c, r))
                ++count, minimum = std::min<double>(minimum, Height(c, r));
    EXPECT_EQ(stats->validCount, count);
    EXPECT_DOUBLE_EQ(stats->minimum, minimum);
    api->FreeStatistics(stats);
    EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
}

// Copies every field and band of one raster into a new one of another driver, block by block.
// The close of the new raster must end with `closeRc`.
void CopyRaster(IRasterOps* api, const std::string& from, const std::string& to, const char16_t* driver,
                RasterCloseFlags close = RasterCloseFlags::kDefault, int closeRc = 0)
{
    uint32_t in = kNoId, out = kNoId, info = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(from).c_str(), &in, 1, 0), 0);
    ASSERT_EQ(api->CreateRasterInfoFromRaster(in, &info, 0), 0);
    ASSERT_EQ(api->CreateRaster(&out, U16(to).c_str(), driver, info, 1, 0), 0);
    uint32_t fields = 0;
    api->GetFieldCount(info, &fields);
    for (uint32_t f = 0; f < fields; ++f)
    {
        uint32_t bands = 0, type = 0, reader = kNoId, writer = kNoId;
        api->GetBandCount(info, f, &bands);
        int64_t columns = 0, rows = 0;
        ASSERT_EQ(api->GetRasterSize(in, f, 0, &columns, &rows), 0);
        ASSERT_EQ(api->OpenBlockReader(in, &reader, f, INT64_MIN, INT64_MAX, 0, false), 0);
        ASSERT_EQ(api->OpenBlockWriter(out, &writer, f, false), 0);
        for (uint32_t b = 0; b < bands; ++b)
        {
            BandInfo* bi = nullptr;
            ASSERT_EQ(api->GetBandInfo(info, f, b, &bi), 0);
            if (bi->flag != 0)
                continue; // class-table column bands are read-only views of the class table
            ASSERT_EQ(api->GetRasterBandDataType(in, f, b, &type), 0);
            void* d = nullptr;
            uint8_t* v = nullptr;
            ASSERT_EQ(api->ReadBlock(reader, b, 0, 0, columns, rows, &d, &v, type), 0);
            ASSERT_EQ(api->WriteBlock(writer, b, 0, 0, columns, rows, d, v, type), 0);
            api->FreeBuffer(d);
            api->FreeBuffer(v);
        }
        api->ReleaseBlockAccessor(reader);
        api->ReleaseBlockAccessor(writer);
    }
    api->ReleaseInfo(info);
    ASSERT_EQ(api->CloseRaster(out, close, 0), closeRc);
    api->CloseRaster(in, RasterCloseFlags::kInput, 0);
}

} // namespace

// Runs only as the child process of the test below.
TEST(NativeDriver, ReadBackInChildProcess)
{
    const char* path = std::getenv("KX_NATIVE_READBACK");
    if (!path)
        GTEST_SKIP() << "runs as the child of TwoFieldsReadBackByANewProcess";
    Ops api;
    CheckTwoFields(api.api.get(), path);
}

TEST(NativeDriver, TwoFieldsReadBackByANewProcess)
{
    ScratchDir dir;
    Ops api;
    const std::string path = dir.File("two.mrr");
    WriteTwoFields(api.api.get(), path);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"two.mrr"}); // the temporary name is gone
    CheckTwoFields(api.api.get(), path);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "KX_NATIVE_READBACK='" + path + "' '" + self +
                                "' --gtest_filter=NativeDriver.ReadBackInChildProcess > '" +
                                dir.File("child.log") + "' 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0) << RunCommand("cat '" + dir.File("child.log") + "'");
    EXPECT_NE(RunCommand("cat '" + dir.File("child.log") + "'").find("[  PASSED  ] 1 test"),
              std::string::npos);
}

TEST(NativeDriver, GeoTiffThroughMrrAndBackKeepsItsChecksums)
{
    ScratchDir dir;
    Ops api;
    struct Case
    {
        GDALDataType type;
        int bands;
        bool nodata;
    } cases[] = {{GDT_Float32, 1, true}, {GDT_Int16, 3, false}, {GDT_Byte, 1, true}, {GDT_Float64, 2, true}};
    int n = 0;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(n);
        RasterSpec spec;
        spec.width = 333;
        spec.height = 250;
        spec.type = k.type;
        spec.bands = k.bands;
        spec.hasNodata = k.nodata;
        spec.nodata = 7;
        spec.value = [](int b, int x, int y) { return (x * 3 + y * 5 + b * 11) % 97; };
        const std::string tif = dir.File("in" + std::to_string(n) + ".tif");
        const std::string mrr = dir.File("mid" + std::to_string(n) + ".mrr");
        const std::string back = dir.File("back" + std::to_string(n) + ".tif");
        MakeRaster(tif, spec);
        CopyRaster(api.api.get(), tif, mrr, u"KX_MRR");
        CopyRaster(api.api.get(), mrr, back, u"GTiff");
        const auto expected = Checksums(tif);
        ASSERT_EQ(expected.size(), size_t(k.bands));
        EXPECT_EQ(Checksums(back), expected);
        ++n;
    }
}

namespace native_values
{
// One row of a type's values as raw cells: its lowest and highest, -1 where it has one, 0 and 1.
template <class T> std::vector<uint8_t> EndsOf()
{
    std::vector<T> v = {std::numeric_limits<T>::lowest(), T(0), T(1), std::numeric_limits<T>::max()};
    if constexpr (std::is_signed_v<T>)
        v.push_back(T(-1));
    std::vector<uint8_t> bytes(v.size() * sizeof(T));
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> EndsOfType(GDALDataType type, bool signedBytes)
{
    switch (type)
    {
    case GDT_Byte:
        return signedBytes ? EndsOf<int8_t>() : EndsOf<uint8_t>();
    case GDT_UInt16:
        return EndsOf<uint16_t>();
    case GDT_Int16:
        return EndsOf<int16_t>();
    case GDT_UInt32:
        return EndsOf<uint32_t>();
    case GDT_Int32:
        return EndsOf<int32_t>();
    case GDT_UInt64:
        return EndsOf<uint64_t>();
    case GDT_Int64:
        return EndsOf<int64_t>();
    case GDT_Float32:
        return EndsOf<float>();
    case GDT_Float64:
        return EndsOf<double>();
    default:
        return {};
    }
}

// GDAL's reading of band 1 from the file alone: its raw cells and its mask.
bool ReadCells(const std::string& path, std::vector<uint8_t>& cells, std::vector<uint8_t>& mask,
               bool& hasNodata)
{
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!ds)
        return false;
    GDALRasterBand* band = ds->GetRasterBand(1);
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    const GDALDataType type = band->GetRasterDataType();
    cells.resize(size_t(w) * h * GDALGetDataTypeSizeBytes(type));
    mask.resize(size_t(w) * h);
    int has = 0;
    band->GetNoDataValue(&has);
    hasNodata = has != 0;
    return band->RasterIO(GF_Read, 0, 0, w, h, cells.data(), w, h, type, 0, 0) == CE_None &&
           band->GetMaskBand()->RasterIO(GF_Read, 0, 0, w, h, mask.data(), w, h, GDT_Byte, 0, 0) == CE_None;
}
} // namespace native_values

// A raster that declares no nodata keeps every value through the native container: each type's
// ends (and -1), in every row, for every real and integer type GDAL has, signed bytes among them.
// A signed-byte -1 and an Int64 -2^63 came back empty (the container's own mark), result 0. GDAL
// reads the GeoTIFF copied back out of the container: every cell valid and as written.
TEST(NativeDriver, RastersWithoutNodataKeepEveryValue)
{
    using namespace native_values;
    ScratchDir dir;
    Ops api;
    GDALAllRegister();
    int tried = 0;
    for (int t = GDT_Byte; t < GDT_TypeCount; ++t)
        for (const bool signedBytes : {false, true})
        {
            const GDALDataType type = GDALDataType(t);
            if ((signedBytes && type != GDT_Byte) || GDALDataTypeIsComplex(type))
                continue;
            const std::vector<uint8_t> row = EndsOfType(type, signedBytes);
            ASSERT_FALSE(row.empty()) << GDALGetDataTypeName(type) << " has no row of values here";
            const std::string name = std::string(GDALGetDataTypeName(type)) + (signedBytes ? "_signed" : "");
            SCOPED_TRACE(name);
            const int size = GDALGetDataTypeSizeBytes(type), columns = int(row.size()) / size, rows = 3;
            const std::string tif = dir.File(name + ".tif"), mrr = dir.File(name + ".mrr"),
                              back = dir.File(name + "_back.tif");
            {
                CPLStringList options;
                if (signedBytes)
                    options.SetNameValue("PIXELTYPE", "SIGNEDBYTE");
                GDALDatasetUniquePtr ds(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
                    tif.c_str(), columns, rows, 1, type, options.List()));
                ASSERT_TRUE(ds);
                double gt[6] = {500000, 10, 0, 5000030, 0, -10};
                ds->SetGeoTransform(gt);
                ds->SetProjection("EPSG:32633");
                for (int r = 0; r < rows; ++r)
                    ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Write, 0, r, columns, 1,
                                                             const_cast<uint8_t*>(row.data()), columns, 1,
                                                             type, 0, 0),
                              CE_None);
            }
            std::vector<uint8_t> want, wantMask, got, gotMask;
            bool hasNodata = false;
            ASSERT_TRUE(ReadCells(tif, want, wantMask, hasNodata));
            ASSERT_FALSE(hasNodata);
            CopyRaster(api.api.get(), tif, mrr, u"KX_MRR");
            CopyRaster(api.api.get(), mrr, back, u"GTiff");
            ASSERT_TRUE(ReadCells(back, got, gotMask, hasNodata));
            EXPECT_EQ(gotMask, wantMask) << "every cell has a value";
            EXPECT_EQ(got, want);
            ++tried;
        }
    EXPECT_EQ(tried, 10); // the ten real and integer types of GDAL 3.6, signed bytes among them
}

namespace native_planes
{
enum class Validity
{
    None,       // every cell has a value
    PerDataset, // GDAL's internal mask, one for every band
    PerBand,    // a mask of each band's own, differing between the bands (a .msk of per-band masks)
};
const char* const kValidityNames[] = {"no mask", "per-dataset mask", "per-band masks"};

// A raster's bands as read: each band's raw cells (rows from the north) and whether each cell has
// a value.
struct Reading
{
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> cells, valid;
};

// GDAL's GeoTIFF writer: the driver the host writes ".tif" files with.
GDALDriver* GeoTiffDriver()
{
    for (const KXHost::DriverEntry& d : KXHost::WritableDrivers())
        if (d.extension == ".tif")
            return GetGDALDriverManager()->GetDriverByName(d.name.c_str());
    return nullptr;
}

// A type's ends, 0, 1 and -1 where it has one, and the value that marked its empty cells before
// fields of such bands kept their validity in planes: -1 for signed bytes (stored as the byte
// 255), -2^63 for Int64, the largest double below 2^64 for UInt64.
std::vector<uint8_t> ValuesOf(GDALDataType type, bool signedBytes)
{
    std::vector<uint8_t> row = native_values::EndsOfType(type, signedBytes);
    if (type == GDT_UInt64)
    {
        const uint64_t mark = 18446744073709549568ull;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&mark);
        row.insert(row.end(), bytes, bytes + sizeof mark);
    }
    return row;
}

// Band b's row r holds the row of values turned by r + b cells, so that every value lies in
// cells with and without value, and the bands differ.
std::vector<uint8_t> TurnedRow(const std::vector<uint8_t>& row, int size, int by)
{
    const std::size_t n = row.size() / std::size_t(size), k = std::size_t(by) % n;
    std::vector<uint8_t> out(row.begin() + std::ptrdiff_t(k * size), row.end());
    out.insert(out.end(), row.begin(), row.begin() + std::ptrdiff_t(k * size));
    return out;
}

bool Empty(Validity v, int band, int column, int row)
{
    switch (v)
    {
    case Validity::PerDataset:
        return (column + row) % 3 == 0;
    case Validity::PerBand:
        return (column + 2 * row + band) % 4 == 0;
    default:
        return false;
    }
}

// A GeoTIFF of `bands` bands of the row's values, with the validity asked for, made with GDAL.
void MakeSource(const std::string& path, GDALDataType type, bool signedBytes, int bands, Validity v,
                const std::vector<uint8_t>& row, int rows)
{
    const int size = GDALGetDataTypeSizeBytes(type), columns = int(row.size()) / size;
    CPLStringList options;
    if (signedBytes)
        options.SetNameValue("PIXELTYPE", "SIGNEDBYTE");
    options.SetNameValue("PHOTOMETRIC", "MINISBLACK"); // three bytes a cell are no colours here
    CPLConfigOptionSetter internal("GDAL_TIFF_INTERNAL_MASK", v == Validity::PerBand ? "NO" : "YES", false);
    GDALDriver* driver = GeoTiffDriver();
    ASSERT_NE(driver, nullptr);
    GDALDatasetUniquePtr ds(driver->Create(path.c_str(), columns, rows, bands, type, options.List()));
    ASSERT_TRUE(ds);
    double gt[6] = {500000, 10, 0, 5000000 + 10.0 * rows, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    if (v == Validity::PerDataset)
        ASSERT_EQ(ds->CreateMaskBand(GMF_PER_DATASET), CE_None);
    std::vector<uint8_t> mask(std::size_t(columns) * rows);
    for (int b = 0; b < bands; ++b)
    {
        GDALRasterBand* band = ds->GetRasterBand(b + 1);
        for (int r = 0; r < rows; ++r)
        {
            std::vector<uint8_t> line = TurnedRow(row, size, r + b);
            ASSERT_EQ(band->RasterIO(GF_Write, 0, r, columns, 1, line.data(), columns, 1, type, 0, 0),
                      CE_None);
        }
        if (v == Validity::None || (v == Validity::PerDataset && b > 0))
            continue;
        if (v == Validity::PerBand)
            ASSERT_EQ(band->CreateMaskBand(0), CE_None);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                mask[std::size_t(r) * columns + c] = Empty(v, b, c, r) ? 0 : 255;
        ASSERT_EQ(band->GetMaskBand()->RasterIO(GF_Write, 0, 0, columns, rows, mask.data(), columns, rows,
                                                GDT_Byte, 0, 0),
                  CE_None);
    }
}

// GDAL's reading of every band: its raw cells and its mask.
bool ReadThroughGdal(const std::string& name, Reading& out)
{
    GDALDatasetUniquePtr ds(GDALDataset::Open(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!ds)
        return false;
    out.width = ds->GetRasterXSize();
    out.height = ds->GetRasterYSize();
    const std::size_t n = std::size_t(out.width) * out.height;
    out.cells.clear();
    out.valid.clear();
    for (int b = 1; b <= ds->GetRasterCount(); ++b)
    {
        GDALRasterBand* band = ds->GetRasterBand(b);
        const GDALDataType type = band->GetRasterDataType();
        std::vector<uint8_t> cells(n * GDALGetDataTypeSizeBytes(type)), mask(n);
        if (band->RasterIO(GF_Read, 0, 0, out.width, out.height, cells.data(), out.width, out.height, type, 0,
                           0) != CE_None ||
            band->GetMaskBand()->RasterIO(GF_Read, 0, 0, out.width, out.height, mask.data(), out.width,
                                          out.height, GDT_Byte, 0, 0) != CE_None)
            return false;
        for (uint8_t& m : mask)
            m = m ? 1 : 0;
        out.cells.push_back(std::move(cells));
        out.valid.push_back(std::move(mask));
    }
    return true;
}

// The engine's reading of every band of the first field in its own type (of cellBytes[band]
// bytes a cell), rows turned to run from the north as GDAL's do.
bool ReadThroughEngine(IRasterOps* api, const std::string& path, const std::vector<int>& cellBytes,
                       Reading& out)
{
    uint32_t raster = kNoId, reader = kNoId, bands = 0;
    if (api->OpenRaster(U16(path).c_str(), &raster, 1, 0) != 0)
        return false;
    int64_t columns = 0, rows = 0;
    bool ok = api->GetRasterBandCount(raster, 0, &bands) == 0 &&
              api->GetRasterSize(raster, 0, 0, &columns, &rows) == 0 &&
              api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false) == 0;
    out.width = int(columns);
    out.height = int(rows);
    out.cells.assign(bands, {});
    out.valid.assign(bands, {});
    ok = ok && bands == cellBytes.size();
    for (uint32_t b = 0; ok && b < bands; ++b)
    {
        const int64_t size = cellBytes[b];
        uint32_t type = 0;
        void* d = nullptr;
        uint8_t* v = nullptr;
        ok = api->GetRasterBandDataType(raster, 0, b, &type) == 0 &&
             api->ReadBlock(reader, b, 0, 0, columns, rows, &d, &v, type) == 0;
        for (int64_t r = 0; ok && r < rows; ++r)
        {
            const int64_t from = (rows - 1 - r) * columns;
            const auto* cells = static_cast<const uint8_t*>(d) + from * size;
            out.cells[b].insert(out.cells[b].end(), cells, cells + columns * size);
            out.valid[b].insert(out.valid[b].end(), v + from, v + from + columns);
        }
        api->FreeBuffer(d);
        api->FreeBuffer(v);
    }
    api->ReleaseBlockAccessor(reader);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    return ok;
}

// "" when every band's cells have a value where the wanted ones do and hold the same raw value
// there; else the first cells that differ.
std::string Compare(const Reading& want, const Reading& got, int cellBytes)
{
    if (got.width != want.width || got.height != want.height || got.cells.size() != want.cells.size())
        return "a raster of " + std::to_string(got.width) + " x " + std::to_string(got.height) +
               " cells and " + std::to_string(got.cells.size()) + " bands";
    std::string said;
    int told = 0;
    for (std::size_t b = 0; b < want.cells.size(); ++b)
    {
        if (got.cells[b].size() != want.cells[b].size())
            return "band " + std::to_string(b + 1) + " of another cell size";
        for (std::size_t i = 0; i < want.valid[b].size() && told < 6; ++i)
        {
            const bool valueDiffers =
                want.valid[b][i] && std::memcmp(&want.cells[b][i * cellBytes], &got.cells[b][i * cellBytes],
                                                std::size_t(cellBytes)) != 0;
            if (want.valid[b][i] == got.valid[b][i] && !valueDiffers)
                continue;
            ++told;
            said += "band " + std::to_string(b + 1) + " cell " + std::to_string(i) +
                    (want.valid[b][i] != got.valid[b][i]
                         ? (want.valid[b][i] ? ": empty, has a value in the source"
                                             : ": has a value, empty in the source")
                         : ": another value") +
                    "; ";
        }
    }
    return said;
}
} // namespace native_planes

// Bands without nodata keep every value and their own validity through the native container, one
// band or several: signed bytes, Int64 and UInt64 (the types that have no value to spare for empty
// cells), each band holding its type's ends and the value that marked empty cells before, with no
// mask, GDAL's internal per-dataset mask or a mask of each band's own that differs between the
// bands. The engine writes the native file as its operations do; the engine and GDAL read it back,
// and GDAL reads the GeoTIFF the engine writes from it: each cell's value and validity are GDAL's
// reading of the source.
TEST(NativeDriver, BandsWithoutNodataKeepEveryValueAndTheirOwnValidity)
{
    using namespace native_planes;
    ScratchDir dir;
    Ops api;
    GDALDriver* tiff = GeoTiffDriver();
    ASSERT_NE(tiff, nullptr);
    const std::u16string tiffName = U16(tiff->GetDescription());
    struct Type
    {
        GDALDataType type;
        bool signedBytes;
        const char* name;
    } const types[] = {{GDT_Byte, true, "Int8"}, {GDT_Int64, false, "Int64"}, {GDT_UInt64, false, "UInt64"}};
    int cases = 0;
    for (const Type& t : types)
        for (const int bands : {1, 3})
            for (const Validity v : {Validity::None, Validity::PerDataset, Validity::PerBand})
            {
                const std::string name =
                    std::string(t.name) + "_" + std::to_string(bands) + "_" + std::to_string(int(v));
                SCOPED_TRACE(std::string(t.name) + ", " + std::to_string(bands) + " bands, " +
                             kValidityNames[int(v)]);
                const int cellBytes = GDALGetDataTypeSizeBytes(t.type);
                const std::string tif = dir.File(name + ".tif"), mrr = dir.File(name + ".mrr"),
                                  back = dir.File(name + "_back.tif");
                MakeSource(tif, t.type, t.signedBytes, bands, v, ValuesOf(t.type, t.signedBytes), 4);
                Reading want, got;
                ASSERT_TRUE(ReadThroughGdal(tif, want));
                ASSERT_EQ(want.cells.size(), std::size_t(bands));
                CopyRaster(api.api.get(), tif, mrr, u"KX_MRR");
                ASSERT_TRUE(ReadThroughEngine(api.api.get(), mrr, std::vector<int>(bands, cellBytes), got));
                EXPECT_EQ(Compare(want, got, cellBytes), "") << "read by the engine";
                ASSERT_TRUE(ReadThroughGdal("KX_MRR:0:" + mrr, got));
                EXPECT_EQ(Compare(want, got, cellBytes), "") << "read by GDAL";
                // The GeoTIFF writer marks no empty cell of these types by a value: it keeps them in
                // one per-dataset mask, which cannot hold bands whose empty cells lie apart (as
                // GDAL's reading of the source shows them). Such an export fails its close with
                // 21009 (the output could not be finished) and leaves nothing at the path.
                const bool apart =
                    std::any_of(want.valid.begin(), want.valid.end(),
                                [&](const std::vector<uint8_t>& m) { return m != want.valid[0]; });
                CopyRaster(api.api.get(), mrr, back, tiffName.c_str(), RasterCloseFlags::kDefault,
                           apart ? 21009 : 0);
                if (apart)
                {
                    for (const auto& e : std::filesystem::directory_iterator(dir.File("")))
                        EXPECT_EQ(e.path().filename().string().rfind(name + "_back", 0), std::string::npos)
                            << e.path() << " left by a refused export";
                }
                else
                {
                    ASSERT_TRUE(ReadThroughGdal(back, got));
                    EXPECT_EQ(Compare(want, got, cellBytes), "") << "written to GeoTIFF, read by GDAL";
                }
                ++cases;
            }
    EXPECT_EQ(cases, 18);
}

// The command-line host clips sources GDAL made, three bands with masks of their own that differ
// (a .msk of per-band masks), whole, to GeoTIFF and to the native format. The GeoTIFF writer keeps
// one mask for every band where no value can mark a band's empty cells (signed bytes, 64-bit
// integers): the run fails with 21009 (the output could not be finished) and leaves nothing at
// the output path. Int16 bands mark their empty cells by a value each, and the native format keeps
// a validity plane per band: those land, every band's validity and values as GDAL reads the source.
TEST(NativeDriver, ClipOfBandsWithMasksOfTheirOwnKeepsThemOrIsRefused)
{
    using namespace native_planes;
    ScratchDir dir;
    Ops api; // registers the native drivers for GDAL's reading of the native outputs
    GDALDriver* tiff = GeoTiffDriver();
    ASSERT_NE(tiff, nullptr);
    struct Case
    {
        GDALDataType type;
        bool signedBytes;
        const char* name;
        int tiffStatus; // the exit status of the run to GeoTIFF: 0, or the code it is refused with
    } const cases[] = {{GDT_Byte, true, "Int8", 21009},
                       {GDT_Int64, false, "Int64", 21009},
                       {GDT_UInt64, false, "UInt64", 21009},
                       {GDT_Int16, false, "Int16", 0}};
    constexpr int kBands = 3, kRows = 4;
    for (const Case& c : cases)
    {
        const std::string tif = dir.File(std::string(c.name) + ".tif");
        MakeSource(tif, c.type, c.signedBytes, kBands, Validity::PerBand, ValuesOf(c.type, c.signedBytes),
                   kRows);
        Reading want;
        ASSERT_TRUE(ReadThroughGdal(tif, want));
        ASSERT_EQ(want.cells.size(), std::size_t(kBands));
        ASSERT_NE(want.valid[0], want.valid[1]) << "the bands' masks differ as GDAL reads them";
        const int cellBytes = GDALGetDataTypeSizeBytes(c.type);
        const std::string corners = " 500000 5000000 " + std::to_string(500000 + 10 * want.width) + " " +
                                    std::to_string(5000000 + 10 * kRows);
        for (const bool native : {false, true})
        {
            const std::string out = dir.File(std::string(c.name) + "_out" + (native ? ".mrr" : ".tif"));
            SCOPED_TRACE(std::string(c.name) + " to " + out);
            const std::string log = dir.File("log");
            const int status = std::system((std::string(KX_BIN_DIR) + "/kxraster clip '" + tif + "' '" + out +
                                            "' " + (native ? "KX_MRR" : tiff->GetDescription()) + corners +
                                            " --quiet > '" + log + "' 2>&1")
                                               .c_str());
            const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            const std::string printed = RunCommand("cat '" + log + "'");
            const int wanted = native ? 0 : c.tiffStatus;
            if (wanted)
            {
                EXPECT_EQ(exitCode, 1) << printed;
                EXPECT_NE(printed.find("result " + std::to_string(wanted) + ":"), std::string::npos)
                    << printed;
                EXPECT_NE(printed.find("one mask for all bands"), std::string::npos) << printed;
                for (const auto& e : std::filesystem::directory_iterator(dir.File("")))
                    EXPECT_EQ(e.path().filename().string().rfind(std::string(c.name) + "_out", 0),
                              std::string::npos)
                        << e.path() << " left by a refused run";
                continue;
            }
            ASSERT_EQ(exitCode, 0) << printed;
            Reading got;
            ASSERT_TRUE(ReadThroughGdal(native ? "KX_MRR:0:" + out : out, got));
            EXPECT_EQ(Compare(want, got, cellBytes), "");
        }
    }
}

// The levels of a field with a validity plane per band keep each band's own empty cells: a block
// of 2 x 2 cells empty in one band alone is one empty cell of that band's first level, and of no
// other band's (each level cell has a value where one of the four cells under it has, as GDAL's
// reading of the source's masks shows).
TEST(NativeDriver, LevelsOfBandsWithPlanesOfTheirOwnKeepTheirOwnEmptyCells)
{
    using namespace native_planes;
    ScratchDir dir;
    Ops api;
    const std::string tif = dir.File("blocks.tif"), mrr = dir.File("blocks.mrr");
    constexpr int kSize = 8, kBands = 3;
    {
        CPLConfigOptionSetter external("GDAL_TIFF_INTERNAL_MASK", "NO", false);
        CPLStringList options;
        options.SetNameValue("PHOTOMETRIC", "MINISBLACK");
        GDALDriver* driver = GeoTiffDriver();
        ASSERT_NE(driver, nullptr);
        GDALDatasetUniquePtr ds(driver->Create(tif.c_str(), kSize, kSize, kBands, GDT_Int64, options.List()));
        ASSERT_TRUE(ds);
        double gt[6] = {500000, 10, 0, 5000080, 0, -10};
        ds->SetGeoTransform(gt);
        std::vector<int64_t> cells(kSize * kSize);
        std::vector<uint8_t> mask(kSize * kSize);
        for (int b = 0; b < kBands; ++b)
        {
            for (int i = 0; i < kSize * kSize; ++i)
            {
                cells[std::size_t(i)] = std::numeric_limits<int64_t>::min() + i * (b + 1);
                const int r = i / kSize, c = i % kSize;
                mask[std::size_t(i)] = r / 2 == b && c / 2 == b ? 0 : 255;
            }
            GDALRasterBand* band = ds->GetRasterBand(b + 1);
            ASSERT_EQ(
                band->RasterIO(GF_Write, 0, 0, kSize, kSize, cells.data(), kSize, kSize, GDT_Int64, 0, 0),
                CE_None);
            ASSERT_EQ(band->CreateMaskBand(0), CE_None);
            ASSERT_EQ(band->GetMaskBand()->RasterIO(GF_Write, 0, 0, kSize, kSize, mask.data(), kSize, kSize,
                                                    GDT_Byte, 0, 0),
                      CE_None);
        }
    }
    Reading source;
    ASSERT_TRUE(ReadThroughGdal(tif, source));
    RasterCloseFlags withLevels;
    withLevels.Set(0, 2, 1, 0, 0); // one reduced level
    CopyRaster(api.api.get(), tif, mrr, u"KX_MRR", withLevels);
    GDALDatasetUniquePtr ds(
        GDALDataset::Open(("KX_MRR:0:" + mrr).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(ds);
    constexpr int kHalf = kSize / 2;
    for (int b = 0; b < kBands; ++b)
    {
        SCOPED_TRACE(b + 1);
        GDALRasterBand* band = ds->GetRasterBand(b + 1);
        ASSERT_EQ(band->GetOverviewCount(), 1);
        GDALRasterBand* level = band->GetOverview(0);
        ASSERT_EQ(level->GetXSize(), kHalf);
        std::vector<uint8_t> got(kHalf * kHalf);
        ASSERT_EQ(level->GetMaskBand()->RasterIO(GF_Read, 0, 0, kHalf, kHalf, got.data(), kHalf, kHalf,
                                                 GDT_Byte, 0, 0),
                  CE_None);
        int empty = 0;
        for (int r = 0; r < kHalf; ++r)
            for (int c = 0; c < kHalf; ++c)
            {
                const auto& valid = source.valid[std::size_t(b)];
                const std::size_t at = std::size_t(2 * r) * kSize + 2 * c;
                const bool any = valid[at] || valid[at + 1] || valid[at + kSize] || valid[at + kSize + 1];
                EXPECT_EQ(got[std::size_t(r) * kHalf + c] != 0, any) << "level cell " << c << ", " << r;
                empty += !any;
            }
        EXPECT_EQ(empty, 1);
    }
}

// A field whose bands marked their empty cells by a value (as the container wrote every field of
// several signed-byte or 64-bit bands before it kept their validity in planes) reads as it did:
// a cell that holds its band's mark is empty, every other cell keeps its value.
TEST(NativeDriver, FieldsMarkedByValueReadAsBefore)
{
    using namespace native_planes;
    ScratchDir dir;
    Ops api;
    const std::string path = dir.File("marked.mrr");
    struct Band
    {
        GDALDataType storage;
        bool signedBytes;
        uint32_t dataType;
        double mark;
    } const bands[] = {{GDT_Byte, true, 40, 255.0},
                       {GDT_Int64, false, 43, -9223372036854775808.0},
                       {GDT_UInt64, false, 33, 18446744073709549568.0}};
    constexpr int kColumns = 5, kRows = 3, kTile = 16;
    NativeDirectory d;
    d.title = u"Marked";
    NativeField f;
    f.fieldType = RasterFieldContinuous;
    f.name = u"Cells";
    f.tileWidth = f.tileHeight = kTile;
    f.columns = kColumns;
    f.rows = kRows;
    f.originX = 500000;
    f.originY = 5000000;
    f.cellX = f.cellY = 10;
    for (const Band& b : bands)
        f.bands.push_back({u"", b.dataType, uint32_t(b.storage),
                           uint32_t(GDALGetDataTypeSizeBytes(b.storage)), -1, 1, b.mark});
    d.fields.push_back(f);
    Reading want;
    want.width = kColumns;
    want.height = kRows;
    {
        std::unique_ptr<CNativeContainer> c;
        ASSERT_EQ(CNativeContainer::Create(path, d, c), 0);
        for (uint32_t p = 0; p < 3; ++p)
        {
            const Band& b = bands[p];
            const int size = GDALGetDataTypeSizeBytes(b.storage);
            uint8_t mark[8] = {};
            GDALCopyWords(&b.mark, GDT_Float64, 0, mark, b.storage, 0, 1);
            const std::vector<uint8_t> row = ValuesOf(b.storage, b.signedBytes);
            ASSERT_GE(row.size(), std::size_t(kColumns * size));
            std::vector<uint8_t> tile(std::size_t(kTile) * kTile * size), cells, valid;
            for (int r = 0; r < kRows; ++r)
            {
                const std::vector<uint8_t> line = TurnedRow(row, size, r + int(p));
                std::memcpy(&tile[std::size_t(r) * kTile * size], line.data(), std::size_t(kColumns) * size);
                cells.insert(cells.end(), line.begin(), line.begin() + kColumns * size);
                for (int x = 0; x < kColumns; ++x)
                    valid.push_back(std::memcmp(&line[std::size_t(x) * size], mark, std::size_t(size)) != 0);
            }
            EXPECT_NE(std::count(valid.begin(), valid.end(), 0), 0) << "cells hold the mark";
            want.cells.push_back(cells);
            want.valid.push_back(valid);
            ASSERT_EQ(c->WriteTile(0, 0, p, 0, 0, tile.data()), 0);
        }
        ASSERT_EQ(c->Close(false), 0);
    }
    Reading byEngine, byGdal;
    ASSERT_TRUE(ReadThroughEngine(api.api.get(), path, {1, 8, 8}, byEngine));
    ASSERT_TRUE(ReadThroughGdal("KX_MRR:0:" + path, byGdal));
    ASSERT_EQ(byGdal.cells.size(), 3u);
    for (uint32_t p = 0; p < 3; ++p)
    {
        SCOPED_TRACE(p);
        const auto band = [p](const Reading& r)
        {
            Reading one = r;
            one.cells = {r.cells[p]};
            one.valid = {r.valid[p]};
            return one;
        };
        const int size = GDALGetDataTypeSizeBytes(bands[p].storage);
        EXPECT_EQ(Compare(band(want), band(byEngine), size), "") << "read by the engine";
        EXPECT_EQ(Compare(band(want), band(byGdal), size), "") << "read by GDAL";
    }
}

TEST(NativeDriver, ClassifiedGridHasItsFixedColumns)
{
    ScratchDir dir;
    Ops api;
    const std::string path = dir.File("classes.grc");
    uint32_t info = kNoId, raster = kNoId;
    ASSERT_EQ(api->CreateRasterInfo(&info, 0, 0, 1, 1, 40, 30, u"", 1), 0);
    ASSERT_EQ(api->DefineField(info, 0, RasterFieldClassified, u"Zones", -1, 0, 1), 0);
    ASSERT_EQ(api->DefineBand(info, 0, 0, u"Band1", 30, false), 0); // stored as UInt16 whatever asked
    ASSERT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnValue, u"Other", 32, 0), 0);
    DriverInfo di{};
    ASSERT_EQ(api->GetDriverInfo("KX_Relievo_GRC", &di), 0);
    EXPECT_EQ(di.capabilities & DriverCapability::SeveralFields, 0u);
    EXPECT_NE(di.capabilities & DriverCapability::Classified, 0u);
    EXPECT_STREQ(di.defaultExtension, ".grc");
    ASSERT_EQ(api->GetDriverInfo("KX_MRR", &di), 0);
    EXPECT_NE(di.capabilities & DriverCapability::SeveralFields, 0u);
    ASSERT_EQ(api->CreateRaster(&raster, U16(path).c_str(), u"KX_Relievo_GRC", info, 1, 0), 0);
    api->ReleaseInfo(info);
    ASSERT_EQ(api->SetClassTableRecordCount(raster, 0, 2), 0);
    for (uint32_t r = 0; r < 2; ++r)
    {
        uint16_t value = uint16_t(r + 1);
        uint8_t zero = 0, red = uint8_t(r * 255);
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 0, r, &value, 31, 2), 0);
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 1, r, &zero, 30, 1), 0);
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 2, r, &red, 100, 1), 0);
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 6, r, r ? "Yes" : "No", 80, r ? 4 : 3), 0);
    }
    uint32_t writer = kNoId;
    ASSERT_EQ(api->OpenBlockWriter(raster, &writer, 0, false), 0);
    std::vector<uint16_t> cells(40 * 30);
    std::vector<uint8_t> valid(40 * 30, 1);
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = uint16_t(i % 2 ? 40000 : 1);
    ASSERT_EQ(api->WriteBlock(writer, 0, 0, 0, 40, 30, cells.data(), valid.data(), 31), 0);
    api->ReleaseBlockAccessor(writer);
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDefault, 0), 0);

    Ops other;
    ASSERT_EQ(other->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    DriverInfo rd{};
    ASSERT_EQ(other->GetRasterDriverInfo(raster, &rd), 0);
    EXPECT_STREQ(rd.defaultExtension, ".grc");
    uint32_t type = 0, columns = 0;
    ASSERT_EQ(other->GetRasterBandDataType(raster, 0, 0, &type), 0);
    EXPECT_EQ(type, 31u);
    ASSERT_EQ(other->GetClassTableColumnCount(raster, 0, &columns), 0);
    ASSERT_EQ(columns, 7u);
    const uint32_t kinds[7] = {0, 4, 4, 4, 4, 4, 4}, types[7] = {31, 30, 100, 101, 102, 30, 80};
    for (uint32_t c = 0; c < 7; ++c)
    {
        uint32_t k = 99, t = 99;
        ASSERT_EQ(other->GetClassTableColumnKind(raster, 0, c, &k), 0);
        ASSERT_EQ(other->GetClassTableColumnType(raster, 0, c, &t), 0);
        EXPECT_EQ(k, kinds[c]);
        EXPECT_EQ(t, types[c]);
    }
    void* v = nullptr;
    uint32_t t = 0, size = 0;
    ASSERT_EQ(other->ReadClassTableCell(raster, 0, 6, 1, &v, &t, &size), 0);
    EXPECT_EQ(std::string(static_cast<char*>(v), size), std::string("Yes", 4));
    other->FreeBuffer(v);
    uint32_t reader = kNoId;
    ASSERT_EQ(other->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    void* d = nullptr;
    uint8_t* valid2 = nullptr;
    ASSERT_EQ(other->ReadBlock(reader, 0, 0, 0, 40, 30, &d, &valid2, 31), 0);
    EXPECT_EQ(std::memcmp(d, cells.data(), cells.size() * 2), 0);
    other->FreeBuffer(d);
    other->FreeBuffer(valid2);
    other->ReleaseBlockAccessor(reader);
    other->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

TEST(NativeDriver, DiscardAndFailedCommitLeaveThePreviousFile)
{
    ScratchDir dir;
    Ops api;
    const std::string path = dir.File("kept.mrr");
    WriteTwoFields(api.api.get(), path);
    const auto before = ReadAll(path);
    uint32_t info = kNoId, raster = kNoId;
    ASSERT_EQ(api->CreateRasterInfo(&info, 0, 0, 1, 1, 10, 10, u"", 1), 0);
    ASSERT_EQ(api->DefineField(info, 0, RasterFieldContinuous, u"F", -1, 0, 1), 0);
    ASSERT_EQ(api->DefineBand(info, 0, 0, u"B", 51, false), 0);
    ASSERT_EQ(api->CreateRaster(&raster, U16(path).c_str(), u"KX_MRR", info, 1, 0), 0);
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDiscard, 0), 0);
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"kept.mrr"});
    // A folder at the output path is refused; nothing stays behind.
    const std::string folder = dir.File("folder.mrr");
    std::filesystem::create_directories(folder + "/inside");
    EXPECT_EQ(api->CreateRaster(&raster, U16(folder).c_str(), u"KX_MRR", info, 1, 0),
              HostResult::CreateFailed);
    // A folder that appears while the output is written: the commit fails and removes its file.
    const std::string late = dir.File("late.mrr");
    ASSERT_EQ(api->CreateRaster(&raster, U16(late).c_str(), u"KX_MRR", info, 1, 0), 0);
    std::filesystem::create_directories(late + "/inside");
    EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDefault, 0), HostResult::CommitFailed);
    EXPECT_TRUE(std::filesystem::is_directory(late + "/inside"));
    std::filesystem::remove_all(late);
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));
    auto names = dir.Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder.mrr", "kept.mrr"}));
    api->ReleaseInfo(info);
    // A successful write replaces the previous file.
    ASSERT_EQ(api->CreateRasterInfo(&info, 0, 0, 1, 1, 10, 10, u"", 1), 0);
    ASSERT_EQ(api->DefineField(info, 0, RasterFieldContinuous, u"F", -1, 0, 1), 0);
    ASSERT_EQ(api->DefineBand(info, 0, 0, u"B", 51, false), 0);
    ASSERT_EQ(api->CreateRaster(&raster, U16(path).c_str(), u"KX_MRR", info, 1, 0), 0);
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDefault, 0), 0);
    api->ReleaseInfo(info);
    EXPECT_NE(ReadAll(path), before);
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    uint32_t fields = 0;
    ASSERT_EQ(api->GetRasterFieldCount(raster, &fields), 0);
    EXPECT_EQ(fields, 1u);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

// Truncations and flipped bytes: a clear code at open or at the damaged tile, never wrong data.
TEST(NativeDriver, DamagedFilesGiveClearCodes)
{
    ScratchDir dir;
    Ops api;
    const std::string path = dir.File("good.mrr");
    WriteTwoFields(api.api.get(), path);
    const auto good = ReadAll(path);
    std::vector<std::vector<uint8_t>> damaged;
    for (size_t keep : {size_t(10), size_t(60), good.size() / 4, good.size() / 2, good.size() - 64})
        damaged.emplace_back(good.begin(), good.begin() + std::ptrdiff_t(keep));
    std::mt19937 random(7);
    for (int i = 0; i < 30; ++i)
    {
        auto bytes = good;
        bytes[random() % bytes.size()] ^= 0x10;
        damaged.push_back(bytes);
    }
    int refused = 0;
    for (size_t i = 0; i < damaged.size(); ++i)
    {
        SCOPED_TRACE(i);
        const std::string bad = dir.File("bad" + std::to_string(i) + ".mrr");
        WriteAll(bad, damaged[i]);
        uint32_t raster = kNoId;
        const int rc = api->OpenRaster(U16(bad).c_str(), &raster, 1, 0);
        if (rc)
        {
            EXPECT_TRUE((rc >= 21100 && rc <= 21105) || rc == HostResult::OpenFailed) << rc;
            ++refused;
            continue;
        }
        uint32_t reader = kNoId;
        if (api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false) == 0)
        {
            void* d = nullptr;
            uint8_t* v = nullptr;
            const int read = api->ReadBlock(reader, 0, 0, 0, kColumns, kRows, &d, &v, 51);
            if (read == 0)
            {
                int wrong = 0;
                for (int64_t r = 0; r < kRows; ++r)
                    for (int64_t c = 0; c < kColumns; ++c)
                        wrong +=
                            v[r * kColumns + c] && static_cast<float*>(d)[r * kColumns + c] != Height(c, r);
                EXPECT_EQ(wrong, 0);
                api->FreeBuffer(d);
                api->FreeBuffer(v);
            }
            else
            {
                EXPECT_EQ(read, HostResult::ReadFailed);
                ++refused;
            }
            api->ReleaseBlockAccessor(reader);
        }
        api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    }
    EXPECT_GE(refused, 5);
    // The texts of the native codes are in the message table.
    uint32_t raster = kNoId;
    WriteAll(dir.File("short.mrr"), std::vector<uint8_t>(good.begin(), good.begin() + 200));
    EXPECT_NE(api->OpenRaster(U16(dir.File("short.mrr")).c_str(), &raster, 1, 0), 0);
}

// Combine writes several fields through the multi-field driver; the command-line host copies a
// field back to GeoTIFF with the same operation, cell for cell.
TEST(NativeDriver, CombineWritesSeveralFieldsAndCopiesBackToGeoTiff)
{
    ScratchDir dir;
    RasterSpec heights;
    heights.width = 300;
    heights.height = 200;
    heights.value = [](int, int x, int y) { return std::sin(x / 10.0) * y; };
    RasterSpec classes = heights;
    classes.type = GDT_Byte;
    classes.value = [](int, int x, int y) { return (x / 50 + y / 40) % 4; };
    MakeRaster(dir.File("a.tif"), heights);
    MakeRaster(dir.File("b.tif"), classes);
    const std::string tool = std::string(KX_BIN_DIR) + "/kxraster ";
    const std::string quiet = " > '" + dir.File("log") + "' 2>&1";
    ASSERT_EQ(std::system((tool + "combine '" + dir.File("two.mrr") + "' KX_MRR '" + dir.File("a.tif") +
                           "' + '" + dir.File("b.tif") + "'" + quiet)
                              .c_str()),
              0)
        << RunCommand("cat '" + dir.File("log") + "'");
    Ops api;
    uint32_t raster = kNoId, fields = 0;
    ASSERT_EQ(api->OpenRaster(U16(dir.File("two.mrr")).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->GetRasterFieldCount(raster, &fields), 0);
    EXPECT_EQ(fields, 2u);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    for (int field = 1; field <= 2; ++field)
    {
        const std::string back = dir.File("back" + std::to_string(field) + ".tif");
        ASSERT_EQ(std::system((tool + "combine '" + back + "' GTiff '" + dir.File("two.mrr") + "#" +
                               std::to_string(field) + ":1'" + quiet)
                                  .c_str()),
                  0)
            << RunCommand("cat '" + dir.File("log") + "'");
        EXPECT_EQ(Checksums(back), Checksums(dir.File(field == 1 ? "a.tif" : "b.tif")));
    }
}

// An existing native raster opened for update through GDAL (as GDAL's own tools do): the blocks
// written reach the file when the dataset closes, reads of several tiles at once (decoded
// together) see them, and a damaged file is refused for update with its code, untouched.
TEST(NativeDriver, UpdateThroughGdalReachesTheFileAtClose)
{
    ScratchDir dir;
    Ops api;
    const std::string path = dir.File("edit.mrr");
    WriteTwoFields(api.api.get(), path);
    const auto before = ReadAll(path);
    std::vector<float> patch(100 * 70);
    for (std::size_t i = 0; i < patch.size(); ++i)
        patch[i] = 1000.0f + float(i % 977) * 0.5f;
    GDALDatasetH ds =
        GDALOpenEx(("KX_MRR:0:" + path).c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 30, 20, 100, 70, patch.data(), 100, 70,
                           GDT_Float32, 0, 0),
              CE_None);
    GDALFlushCache(ds);
    EXPECT_EQ(ReadAll(path), before); // not before the close
    GDALClose(ds);
    EXPECT_NE(ReadAll(path), before);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"edit.mrr"});

    uint32_t raster = kNoId, reader = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    void* d = nullptr;
    uint8_t* v = nullptr;
    ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, kColumns, kRows, &d, &v, 51), 0);
    int wrong = 0;
    for (int64_t r = 0; r < kRows; ++r)
        for (int64_t c = 0; c < kColumns; ++c)
        {
            // Rows of the host run from the south, GDAL's from the north.
            const int64_t gr = kRows - 1 - r;
            const bool patched = c >= 30 && c < 130 && gr >= 20 && gr < 90;
            const float want = patched ? patch[(gr - 20) * 100 + (c - 30)] : Height(c, r);
            const bool wantValid = patched || HeightValid(c, r);
            wrong += (v[r * kColumns + c] != 0) != wantValid ||
                     (wantValid && static_cast<float*>(d)[r * kColumns + c] != want);
        }
    EXPECT_EQ(wrong, 0);
    api->FreeBuffer(d);
    api->FreeBuffer(v);
    api->ReleaseBlockAccessor(reader);
    // The other field is as it was.
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 1, INT64_MIN, INT64_MAX, 0, false), 0);
    ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, kColumns, kRows, &d, &v, 31), 0);
    wrong = 0;
    for (int64_t r = 0; r < kRows; ++r)
        for (int64_t c = 0; c < kColumns; ++c)
            wrong += (v[r * kColumns + c] != 0) != CoverWritten(c, r) ||
                     (CoverWritten(c, r) && static_cast<uint16_t*>(d)[r * kColumns + c] != Cover(c, r));
    EXPECT_EQ(wrong, 0);
    api->FreeBuffer(d);
    api->FreeBuffer(v);
    api->ReleaseBlockAccessor(reader);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);

    // Damaged: refused for update with the native code, the file as it was, no copy behind.
    auto damaged = ReadAll(path);
    damaged.resize(damaged.size() * 2 / 3);
    WriteAll(path, damaged);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    ds = GDALOpenEx(("KX_MRR:0:" + path).c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
    CPLPopErrorHandler();
    EXPECT_EQ(ds, nullptr);
    const int code = KXHost::Native::TakeOpenFailure(0);
    EXPECT_TRUE(code == KXHost::Native::NativeResult::Damaged ||
                code == KXHost::Native::NativeResult::OpenFailed)
        << code;
    EXPECT_EQ(ReadAll(path), damaged);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"edit.mrr"});
}

// Edits of a destination description (removing fields and bands, changing their counts, clearing
// class-table columns, starting from an empty description): indices shift down after a removal,
// new entries are empty, and the output created from the edited description is what GDAL reads.
#include <string>

#include "host_rasterops/RasterTestSupport.h"

using namespace KXTest;

namespace
{

std::u16string FieldName(IRasterOps& api, uint32_t info, uint32_t field)
{
    FieldInfo* f = nullptr;
    EXPECT_EQ(api.GetFieldInfo(info, field, &f), 0);
    return f ? std::u16string(f->name) : std::u16string(u"?");
}

std::u16string BandName(IRasterOps& api, uint32_t info, uint32_t field, uint32_t band)
{
    BandInfo* b = nullptr;
    EXPECT_EQ(api.GetBandInfo(info, field, band, &b), 0);
    return b ? std::u16string(b->name) : std::u16string(u"?");
}

uint32_t BandCount(IRasterOps& api, uint32_t info, uint32_t field)
{
    uint32_t n = 99;
    EXPECT_EQ(api.GetBandCount(info, field, &n), 0);
    return n;
}

uint32_t FieldCount(IRasterOps& api, uint32_t info)
{
    uint32_t n = 99;
    EXPECT_EQ(api.GetFieldCount(info, &n), 0);
    return n;
}

} // namespace

TEST(HostDescriptions, RemovalsShiftIndicesAndTheEditedDescriptionIsWhatGdalReads)
{
    ScratchDir dir;
    Ops api;
    uint32_t info = kNoId;
    ASSERT_EQ(api->CreateRasterInfo(&info, 1000, 2000, 10, 5, 30, 20, u"", 3), 0);
    const char16_t* fields[] = {u"first", u"second", u"third"};
    const char16_t* bands[] = {u"b0", u"b1", u"b2"};
    const uint32_t types[] = {30, 41, 51}; // UInt8, Int16, Real32
    for (uint32_t f = 0; f < 3; ++f)
    {
        ASSERT_EQ(api->DefineField(info, f, RasterFieldContinuous, fields[f], -1, 0, 3), 0);
        for (uint32_t b = 0; b < 3; ++b)
            ASSERT_EQ(api->DefineBand(info, f, b, bands[b], types[b], false), 0);
    }

    // A removed field takes its index with it: the next one moves down.
    ASSERT_EQ(api->RemoveField(info, 1), 0);
    EXPECT_EQ(FieldCount(*api.api, info), 2u);
    EXPECT_EQ(FieldName(*api.api, info, 0), u"first");
    EXPECT_EQ(FieldName(*api.api, info, 1), u"third");
    EXPECT_NE(api->RemoveField(info, 2), 0);
    EXPECT_NE(api->RemoveField(0xABCDEF, 0), 0);

    // Bands likewise, with their types.
    ASSERT_EQ(api->RemoveBand(info, 0, 1), 0);
    ASSERT_EQ(BandCount(*api.api, info, 0), 2u);
    EXPECT_EQ(BandName(*api.api, info, 0, 1), u"b2");
    BandInfo* moved = nullptr;
    ASSERT_EQ(api->GetBandInfo(info, 0, 1, &moved), 0);
    EXPECT_EQ(moved->dataType, 51u);
    EXPECT_NE(api->RemoveBand(info, 0, 2), 0);
    EXPECT_EQ(BandCount(*api.api, info, 1), 3u); // the other field keeps its bands

    // Growing adds empty entries after the kept ones; shrinking drops from the end.
    ASSERT_EQ(api->SetBandCount(info, 1, 5), 0);
    EXPECT_EQ(BandCount(*api.api, info, 1), 5u);
    EXPECT_EQ(BandName(*api.api, info, 1, 2), u"b2");
    EXPECT_EQ(BandName(*api.api, info, 1, 4), u"");
    ASSERT_EQ(api->SetBandCount(info, 1, 1), 0);
    EXPECT_EQ(BandCount(*api.api, info, 1), 1u);
    EXPECT_EQ(BandName(*api.api, info, 1, 0), u"b0");
    ASSERT_EQ(api->SetFieldCount(info, 4), 0);
    EXPECT_EQ(FieldCount(*api.api, info), 4u);
    EXPECT_EQ(FieldName(*api.api, info, 1), u"third");
    EXPECT_EQ(FieldName(*api.api, info, 3), u"");
    EXPECT_EQ(BandCount(*api.api, info, 3), 0u);
    ASSERT_EQ(api->SetFieldCount(info, 1), 0);
    EXPECT_EQ(FieldCount(*api.api, info), 1u);
    EXPECT_EQ(FieldName(*api.api, info, 0), u"first");

    // Class-table columns are cleared by a reset, and can be defined again afterwards.
    ASSERT_EQ(api->AddClassTableColumn(info, 0, 0, u"Value", 32, 0), 0);
    ASSERT_EQ(api->AddClassTableColumn(info, 0, 3, u"Label", 80, 0), 0);
    FieldInfo* field = nullptr;
    ASSERT_EQ(api->GetFieldInfo(info, 0, &field), 0);
    EXPECT_EQ(field->classTableColumnCount, 2u);
    ASSERT_EQ(api->ResetClassTable(info, 0), 0);
    EXPECT_EQ(field->classTableColumnCount, 0u);
    EXPECT_EQ(field->classTableColumns[0].name[0], u'\0');
    EXPECT_NE(api->ResetClassTable(info, 1), 0);

    // The output made from the edited description: one field, bands b0 (UInt8) and b2 (Real32).
    const std::string out = dir.File("edited.tif");
    uint32_t raster = kNoId;
    ASSERT_EQ(api->CreateRaster(&raster, U16(out).c_str(), u"GTiff", info, 2, 0), 0);
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDefault, 0), 0);
    api->ReleaseInfo(info);
    // A GeoTIFF's bands share one storage type, the widest; each band's own code is kept.
    ASSERT_EQ(api->OpenRaster(U16(out).c_str(), &raster, 1, 0), 0);
    uint32_t n = 0, type0 = 0, type1 = 0;
    ASSERT_EQ(api->GetRasterBandCount(raster, 0, &n), 0);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(api->GetRasterBandDataType(raster, 0, 0, &type0), 0);
    ASSERT_EQ(api->GetRasterBandDataType(raster, 0, 1, &type1), 0);
    EXPECT_EQ(type0, 30u);
    EXPECT_EQ(type1, 51u);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    GDALDatasetUniquePtr back(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetRasterXSize(), 30);
    EXPECT_EQ(back->GetRasterYSize(), 20);
    ASSERT_EQ(back->GetRasterCount(), 2);
    EXPECT_EQ(back->GetRasterBand(1)->GetRasterDataType(), GDT_Float32);
    EXPECT_EQ(back->GetRasterBand(2)->GetRasterDataType(), GDT_Float32);
    double gt[6];
    ASSERT_EQ(back->GetGeoTransform(gt), CE_None);
    EXPECT_DOUBLE_EQ(gt[0], 1000.0);
    EXPECT_DOUBLE_EQ(gt[3], 2000.0 + 20 * 5.0); // the origin is the lower-left corner
    EXPECT_DOUBLE_EQ(gt[5], -5.0);
}

TEST(HostDescriptions, AnEmptyDescriptionIsFilledByCopyingRecordsIntoIt)
{
    ScratchDir dir;
    RasterSpec s;
    s.width = 24;
    s.height = 16;
    s.bands = 2;
    s.type = GDT_Int16;
    const std::string in = dir.File("in.tif");
    MakeRaster(in, s);
    Ops api;
    uint32_t src = kNoId, from = kNoId, info = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(in).c_str(), &src, 1, 0), 0);
    ASSERT_EQ(api->CreateRasterInfoFromRaster(src, &from, 0), 0);
    ASSERT_EQ(api->CreateEmptyRasterInfo(&info), 0);
    EXPECT_EQ(FieldCount(*api.api, info), 0u);
    // Nothing to create from a description without fields.
    uint32_t raster = kNoId;
    EXPECT_NE(api->CreateRaster(&raster, U16(dir.File("none.tif")).c_str(), u"GTiff", info, 2, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.tif")));

    // Records are values: the caller copies them whole, then sets the counts.
    RasterInfo *sourceRaster = nullptr, *targetRaster = nullptr;
    ASSERT_EQ(api->GetRasterInfo(from, &sourceRaster), 0);
    ASSERT_EQ(api->GetRasterInfo(info, &targetRaster), 0);
    *targetRaster = *sourceRaster;
    ASSERT_EQ(api->SetFieldCount(info, 1), 0);
    FieldInfo *sourceField = nullptr, *targetField = nullptr;
    ASSERT_EQ(api->GetFieldInfo(from, 0, &sourceField), 0);
    ASSERT_EQ(api->GetFieldInfo(info, 0, &targetField), 0);
    *targetField = *sourceField;
    ASSERT_EQ(api->SetBandCount(info, 0, 1), 0); // keep the second band only
    BandInfo *sourceBand = nullptr, *targetBand = nullptr;
    ASSERT_EQ(api->GetBandInfo(from, 0, 1, &sourceBand), 0);
    ASSERT_EQ(api->GetBandInfo(info, 0, 0, &targetBand), 0);
    *targetBand = *sourceBand;

    const std::string out = dir.File("copy.tif");
    ASSERT_EQ(api->CreateRaster(&raster, U16(out).c_str(), u"GTiff", info, 2, 0), 0);
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDefault, 0), 0);
    api->CloseRaster(src, RasterCloseFlags::kInput, 0);
    api->ReleaseInfo(from);
    api->ReleaseInfo(info);
    GDALDatasetUniquePtr back(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetRasterXSize(), 24);
    EXPECT_EQ(back->GetRasterYSize(), 16);
    ASSERT_EQ(back->GetRasterCount(), 1);
    EXPECT_EQ(back->GetRasterBand(1)->GetRasterDataType(), GDT_Int16);
    double gt[6];
    ASSERT_EQ(back->GetGeoTransform(gt), CE_None);
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(gt[i], s.gt[i]) << i;
}

// What GDAL shows of a Classified output's class table: the attribute table, category names and
// colour table that the host writes at close for every column kind, read back through GDAL; the
// ".aux.xml" that holds them is one of the output's files.
#include <cpl_conv.h>
#include <gdal_rat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "RasterTestSupport.h"

using namespace KXTest;

namespace
{

int ColumnNamed(const GDALRasterAttributeTable* rat, const char* name)
{
    for (int i = 0; i < rat->GetColumnCount(); ++i)
        if (std::strcmp(rat->GetNameOfCol(i), name) == 0)
            return i;
    return -1;
}

struct Record
{
    uint32_t value;
    uint8_t red, green, blue;
    std::u16string label;
    double share;
};

// A Classified Byte output of one 32 x 16 tile whose cells name records 0..3, with a class table
// of every kind GDAL's table has to show: a value, channel colours, a UTF-16 label, a real, a
// column that takes the name "Index", and byte strings.
std::string MakeClassified(const ScratchDir& dir, Ops& api, const std::string& name,
                           const std::vector<Record>& records, std::vector<std::u16string>* files = nullptr)
{
    const std::string path = dir.File(name);
    uint32_t info = kNoId, raster = kNoId, writer = kNoId;
    EXPECT_EQ(api->CreateRasterInfo(&info, 500, 600, 2, 2, 32, 16, u"", 1), 0);
    EXPECT_EQ(api->DefineField(info, 0, RasterFieldClassified, u"Classes", 1, 6, 1), 0);
    EXPECT_EQ(api->DefineBand(info, 0, 0, u"Index", 30, false), 0);
    EXPECT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnValue, u"Value", 32, 0), 0);
    EXPECT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnRed, u"R", 100, 0), 0);
    EXPECT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnGreen, u"G", 101, 0), 0);
    EXPECT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnBlue, u"B", 102, 0), 0);
    EXPECT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnLabel, u"Name", 83, 0), 0);
    EXPECT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnOtherData, u"Share", 52, 0), 0);
    EXPECT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnOtherData, u"Index", 31, 0), 0);
    EXPECT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnOtherData, u"Blob", 90, 0), 0);
    EXPECT_EQ(api->CreateRaster(&raster, U16(path).c_str(), u"GTiff", info, 2, 0), 0);
    if (files)
    {
        EXPECT_EQ(api->GetRasterFileList(raster, files), 0);
    }
    EXPECT_EQ(api->SetClassTableRecordCount(raster, 0, uint32_t(records.size())), 0);
    for (uint32_t r = 0; r < records.size(); ++r)
    {
        const Record& rec = records[r];
        EXPECT_EQ(api->WriteClassTableCell(raster, 0, 0, r, &rec.value, 32, 4), 0);
        EXPECT_EQ(api->WriteClassTableCell(raster, 0, 1, r, &rec.red, 100, 1), 0);
        EXPECT_EQ(api->WriteClassTableCell(raster, 0, 2, r, &rec.green, 101, 1), 0);
        EXPECT_EQ(api->WriteClassTableCell(raster, 0, 3, r, &rec.blue, 102, 1), 0);
        EXPECT_EQ(api->WriteClassTableCell(raster, 0, 4, r, rec.label.data(), 83,
                                           uint32_t(rec.label.size() * sizeof(char16_t))),
                  0);
        EXPECT_EQ(api->WriteClassTableCell(raster, 0, 5, r, &rec.share, 52, 8), 0);
        const uint16_t other = uint16_t(900 + r);
        EXPECT_EQ(api->WriteClassTableCell(raster, 0, 6, r, &other, 31, 2), 0);
        const uint8_t blob[3] = {1, 2, 3};
        EXPECT_EQ(api->WriteClassTableCell(raster, 0, 7, r, blob, 90, 3), 0);
    }
    EXPECT_EQ(api->OpenBlockWriter(raster, &writer, 0, false), 0);
    std::vector<uint8_t> cells(32 * 16), valid(32 * 16, 1);
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = uint8_t(i % records.size());
    EXPECT_EQ(api->WriteBlock(writer, 0, 0, 0, 32, 16, cells.data(), valid.data(), 30), 0);
    api->ReleaseBlockAccessor(writer);
    EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDefault, 0), 0);
    api->ReleaseInfo(info);
    return path;
}

const std::vector<Record> kRecords = {{11, 200, 10, 20, u"For\u00eat", 0.25},
                                      {12, 0, 90, 250, u"Eau", 0.5},
                                      {13, 7, 8, 9, u"", 1.75},
                                      {14, 255, 255, 0, u"Champs de bl\u00e9", -3}};

} // namespace

TEST(HostRasterOpsGdalClassTables, EveryColumnKindShowsInGdalsAttributeTable)
{
    ScratchDir dir;
    Ops api;
    std::vector<std::u16string> files;
    const std::string path = MakeClassified(dir, api, "land use.tif", kRecords, &files);
    // The output names its side file with its raster while it is written.
    EXPECT_NE(std::find(files.begin(), files.end(), U16(path + ".aux.xml")), files.end());
    EXPECT_TRUE(std::filesystem::exists(path + ".aux.xml"));
    EXPECT_FALSE(std::filesystem::exists(path + ".msk"));

    GDALAllRegister();
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    ASSERT_NE(ds, nullptr);
    GDALRasterBand* band = ds->GetRasterBand(1);
    const GDALRasterAttributeTable* rat = band->GetDefaultRAT();
    ASSERT_NE(rat, nullptr);
    EXPECT_EQ(rat->GetTableType(), GRTT_THEMATIC);
    ASSERT_EQ(rat->GetRowCount(), int(kRecords.size()));
    // Columns in the class table's order, the colour as three channels, byte strings left out,
    // the record index last under a name of its own.
    const std::vector<std::pair<std::string, GDALRATFieldUsage>> expected = {
        {"Value", GFU_Generic}, {"Red", GFU_Red},       {"Green", GFU_Green},   {"Blue", GFU_Blue},
        {"Name", GFU_Name},     {"Share", GFU_Generic}, {"Index", GFU_Generic}, {"Index_2", GFU_MinMax}};
    ASSERT_EQ(rat->GetColumnCount(), int(expected.size()));
    for (int i = 0; i < rat->GetColumnCount(); ++i)
    {
        EXPECT_EQ(rat->GetNameOfCol(i), expected[i].first);
        EXPECT_EQ(rat->GetUsageOfCol(i), expected[i].second) << i;
    }
    EXPECT_EQ(rat->GetTypeOfCol(ColumnNamed(rat, "Value")), GFT_Integer);
    EXPECT_EQ(rat->GetTypeOfCol(ColumnNamed(rat, "Share")), GFT_Real);
    EXPECT_EQ(rat->GetTypeOfCol(ColumnNamed(rat, "Name")), GFT_String);
    char** categories = band->GetCategoryNames();
    ASSERT_EQ(CSLCount(categories), int(kRecords.size()));
    const GDALColorTable* colours = band->GetColorTable();
    ASSERT_NE(colours, nullptr);
    for (int r = 0; r < int(kRecords.size()); ++r)
    {
        SCOPED_TRACE(r);
        const Record& rec = kRecords[r];
        // The cell value r stands for record r.
        EXPECT_EQ(rat->GetRowOfValue(double(r)), r);
        EXPECT_EQ(rat->GetValueAsInt(r, ColumnNamed(rat, "Index_2")), r);
        EXPECT_EQ(rat->GetValueAsInt(r, ColumnNamed(rat, "Value")), int(rec.value));
        EXPECT_EQ(rat->GetValueAsInt(r, ColumnNamed(rat, "Red")), rec.red);
        EXPECT_EQ(rat->GetValueAsInt(r, ColumnNamed(rat, "Green")), rec.green);
        EXPECT_EQ(rat->GetValueAsInt(r, ColumnNamed(rat, "Blue")), rec.blue);
        EXPECT_DOUBLE_EQ(rat->GetValueAsDouble(r, ColumnNamed(rat, "Share")), rec.share);
        EXPECT_EQ(rat->GetValueAsInt(r, ColumnNamed(rat, "Index")), 900 + r);
        const GDALColorEntry* e = colours->GetColorEntry(r);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->c1, rec.red);
        EXPECT_EQ(e->c2, rec.green);
        EXPECT_EQ(e->c3, rec.blue);
    }
    // Labels as UTF-8, the same in the table and the category names.
    const char* utf8[4] = {"For\xc3\xaat", "Eau", "", "Champs de bl\xc3\xa9"};
    for (int r = 0; r < 4; ++r)
    {
        EXPECT_STREQ(rat->GetValueAsString(r, ColumnNamed(rat, "Name")), utf8[r]);
        EXPECT_STREQ(categories[r], utf8[r]);
    }
    GDALClose(ds);
    // GDAL's own listing shows it.
    const std::string info = RunCommand("gdalinfo '" + path + "'");
    EXPECT_NE(info.find("<GDALRasterAttributeTable"), std::string::npos) << info;
    EXPECT_NE(info.find("Champs de bl\xc3\xa9"), std::string::npos) << info;

    // Our own table is still what the host reads back, whatever the side file says.
    ASSERT_EQ(RunCommand("sed -i 's/Eau/Lac/g' '" + path + ".aux.xml' && echo ok"), "ok\n");
    uint32_t raster = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    void* v = nullptr;
    uint32_t type = 0, size = 0;
    ASSERT_EQ(api->ReadClassTableCell(raster, 0, 4, 1, &v, &type, &size), 0);
    EXPECT_EQ(type, 83u);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(v), size / 2), u"Eau");
    api->FreeBuffer(v);
    uint32_t columns = 0;
    ASSERT_EQ(api->GetClassTableColumnCount(raster, 0, &columns), 0);
    EXPECT_EQ(columns, 8u);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

TEST(HostRasterOpsGdalClassTables, SideFileGoesWithTheOutputSet)
{
    ScratchDir dir;
    Ops api;
    const std::string path = MakeClassified(dir, api, "out.tif", kRecords);
    ASSERT_TRUE(std::filesystem::exists(path + ".aux.xml"));

    // A discarded output leaves neither its raster nor its side file, and the older ones stand.
    const auto bytes = [](const std::string& p) { return RunCommand("md5sum < '" + p + "'"); };
    const std::string oldRaster = bytes(path), oldSide = bytes(path + ".aux.xml");
    {
        uint32_t info = kNoId, raster = kNoId;
        ASSERT_EQ(api->CreateRasterInfo(&info, 500, 600, 2, 2, 32, 16, u"", 1), 0);
        ASSERT_EQ(api->DefineField(info, 0, RasterFieldClassified, u"Classes", 1, 6, 1), 0);
        ASSERT_EQ(api->DefineBand(info, 0, 0, u"Index", 30, false), 0);
        ASSERT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnLabel, u"Label", 82, 0), 0);
        ASSERT_EQ(api->CreateRaster(&raster, U16(path).c_str(), u"GTiff", info, 2, 0), 0);
        ASSERT_EQ(api->SetClassTableRecordCount(raster, 0, 1), 0);
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 0, 0, "x", 82, 1), 0);
        ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags(RasterCloseFlags::kDiscard), 0), 0);
        api->ReleaseInfo(info);
    }
    std::vector<std::string> names = dir.Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"out.tif", "out.tif.aux.xml"}));
    EXPECT_EQ(bytes(path), oldRaster);
    EXPECT_EQ(bytes(path + ".aux.xml"), oldSide);

    // A new Classified output replaces both; a Continuous one takes the older side file with it.
    MakeClassified(dir, api, "out.tif", {{21, 1, 2, 3, u"Seul", 0}});
    GDALAllRegister();
    {
        GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
        ASSERT_NE(ds, nullptr);
        const GDALRasterAttributeTable* rat = ds->GetRasterBand(1)->GetDefaultRAT();
        ASSERT_NE(rat, nullptr);
        EXPECT_EQ(rat->GetRowCount(), 1);
        EXPECT_STREQ(rat->GetValueAsString(0, ColumnNamed(rat, "Name")), "Seul");
        GDALClose(ds);
    }
    {
        uint32_t info = kNoId, raster = kNoId;
        ASSERT_EQ(api->CreateRasterInfo(&info, 500, 600, 2, 2, 32, 16, u"", 1), 0);
        ASSERT_EQ(api->DefineField(info, 0, RasterFieldContinuous, u"Heights", 1, 6, 1), 0);
        ASSERT_EQ(api->DefineBand(info, 0, 0, u"Band1", 51, false), 0);
        ASSERT_EQ(api->CreateRaster(&raster, U16(path).c_str(), u"GTiff", info, 2, 0), 0);
        ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDefault, 0), 0);
        api->ReleaseInfo(info);
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.tif"});
}

// With GDAL's side files turned off by the user, GDAL keeps no attribute table: the output is
// written as before, without a side file, and its classes are still read back from the file.
TEST(HostRasterOpsGdalClassTables, WithoutGdalSideFilesTheOutputStandsAlone)
{
    ScratchDir dir;
    Ops api;
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    const std::string path = MakeClassified(dir, api, "out.tif", kRecords);
    CPLSetConfigOption("GDAL_PAM_ENABLED", nullptr);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.tif"});
    uint32_t raster = kNoId, records = 0;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->GetClassTableRecordCount(raster, 0, &records), 0);
    EXPECT_EQ(records, kRecords.size());
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

// A class table of up to 65536 records shows in GDAL; a larger one is kept in the file alone
// (GDAL would build a side file of more than 1.4 KB a record in memory), and the output stands.
TEST(HostRasterOpsGdalClassTables, TablesBeyond65536RecordsStayOutOfGdal)
{
    ScratchDir dir;
    Ops api;
    for (const uint32_t records : {65536u, 65537u})
    {
        SCOPED_TRACE(records);
        const std::string path = dir.File("many" + std::to_string(records) + ".tif");
        uint32_t info = kNoId, raster = kNoId;
        ASSERT_EQ(api->CreateRasterInfo(&info, 500, 600, 2, 2, 32, 16, u"", 1), 0);
        ASSERT_EQ(api->DefineField(info, 0, RasterFieldClassified, u"Classes", 1, 6, 1), 0);
        ASSERT_EQ(api->DefineBand(info, 0, 0, u"Index", 32, false), 0);
        ASSERT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnValue, u"Value", 32, 0), 0);
        ASSERT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnLabel, u"Label", 82, 0), 0);
        ASSERT_EQ(api->CreateRaster(&raster, U16(path).c_str(), u"GTiff", info, 2, 0), 0);
        ASSERT_EQ(api->SetClassTableRecordCount(raster, 0, records), 0);
        for (uint32_t r = 0; r < records; ++r)
        {
            const uint32_t value = r + 1;
            const std::string label = "C" + std::to_string(r);
            ASSERT_EQ(api->WriteClassTableCell(raster, 0, 0, r, &value, 32, 4), 0);
            ASSERT_EQ(api->WriteClassTableCell(raster, 0, 1, r, label.data(), 82, uint32_t(label.size())), 0);
        }
        ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDefault, 0), 0);
        api->ReleaseInfo(info);
        EXPECT_EQ(std::filesystem::exists(path + ".aux.xml"), records == 65536u);
        GDALAllRegister();
        GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
        ASSERT_NE(ds, nullptr);
        const GDALRasterAttributeTable* rat = ds->GetRasterBand(1)->GetDefaultRAT();
        EXPECT_EQ(rat ? rat->GetRowCount() : 0, records == 65536u ? 65536 : 0);
        if (rat && rat->GetRowCount() == 65536)
        {
            EXPECT_STREQ(rat->GetValueAsString(65535, ColumnNamed(rat, "Label")), "C65535");
        }
        GDALClose(ds);
        uint32_t back = 0;
        ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
        ASSERT_EQ(api->GetClassTableRecordCount(raster, 0, &back), 0);
        EXPECT_EQ(back, records);
        api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    }
}

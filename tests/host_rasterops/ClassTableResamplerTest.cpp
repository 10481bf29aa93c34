// Class tables and field types through written files; the resampler against gdalwarp.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>

#include <ogr_spatialref.h>

#include "RasterTestSupport.h"

using namespace KXTest;

namespace
{

// One class name together with the byte count handed to the writer, so a test can store labels
// that do and do not include their terminating zero.
struct LabelCase
{
    const char* text;
    uint32_t size; // as the caller gives it: with or without the terminating zero
};

} // namespace

// Writes a classified raster with a four-column class table through one Ops object, then reads it
// through a second one. The side file is deleted in between, so names, column kinds, records and
// the field type have to come out of the .tif.
TEST(HostRasterOpsClassTables, DefinitionRecordsAndFieldTypeRoundTripInsideTheFile)
{
    ScratchDir dir;
    Ops api;
    std::string path = dir.File("classes.tif");
    uint32_t info = kNoId, raster = kNoId, writer = kNoId;
    ASSERT_EQ(api->CreateRasterInfo(&info, 500, 600, 2, 2, 64, 48, u"", 1), 0);
    ASSERT_EQ(api->DefineField(info, 0, RasterFieldClassified, u"Land", 1, 6, 1), 0);
    ASSERT_EQ(api->DefineBand(info, 0, 0, u"Index", 30, false), 0);
    FieldInfo* fi = nullptr;
    ASSERT_EQ(api->GetFieldInfo(info, 0, &fi), 0);
    std::u16string tableName = u"Land use";
    // The name is written straight into the description before CreateRaster reads it. Adding one
    // to the length copies the terminating zero too: 8 characters become 9 units of 2 bytes, 18
    // bytes in all.
    std::memcpy(fi->classTableName, tableName.c_str(), (tableName.size() + 1) * 2);
    // The order of these calls fixes the column indexes used below: 0 value, 1 colour, 2 label, 3
    // extra.
    ASSERT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnValue, u"Value", 32, 0), 0);
    ASSERT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnPackedColour, u"Colour", 110, 0), 0);
    ASSERT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnLabel, u"Label", 82, 0), 0);
    ASSERT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnData1, u"Extra", 52, 0), 0);
    ASSERT_EQ(api->CreateRaster(&raster, U16(path).c_str(), u"GTiff", info, 2, 0), 0);
    // The three records are declared before any cell is written, and the loop below then fills
    // records 0 to 2 in all four columns.
    ASSERT_EQ(api->SetClassTableRecordCount(raster, 0, 3), 0);
    // "Forest" and "Urban area" are given without their terminating zero (6 and 10 letters),
    // "Water" with it (5 letters and the zero make 6).
    const LabelCase labels[3] = {{"Forest", 6}, {"Water", 6}, {"Urban area", 10}};
    for (uint32_t r = 0; r < 3; ++r)
    {
        uint32_t value = 10 + r;
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 0, r, &value, 32, 4), 0);
        // Red sits in the lowest byte, then green, blue and alpha. Record 1 gives 40, 200 - 50 =
        // 150, 1 and 255, which is the entry looked for in the gdalinfo output at the end.
        uint32_t colour = 0xFF000000u | (r * 40) | ((200 - r * 50) << 8) | (r << 16);
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 1, r, &colour, 32, 4), 0); // packed as UInt32
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 2, r, labels[r].text, 82, labels[r].size), 0);
        double extra = r * 0.5;
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 3, r, &extra, 52, 8), 0);
    }
    ASSERT_EQ(api->OpenBlockWriter(raster, &writer, 0, false), 0);
    std::vector<uint8_t> cells(64 * 48), valid(64 * 48, 1);
    // The classes repeat 0, 1, 2 along the block, so the expected value of a cell follows from its
    // index: cell 7 holds 7 % 3 = 1.
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = uint8_t(i % 3);
    // One cell is marked as having no value although its data byte is 5 % 3 = 2, so the validity
    // array alone tells it apart.
    valid[5] = 0;
    ASSERT_EQ(api->WriteBlock(writer, 0, 0, 0, 64, 48, cells.data(), valid.data(), 30), 0);
    // The accessor is given back before its raster is closed, the same order the reader follows
    // further down.
    api->ReleaseBlockAccessor(writer);
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDefault, 0), 0);
    api->ReleaseInfo(info);
    // No .msk; the side file holds GDAL's attribute table, for other programs only.
    std::vector<std::string> names = dir.Names();
    // Sorted so that the comparison does not depend on the order in which the directory lists its
    // entries.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"classes.tif", "classes.tif.aux.xml"}));
    // With the attribute table gone, nothing read below can have come from the side file.
    std::filesystem::remove(path + ".aux.xml");

    // Read back through a fresh object: everything comes from inside the file.
    Ops other;
    ASSERT_EQ(other->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    int32_t type = -1;
    ASSERT_EQ(other->GetRasterFieldType(raster, 0, &type), 0);
    EXPECT_EQ(type, RasterFieldClassified);
    uint32_t columns = 0, records = 0;
    ASSERT_EQ(other->GetClassTableColumnCount(raster, 0, &columns), 0);
    ASSERT_EQ(other->GetClassTableRecordCount(raster, 0, &records), 0);
    ASSERT_EQ(columns, 4u);
    ASSERT_EQ(records, 3u);
    // Expected kind and type codes in the order the columns were added. The colour column must
    // answer 110, its declared type, although its cells were handed over as type 32.
    const uint32_t kinds[4] = {0, 2, 3, 1}, types[4] = {32, 110, 82, 52};
    for (uint32_t c = 0; c < 4; ++c)
    {
        // 99 is in neither list of expected codes, so a call that reports success without filling
        // its output still fails the comparison.
        uint32_t k = 99, t = 99;
        ASSERT_EQ(other->GetClassTableColumnKind(raster, 0, c, &k), 0);
        ASSERT_EQ(other->GetClassTableColumnType(raster, 0, c, &t), 0);
        EXPECT_EQ(k, kinds[c]);
        EXPECT_EQ(t, types[c]);
    }
    for (uint32_t r = 0; r < 3; ++r)
    {
        void* v = nullptr;
        uint32_t t = 0, size = 0;
        ASSERT_EQ(other->ReadClassTableCell(raster, 0, 2, r, &v, &t, &size), 0);
        EXPECT_EQ(t, 82u);
        // The size has to be asserted before memcmp uses it as a length, because a larger one
        // would run past the end of the expected text.
        ASSERT_EQ(size, labels[r].size); // stored as given, terminator or not
        EXPECT_EQ(std::memcmp(v, labels[r].text, size), 0);
        // Every successful cell read hands out a buffer the caller must free, so v is released
        // before the next read overwrites the pointer.
        other->FreeBuffer(v);
        ASSERT_EQ(other->ReadClassTableCell(raster, 0, 1, r, &v, &t, &size), 0);
        EXPECT_EQ(t, 110u);
        ASSERT_EQ(size, 4u);
        // Red and green come back as separate bytes. For record 2 they are 80 and 200 - 100 = 100.
        EXPECT_EQ(static_cast<uint8_t*>(v)[0], r * 40);
        EXPECT_EQ(static_cast<uint8_t*>(v)[1], 200 - r * 50);
        other->FreeBuffer(v);
    }
    RasterInfo* ri = nullptr;
    // The first description was released above, so info now receives a new id, and the checks
    // below see only what was rebuilt from the file.
    ASSERT_EQ(other->CreateRasterInfoFromRaster(raster, &info, 0), 0);
    ASSERT_EQ(other->GetFieldInfo(info, 0, &fi), 0);
    ASSERT_EQ(other->GetRasterInfo(info, &ri), 0);
    EXPECT_EQ(std::u16string(fi->classTableName), tableName);
    EXPECT_EQ(std::u16string(fi->name), u"Land");
    EXPECT_EQ(fi->compressionCodec, 1);
    EXPECT_EQ(fi->classTableColumnCount, 4u);
    EXPECT_EQ(std::u16string(fi->classTableColumns[2].name), u"Label");
    // A kind that no column has answers exactly the bad-argument code.
    uint32_t column = 0;
    EXPECT_EQ(other->FindClassTableColumn(raster, 0, ClassTableColumnRed, &column), 20001);
    ASSERT_EQ(other->FindClassTableColumn(raster, 0, ClassTableColumnLabel, &column), 0);
    EXPECT_EQ(column, 2u);
    // The input is read-only.
    EXPECT_EQ(other->SetClassTableRecordCount(raster, 0, 1), HostResult::ReadOnly);
    // The cell left without value reads so; the colours are mirrored for other tools.
    uint32_t reader = kNoId;
    ASSERT_EQ(other->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    void* d = nullptr;
    uint8_t* v = nullptr;
    ASSERT_EQ(other->ReadBlock(reader, 0, 0, 0, 64, 48, &d, &v, 30), 0);
    // Cell 5 was written as invalid and its neighbour 6 as valid, which shows that the mark hits
    // exactly one cell and is not shifted.
    EXPECT_EQ(v[5], 0);
    EXPECT_EQ(v[6], 1);
    EXPECT_EQ(static_cast<uint8_t*>(d)[7], 1);
    other->FreeBuffer(d);
    other->FreeBuffer(v);
    other->ReleaseBlockAccessor(reader);
    other->ReleaseInfo(info);
    other->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    std::string gi = RunCommand("gdalinfo '" + path + "'");
    EXPECT_NE(gi.find("Color Table"), std::string::npos);
    // gdalinfo prints an entry as red, green, blue, alpha, so this one line proves both the byte
    // order and the mirroring of record 1.
    EXPECT_NE(gi.find("1: 40,150,1,255"), std::string::npos);
    // Neither the reading nor gdalinfo brought a side file back after it was removed.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"classes.tif"});
}

// A palette written by GDAL alone, with no class table defined, has to appear as a palette field
// whose table has one packed colour column.
TEST(HostRasterOpsClassTables, ForeignPaletteBecomesAColourColumn)
{
    ScratchDir dir;
    Ops api;
    RasterSpec s;
    s.type = GDT_Byte;
    s.width = 20, s.height = 10;
    s.value = [](int, int x, int) { return x % 3; };
    // The colour table is attached through the finish callback, since the raster specification is
    // otherwise only given a size, a type and cell values.
    s.finish = [](GDALDataset* ds)
    {
        GDALColorTable ct;
        for (int i = 0; i < 3; ++i)
        {
            // Each channel grows at its own rate, so swapped channels would show: entry 2 is 20,
            // 40, 60.
            GDALColorEntry e{short(10 * i), short(20 * i), short(30 * i), 255};
            ct.SetColorEntry(i, &e);
        }
        ds->GetRasterBand(1)->SetColorTable(&ct);
    };
    std::string path = dir.File("pal.tif");
    MakeRaster(path, s);
    uint32_t raster = kNoId, records = 0, columns = 0;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    int32_t type = -1;
    ASSERT_EQ(api->GetRasterFieldType(raster, 0, &type), 0);
    EXPECT_EQ(type, RasterFieldImagePalette);
    ASSERT_EQ(api->GetClassTableColumnCount(raster, 0, &columns), 0);
    ASSERT_EQ(api->GetClassTableRecordCount(raster, 0, &records), 0);
    EXPECT_EQ(columns, 1u);
    // The record count is compared with what GDAL itself reports and not with 3, because the
    // colour map in the file holds more entries than were set.
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER);
    ASSERT_NE(ds, nullptr);
    int entries = ds->GetRasterBand(1)->GetColorTable()->GetColorEntryCount(); // GeoTIFF pads
    GDALClose(ds);
    ASSERT_EQ(records, uint32_t(entries));
    void* v = nullptr;
    uint32_t t = 0, size = 0;
    ASSERT_EQ(api->ReadClassTableCell(raster, 0, 0, 2, &v, &t, &size), 0);
    EXPECT_EQ(t, 110u);
    ASSERT_EQ(size, 4u);
    auto* rgba = static_cast<uint8_t*>(v);
    EXPECT_EQ(rgba[0], 20);
    EXPECT_EQ(rgba[1], 40);
    EXPECT_EQ(rgba[2], 60);
    api->FreeBuffer(v);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

// --- resampler -------------------------------------------------------------------------------

namespace
{

// A destination grid. Columns and rows times the cell size must give the source extent of 1000 by
// 800, as 50 x 20 and 40 x 20 do, or the comparison with gdalwarp would not be cell against cell.
struct Grid
{
    int64_t columns, rows;
    double cell;
};

// Reads band 1 of a GDAL file with row 0 in the south, and its alpha band (band 2).
void ReadWarped(const std::string& path, std::vector<float>& values, std::vector<uint8_t>& alpha)
{
    // A failed ASSERT in here returns only from this helper and not from the calling test. The
    // caller therefore compares the array sizes before it uses the values.
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER);
    ASSERT_NE(ds, nullptr);
    int W = ds->GetRasterXSize(), H = ds->GetRasterYSize();
    values.resize(size_t(W) * H);
    alpha.resize(size_t(W) * H);
    for (int line = 0; line < H; ++line)
    {
        int row = H - 1 - line;
        ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, line, W, 1, values.data() + size_t(row) * W, W,
                                                 1, GDT_Float32, 0, 0, nullptr),
                  CE_None);
        ASSERT_EQ(ds->GetRasterBand(2)->RasterIO(GF_Read, 0, line, W, 1, alpha.data() + size_t(row) * W, W, 1,
                                                 GDT_Byte, 0, 0, nullptr),
                  CE_None);
    }
    GDALClose(ds);
}

} // namespace

// Resamples one source with seven methods, once to coarser and once to finer cells, and demands
// the same values and the same validity as gdalwarp gives for the same extent.
TEST(HostRasterOpsResampler, MatchesGdalwarpOnAnAlignedGrid)
{
    ScratchDir dir;
    Ops api;
    RasterSpec s;
    s.width = 100, s.height = 80;
    s.hasNodata = true, s.nodata = -9999;
    s.value = [](int, int x, int y)
    {
        // The hole is 7 by 11 cells, 77 of 8000: large enough to survive in both grids, small
        // enough to leave over 80 percent of the cells valid.
        if (x >= 40 && x < 47 && y >= 20 && y < 31)
            return -9999.0; // a hole without values
        // The remainder term adds jumps between neighbouring cells, so methods with different
        // kernels give clearly different results where a smooth surface would hide an error.
        return std::sin(x * 0.2) * 50 + y * 2.0 + (x * y % 7);
    };
    std::string src = dir.File("src.tif");
    MakeRaster(src, s); // origin (1000, 4200) lower-left, cell 10
    // The position in this list is the method code passed to CreateFieldResampler, so the order
    // must not be changed: 0 is near, 6 is mode.
    const char* methods[] = {"near", "bilinear", "cubic", "cubicspline", "lanczos", "average", "mode"};
    const Grid grids[] = {{50, 40, 20.0}, {200, 160, 5.0}};
    uint32_t in = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(src).c_str(), &in, 1, 0), 0);
    for (const Grid& g : grids)
    {
        for (int m = 0; m < 7; ++m)
        {
            SCOPED_TRACE(std::string(methods[m]) + " cell " + std::to_string(g.cell));
            // The destination field: the source description with the new cell size.
            uint32_t info = kNoId, out = kNoId, res = kNoId;
            ASSERT_EQ(api->CreateRasterInfoFromRaster(in, &info, 0), 0);
            RasterInfo* ri = nullptr;
            FieldInfo* fi = nullptr;
            ASSERT_EQ(api->GetRasterInfo(info, &ri), 0);
            ASSERT_EQ(api->GetFieldInfo(info, 0, &fi), 0);
            // Only the size and the cell size are replaced. The rest of the description still
            // comes from the source, so both grids share one origin.
            ri->columnCount = uint64_t(g.columns);
            ri->rowCount = uint64_t(g.rows);
            fi->cellSizeX = CoordValue{1, g.cell, 0, 1};
            fi->cellSizeY = CoordValue{1, g.cell, 0, 1};
            std::string outPath = dir.File("out.tif");
            // This raster only supplies the destination grid. No cell is ever written to it, and
            // it is discarded after the blocks have been read.
            ASSERT_EQ(api->CreateRaster(&out, U16(outPath).c_str(), u"GTiff", info, 2, 0), 0);
            ASSERT_EQ(api->CreateFieldResampler(&res, in, 0, out, 0, m, 3, 1, true), 0);
            // Blocks of 32 reaching past the edge, as the operations read them.
            std::vector<float> mine(size_t(g.columns * g.rows));
            std::vector<uint8_t> mineValid(mine.size());
            // With 50 columns the blocks start at 0 and 32, and the second covers columns 32 to
            // 63, of which 50 to 63 lie outside. With 160 rows the last block ends exactly on the
            // edge.
            for (int64_t r = 0; r < g.rows; r += 32)
                for (int64_t c = 0; c < g.columns; c += 32)
                {
                    void* d = nullptr;
                    uint8_t* v = nullptr;
                    uint64_t zero = 0;
                    // Unlike the calls that answer 0 on success, this one reports success as true,
                    // hence ASSERT_TRUE. The cells are asked for as type 51 and read as float
                    // below.
                    ASSERT_TRUE(api->ReadResampledBlock(res, c, r, 32, 32, &d, &v, 51, 1, &zero, &zero));
                    for (int64_t y = 0; y < 32; ++y)
                        for (int64_t x = 0; x < 32; ++x)
                        {
                            if (c + x >= g.columns || r + y >= g.rows)
                            {
                                // Cells beyond the grid still occupy their place in the full 32 by
                                // 32 buffer, and they must be marked invalid.
                                EXPECT_EQ(v[y * 32 + x], 0);
                                continue;
                            }
                            mine[size_t((r + y) * g.columns + c + x)] = static_cast<float*>(d)[y * 32 + x];
                            mineValid[size_t((r + y) * g.columns + c + x)] = v[y * 32 + x];
                        }
                    api->FreeBuffer(d);
                    api->FreeBuffer(v);
                }
            // The resampler refers to both rasters, so it is released first, then the destination
            // is closed. The source stays open for the next method.
            EXPECT_EQ(api->ReleaseResampler(res), 0);
            EXPECT_EQ(api->CloseRaster(out, RasterCloseFlags::kDiscard, 0), 0);
            EXPECT_FALSE(std::filesystem::exists(outPath)); // discarded
            api->ReleaseInfo(info);

            std::string ref = dir.File(std::string("ref_") + methods[m] + ".tif");
            // The extent is the source's own: 1000 + 100 x 10 = 2000 and 4200 + 80 x 10 = 5000.
            // The alpha band from -dstalpha records which cells received a value, and -overwrite
            // lets the second grid reuse the file name of the first.
            RunCommand("gdalwarp -q -overwrite -dstalpha -r " + std::string(methods[m]) +
                       " -te 1000 4200 2000 5000 -ts " + std::to_string(g.columns) + " " +
                       std::to_string(g.rows) + " '" + src + "' '" + ref + "'");
            std::vector<float> theirs;
            std::vector<uint8_t> alpha;
            ReadWarped(ref, theirs, alpha);
            // This also catches a reference that could not be read, because theirs is then still
            // empty.
            ASSERT_EQ(theirs.size(), mine.size());
            // Mismatches are counted and checked once, so a wrong method yields one failure with a
            // total and not thousands of messages.
            int differ = 0, validCells = 0;
            for (size_t i = 0; i < mine.size(); ++i)
            {
                bool theirValid = alpha[i] != 0;
                // A cell valid on one side only counts as one difference. Its value is not
                // compared as well, since the next condition needs both sides valid.
                if (theirValid != bool(mineValid[i]))
                    ++differ;
                if (theirValid && mineValid[i])
                {
                    ++validCells;
                    // The tolerance is relative but never below 0.001: a value of 200 may differ
                    // by 0.2, a value of 0.5 by 0.001.
                    if (std::fabs(theirs[i] - mine[i]) > 1e-3f * std::max(1.0f, std::fabs(theirs[i])))
                        ++differ;
                }
            }
            EXPECT_EQ(differ, 0);
            // Without this bound, two results with no valid cells at all would agree perfectly.
            // The coarse grid of 2000 cells needs more than 1600 valid ones.
            EXPECT_GT(validCells, int(mine.size() * 8 / 10));
            EXPECT_LT(validCells, int(mine.size())); // the hole stays without values
        }
    }
    api->CloseRaster(in, RasterCloseFlags::kInput, 0);
    uint32_t res = kNoId;
    // The id in was closed just above, so it must be refused and not matched to an old raster.
    EXPECT_EQ(api->CreateFieldResampler(&res, in, 0, in, 0, 0, 3, 1, true), HostResult::UnknownId);
}

// Checks the translation from an EPSG system to a clause, from that clause back to the EPSG
// system, and the storage of a clause that goes beyond a plain catalogue entry.
TEST(HostRasterOpsCoordSys, CatalogueSystemsBridgeBothWays)
{
    ScratchDir dir;
    Ops api;
    RasterSpec s;
    s.gt[0] = 500000, s.gt[3] = 5500000;
    s.finish = [](GDALDataset* ds)
    {
        OGRSpatialReference srs;
        srs.importFromEPSG(32633);
        ds->SetSpatialRef(&srs);
    };
    std::string path = dir.File("utm.tif");
    MakeRaster(path, s);
    uint32_t raster = kNoId, info = kNoId, out = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->CreateRasterInfoFromRaster(raster, &info, 0), 0);
    RasterInfo* ri = nullptr;
    ASSERT_EQ(api->GetRasterInfo(info, &ri), 0);
    // EPSG:32633 is UTM zone 33 north on WGS 84. Its central meridian 15, scale 0.9996 and false
    // easting 500000 can be seen in the clause.
    EXPECT_EQ(std::u16string(ri->coordSysClause),
              u"CoordSys Earth Projection 8, 104, 7, 15, 0, 0.9996, 500000, 0");
    // An output written with that clause carries the EPSG system for other tools, and the
    // clause itself reads back exactly.
    std::string copy = dir.File("copy.tif");
    ASSERT_EQ(api->CreateRaster(&out, U16(copy).c_str(), u"GTiff", info, 2, 0), 0);
    ASSERT_EQ(api->CloseRaster(out, RasterCloseFlags::kDefault, 0), 0);
    EXPECT_NE(RunCommand("gdalsrsinfo -o epsg '" + copy + "'").find("EPSG:32633"), std::string::npos);
    std::u16string clause = u"CoordSys Earth Projection 1, 104 Bounds (-180, -90) (180, 90)";
    // The description is edited in place and used for a second output. The terminating zero is
    // copied along, so nothing of the previous clause can trail behind the new one.
    std::memcpy(ri->coordSysClause, clause.c_str(), (clause.size() + 1) * 2);
    std::string other = dir.File("other.tif");
    ASSERT_EQ(api->CreateRaster(&out, U16(other).c_str(), u"GTiff", info, 2, 0), 0);
    ASSERT_EQ(api->CloseRaster(out, RasterCloseFlags::kDefault, 0), 0);
    uint32_t again = kNoId, info2 = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(other).c_str(), &again, 1, 0), 0);
    ASSERT_EQ(api->CreateRasterInfoFromRaster(again, &info2, 0), 0);
    // ri must move to the new description here. Left on the old one, the check below would compare
    // the clause with the copy made by memcpy and prove nothing about the file.
    ASSERT_EQ(api->GetRasterInfo(info2, &ri), 0);
    EXPECT_EQ(std::u16string(ri->coordSysClause), clause);
    api->ReleaseInfo(info);
    api->ReleaseInfo(info2);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    api->CloseRaster(again, RasterCloseFlags::kInput, 0);
}

// Compares the statistics with those numpy computes from the same file, then checks the bins, the
// release of results and that no extra file appears.
TEST(HostRasterOpsStatistics, AgreeWithNumpyAndLeaveNoSideFile)
{
    ScratchDir dir;
    Ops api;
    RasterSpec s;
    s.width = 700, s.height = 530;
    s.hasNodata = true, s.nodata = -1;
    // Cells without value are scattered through the whole raster, starting with cell (0, 0), where
    // the sum is 0. A block that ignored them would take in -1 as data.
    s.value = [](int, int x, int y) { return (x * 31 + y * 17) % 211 == 0 ? -1.0 : std::cos(x * 0.01) * y; };
    std::string path = dir.File("stats.tif");
    MakeRaster(path, s);
    // The script drops the nodata value itself and works in double precision. It prints with repr
    // to keep the full precision of the results.
    std::istringstream ref(
        RunCommand("/usr/bin/python3 -c \"from osgeo import gdal;import numpy as np;"
                   "a=gdal.Open('" +
                   path +
                   "').ReadAsArray().astype(float);v=a[a!=-1];"
                   "print(repr(v.min()),repr(v.max()),repr(v.mean()),repr(v.std()),v.size)\""));
    double mn, mx, mean, sd, count;
    // If Python, GDAL or numpy is missing, or the output is not five plain numbers, the extraction
    // fails and the test stops here.
    ASSERT_TRUE(ref >> mn >> mx >> mean >> sd >> count);
    uint32_t raster = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    BandStatistics* st = nullptr;
    ASSERT_EQ(api->GetBandStatistics(raster, 0, 0, 0, &st, 4, true, -1, 0), 0);
    // Minimum and maximum are picked from the cells and not calculated, so they must agree almost
    // to the last bit. Mean and deviation depend on the order of summing and get a wider
    // tolerance.
    EXPECT_DOUBLE_EQ(st->minimum, mn);
    EXPECT_DOUBLE_EQ(st->maximum, mx);
    EXPECT_NEAR(st->mean, mean, 1e-9 * std::max(1.0, std::fabs(mean)));
    EXPECT_NEAR(st->standardDeviation, sd, 1e-7 * std::max(1.0, sd));
    EXPECT_EQ(st->validCount, count);
    ASSERT_EQ(st->binCount, 256u);
    EXPECT_DOUBLE_EQ(st->bins[0].lowerEdge, mn);
    EXPECT_DOUBLE_EQ(st->bins[255].value, mx);
    // The last cumulative fraction is exactly 1 only if the bins together account for every valid
    // cell.
    EXPECT_DOUBLE_EQ(st->bins[255].cumulativeFraction, 1.0);
    BandStatistics copy = *st; // copied whole by its users
    EXPECT_EQ(copy.binCount, 256u);
    EXPECT_EQ(api->FreeStatistics(st), 0);
    // A result can be released once. Giving the same pointer again is answered with an error code.
    EXPECT_EQ(api->FreeStatistics(st), HostResult::UnknownId);
    // st is reused for a fresh result that needs its own release. This call must return the same
    // maximum but no bins.
    ASSERT_EQ(api->ComputeBandStatistics(raster, 0, 0, 0, INT64_MIN, INT64_MAX, &st, 2, 0, 0), 0);
    EXPECT_EQ(st->binCount, 0u);
    EXPECT_DOUBLE_EQ(st->maximum, mx);
    EXPECT_EQ(api->FreeStatistics(st), 0);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"stats.tif"});
}

// Writes a valid table with two records, then rewrites only the count in its stored XML and checks
// what OpenRaster answers for each count.
TEST(HostRasterOpsClassTables, StoredRecordCountsBeyondTheirDataAreRefusedBeforeAnyAllocation)
{
    ScratchDir dir;
    Ops api;
    const std::string path = dir.File("crafted.tif");
    uint32_t info = kNoId, raster = kNoId;
    ASSERT_EQ(api->CreateRasterInfo(&info, 0, 0, 1, 1, 8, 8, u"", 1), 0);
    ASSERT_EQ(api->DefineField(info, 0, RasterFieldClassified, u"Land", 1, 6, 1), 0);
    ASSERT_EQ(api->DefineBand(info, 0, 0, u"Index", 30, false), 0);
    ASSERT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnValue, u"Value", 32, 0), 0);
    ASSERT_EQ(api->CreateRaster(&raster, U16(path).c_str(), u"GTiff", info, 2, 0), 0);
    ASSERT_EQ(api->SetClassTableRecordCount(raster, 0, 2), 0);
    for (uint32_t r = 0; r < 2; ++r)
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 0, r, &r, 32, 4), 0);
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDefault, 0), 0);
    api->ReleaseInfo(info);

    std::string stored;
    {
        GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(ds);
        char** xml = ds->GetRasterBand(1)->GetMetadata("xml:KX_CLASSTABLE");
        ASSERT_TRUE(xml && xml[0]);
        // The list belongs to the band and goes away with the dataset, so the text is copied
        // before the block ends.
        stored = xml[0];
    }
    // The loop replaces exactly this text. Were it absent, find would give npos and replace would
    // throw.
    ASSERT_NE(stored.find("count=\"2\""), std::string::npos) << stored;
    // The untouched table reads; every count the data cannot hold is refused with 21014, in a
    // 5 KB file that would otherwise ask for gigabytes.
    struct Case
    {
        // Kept as text because some counts do not fit an unsigned 32-bit number: -5 is negative
        // and 99999999999 is larger than 4294967295.
        const char* count;
        int expected;
    } cases[] = {{"2", 0},
                 {"1", 0},
                 {"3", HostResult::ClassTableInvalid},
                 {"2000000000", HostResult::ClassTableInvalid},
                 {"4294967295", HostResult::ClassTableInvalid},
                 {"-5", HostResult::ClassTableInvalid},
                 {"99999999999", HostResult::ClassTableInvalid}};
    for (const Case& c : cases)
    {
        std::string text = stored;
        // Each case starts again from the stored original, so a count set earlier cannot leak in.
        // The 9 is the length of count="2" with its quotes.
        text.replace(text.find("count=\"2\""), 9, std::string("count=\"") + c.count + "\"");
        {
            // The inner block closes the dataset before OpenRaster runs, so the changed metadata
            // has reached the file by then.
            GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
            ASSERT_TRUE(ds);
            char* items[] = {text.data(), nullptr};
            ds->GetRasterBand(1)->SetMetadata(items, "xml:KX_CLASSTABLE");
        }
        uint32_t id = kNoId;
        // EXPECT and not ASSERT, so one wrong answer does not keep the remaining counts from being
        // tried.
        EXPECT_EQ(api->OpenRaster(U16(path).c_str(), &id, 1, 0), c.expected) << c.count;
        if (c.expected == 0)
        {
            uint32_t records = 0;
            EXPECT_EQ(api->GetClassTableRecordCount(id, 0, &records), 0);
            // A count of 1 is below the two records stored, and it is taken at its word: the table
            // then has one record.
            EXPECT_EQ(records, static_cast<uint32_t>(std::stoul(c.count)));
            EXPECT_EQ(api->CloseRaster(id, RasterCloseFlags(0x45), 0), 0);
        }
    }
}

// Whatever the DATATYPE item holds, a code that names no cell type must leave the band with the
// type it had before the item was set.
TEST(HostRasterOpsClassTables, StoredDataTypeCodesThatAreNoCellTypesAreIgnored)
{
    ScratchDir dir;
    const std::string path = dir.File("types.tif");
    RasterSpec spec;
    spec.width = spec.height = 4;
    spec.type = GDT_Int16;
    MakeRaster(path, spec);
    Ops api;
    uint32_t raster = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    uint32_t info = kNoId;
    ASSERT_EQ(api->CreateRasterInfoFromRaster(raster, &info, 0), 0);
    BandInfo* band = nullptr;
    ASSERT_EQ(api->GetBandInfo(info, 0, 0, &band), 0);
    // Taken as a copy, since band points into the description that is released on the next line.
    const uint32_t native = band->dataType;
    api->ReleaseInfo(info);
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags(0x45), 0), 0);
    // Covers negative, unknown, zero and non-numeric codes. 4294967297 is 2^32 + 1, which would
    // turn into 1 if it were cut to 32 bits.
    for (const char* stored : {"-1", "999", "4294967297", "80", "0", "junk"})
    {
        {
            GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
            ds->GetRasterBand(1)->SetMetadataItem("DATATYPE", stored, "KX");
        }
        ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0) << stored;
        ASSERT_EQ(api->CreateRasterInfoFromRaster(raster, &info, 0), 0);
        ASSERT_EQ(api->GetBandInfo(info, 0, 0, &band), 0);
        EXPECT_EQ(band->dataType, native) << stored;
        api->ReleaseInfo(info);
        // Closed in every round, because the next one opens the same file for update.
        ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags(0x45), 0), 0);
    }
}

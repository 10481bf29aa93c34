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

// The Python script repeats this size as its own W and H, so both places must change together:
// Load reads exactly 40 * 30 doubles per column.
constexpr int kIndexWidth = 40, kIndexHeight = 30;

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

// Reads one column's expected values as raw doubles, the form numpy's tofile leaves them in.
// Reading exactly the wanted size leaves the stream good, while a missing or short file makes the
// check fail; the vector then still comes back at full length, with zeros where nothing was read.
std::vector<double> Load(const std::string& path)
{
    std::vector<double> v(std::size_t(kIndexWidth) * kIndexHeight);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(double)));
    EXPECT_TRUE(in.good()) << path;
    return v;
}

} // namespace

// The script builds the raster and one expected file per numeric column. The test then maps each
// column to its band, reads that band as one block and cell by cell, and counts the differences
// from the expected file.
TEST(HostRasterOpsColumnBands, NumericColumnsReadAsLookupsThroughBlocksAndCells)
{
    ScratchDir dir;
    const std::string path = dir.File("classes.tif"), script = dir.File("make.py"),
                      out = dir.File("expected");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python runs it.
    std::ofstream(script) << kScript;
    // The script prints ok as its last step, so a failure anywhere in it stops the test here,
    // before the expected files are read.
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
    // The index band, then one band per numeric column (the label column has none).
    ASSERT_EQ(api->GetRasterBandCount(raster, 0, &bands), 0);
    // One index band plus Value, Area and Count makes four. That this equals the number of columns
    // is chance: the text column adds no band and the index band takes its place in the count.
    ASSERT_EQ(bands, 4u);

    // The label column (text) is carried by the index band; out-of-range columns are refused.
    uint32_t band = 99;
    // Band starts at 99, so reading 0 afterwards shows that the call wrote the result.
    ASSERT_EQ(api->GetClassTableColumnBand(raster, 0, 1, &band), 0);
    EXPECT_EQ(band, 0u);
    // The columns are 0 to 3, so 4 is the first index past the end.
    EXPECT_NE(api->GetClassTableColumnBand(raster, 0, 4, &band), 0);
    int32_t kind = -1;
    ASSERT_EQ(api->GetRasterBandKind(raster, 0, 0, &kind), 0);
    EXPECT_EQ(kind, 0);

    uint32_t reader = kNoId, cells = kNoId;
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    ASSERT_EQ(api->OpenCellReader(raster, &cells, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    // Column and band numbers differ in general: column 0 is band 1, while column 1 has no band of
    // its own, so columns 2 and 3 land on bands 2 and 3. Value and Count are both integer columns
    // in the script yet expect different type codes, so the type can't be told from the GDAL
    // column type alone.
    const struct
    {
        uint32_t column;
        const char* name;
        uint32_t type;
        uint32_t band;
    } cases[] = {{0, "Value", 32, 1}, {2, "Area", 52, 2}, {3, "Count", 42, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(api->GetClassTableColumnBand(raster, 0, c.column, &band), 0);
        EXPECT_EQ(band, c.band);
        ASSERT_EQ(api->GetRasterBandKind(raster, 0, band, &kind), 0);
        EXPECT_EQ(kind, 3);
        uint32_t type = 0;
        ASSERT_EQ(api->GetRasterBandDataType(raster, 0, band, &type), 0);
        EXPECT_EQ(type, c.type);

        const std::vector<double> expected = Load(out + "." + c.name);
        // A block a little larger than the raster: cells past the edge come back without value.
        void* data = nullptr;
        uint8_t* valid = nullptr;
        // Starting at column -2 and row -3, the block is 44 by 36, or 1584 cells: 1200 in the
        // raster and 384 in the margin. The last argument, 52, goes with the cast to double below;
        // the two must stay in step.
        ASSERT_EQ(api->ReadBlock(reader, band, -2, -3, kIndexWidth + 4, kIndexHeight + 6, &data, &valid, 52),
                  0);
        const auto* values = static_cast<const double*>(data);
        int mismatches = 0, withValue = 0, without = 0;
        // The loops run in raster coordinates, with row 0 in the south as in the expected file,
        // and the block index adds the offsets back: cell (0, 0) is at 3 * 44 + 2 = 134.
        for (int r = -3; r < kIndexHeight + 3; ++r)
            for (int col = -2; col < kIndexWidth + 2; ++col)
            {
                const std::size_t i = std::size_t(r + 3) * (kIndexWidth + 4) + std::size_t(col + 2);
                const bool inside = r >= 0 && r < kIndexHeight && col >= 0 && col < kIndexWidth;
                // Outside the raster the expected value is NaN, so the margin goes through the
                // same no-value branch as nodata cells and indices without a row.
                const double want = inside ? expected[std::size_t(r) * kIndexWidth + col] : NAN;
                if (std::isnan(want))
                {
                    mismatches += valid[i] != 0;
                    ++without;
                }
                else
                {
                    // Exact comparison is fine here because the script's column values, such as
                    // 1000000.125, are held exactly by a double.
                    mismatches += !valid[i] || values[i] != want;
                    ++withValue;
                }
                if (inside)
                {
                    double cell = 0;
                    bool cellValid = false;
                    // The return value and the flag say different things: the call must succeed
                    // for a cell without value too, and only cellValid tells that there is none.
                    EXPECT_TRUE(api->ReadCellDouble(cells, band, col, r, &cell, &cellValid));
                    // The number is compared only when the cell is valid. A cell wrong in both the
                    // block and the single read counts twice, which does no harm since the total
                    // must be 0.
                    mismatches += cellValid != !std::isnan(want) || (cellValid && cell != want);
                }
            }
        // The block read hands its two buffers to the caller, so they are given back on each pass
        // before the next column is read.
        api->FreeBuffer(data);
        api->FreeBuffer(valid);
        EXPECT_EQ(mismatches, 0);
        // Guards against a pass on an empty result. Six of nine indices have a row and about one
        // cell in eleven is nodata, so some 727 of 1200 cells should carry a value.
        EXPECT_GT(withValue, kIndexWidth * kIndexHeight / 2);
        EXPECT_GT(without, 100); // nodata cells, indices without a row and the margin
    }

    // Column bands are read-only and end after the last column.
    uint32_t writer = kNoId;
    // Opening a writer may succeed or fail here; what is required is that a writer, once opened,
    // refuses to write to a column band.
    if (api->OpenBlockWriter(raster, &writer, 0, false) == 0)
    {
        double v = 1;
        uint8_t ok = 1;
        EXPECT_NE(api->WriteBlock(writer, 1, 0, 0, 1, 1, &v, &ok, 52), 0);
        api->ReleaseBlockAccessor(writer);
    }
    void* data = nullptr;
    uint8_t* valid = nullptr;
    // Bands holds the count, 4, so used as an index it is the first one past the end.
    EXPECT_NE(api->ReadBlock(reader, bands, 0, 0, 1, 1, &data, &valid, 52), 0);
    EXPECT_NE(api->GetRasterBandKind(raster, 0, bands, &kind), 0);
    api->ReleaseCellAccessor(cells);
    api->ReleaseBlockAccessor(reader);
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
}

// Band 1 is where the first column band would sit, so its kind and its block are both asked for,
// and both calls must fail.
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

namespace
{

// A band's kind and type through the open raster and through its description.
struct BandShape
{
    // Compared with the open raster's band kind and with the description's flag field, which must
    // agree. The tests expect 0 for the index band and 3 for column bands.
    int32_t kind;
    uint32_t type;
};

// Checks that the raster and a description made from it list the same bands in the same order. A
// failing ASSERT leaves only this helper, so the calling test carries on after it.
void ExpectBands(IRasterOps& api, uint32_t raster, const std::vector<BandShape>& want)
{
    uint32_t count = 0, info = kNoId, described = 0;
    ASSERT_EQ(api.GetRasterBandCount(raster, 0, &count), 0);
    // Must hold before the loop, which uses positions in the wanted list as band numbers.
    ASSERT_EQ(count, want.size());
    ASSERT_EQ(api.CreateRasterInfoFromRaster(raster, &info, 0), 0);
    ASSERT_EQ(api.GetBandCount(info, 0, &described), 0);
    EXPECT_EQ(described, want.size());
    for (uint32_t b = 0; b < want.size(); ++b)
    {
        SCOPED_TRACE("band " + std::to_string(b));
        int32_t kind = -1;
        uint32_t type = 0;
        ASSERT_EQ(api.GetRasterBandKind(raster, 0, b, &kind), 0);
        ASSERT_EQ(api.GetRasterBandDataType(raster, 0, b, &type), 0);
        EXPECT_EQ(kind, want[b].kind);
        EXPECT_EQ(type, want[b].type);
        BandInfo* bi = nullptr;
        ASSERT_EQ(api.GetBandInfo(info, 0, b, &bi), 0);
        EXPECT_EQ(bi->flag, want[b].kind);
        EXPECT_EQ(bi->dataType, want[b].type);
    }
    int32_t kind = -1;
    EXPECT_NE(api.GetRasterBandKind(raster, 0, uint32_t(want.size()), &kind), 0);
    api.ReleaseInfo(info);
}

// Reads band `band` whole, as doubles (NaN = no value), in system rows.
std::vector<double> ReadWhole(IRasterOps& api, uint32_t raster, uint32_t band, int W, int H)
{
    // Starting from NaN means that only cells marked valid get a number; a failed read therefore
    // gives a result with no values at all.
    std::vector<double> out(std::size_t(W) * H, NAN);
    uint32_t reader = kNoId;
    EXPECT_EQ(api.OpenBlockReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    void* data = nullptr;
    uint8_t* valid = nullptr;
    EXPECT_EQ(api.ReadBlock(reader, band, 0, 0, W, H, &data, &valid, 52), 0);
    // A failed EXPECT doesn't stop the function, so the pointers may still be null here.
    if (data && valid)
        for (std::size_t i = 0; i < out.size(); ++i)
            if (valid[i])
                out[i] = static_cast<const double*>(data)[i];
    api.FreeBuffer(data);
    api.FreeBuffer(valid);
    api.ReleaseBlockAccessor(reader);
    return out;
}

} // namespace

// A palette raster written by GDAL: its colour table is a packed colour column, seen as red,
// green, blue and alpha bands whose cells are the palette entries GDAL gives for each index.
TEST(HostRasterOpsColumnBands, APaletteSplitsIntoChannelBands)
{
    ScratchDir dir;
    const std::string path = dir.File("palette.tif");
    RasterSpec spec;
    spec.width = 23;
    spec.height = 17;
    spec.type = GDT_Byte;
    spec.value = [](int, int x, int y) { return (x * 5 + y * 3) % 9; }; // 7 and 8 have no entry
    spec.finish = [](GDALDataset* ds)
    {
        GDALColorTable ct;
        for (int i = 0; i < 7; ++i)
        {
            // Each channel has its own formula, so swapped channels show up as wrong values: entry
            // 3 is red 90, green 195, blue 45, alpha 160. With i up to 6 all results stay within 0
            // to 255.
            const GDALColorEntry e{short(i * 30), short(255 - i * 20), short(i * i * 5), short(100 + i * 20)};
            ct.SetColorEntry(i, &e);
        }
        ds->GetRasterBand(1)->SetColorTable(&ct);
        ds->GetRasterBand(1)->SetColorInterpretation(GCI_PaletteIndex);
    };
    MakeRaster(path, spec);

    Ops api;
    uint32_t raster = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    int32_t fieldType = -1;
    ASSERT_EQ(api->GetRasterFieldType(raster, 0, &fieldType), 0);
    ASSERT_EQ(fieldType, RasterFieldImagePalette);
    // The single colour column yields four bands after the index band, in the order red, green,
    // blue, alpha. Their type codes are not consecutive: 103 is skipped.
    ExpectBands(*api.api, raster, {{0, 30}, {3, 100}, {3, 101}, {3, 102}, {3, 104}});
    uint32_t colour = 99, band = 99;
    // The 2 is the same code the packed colour test below passes when it adds its Colour column.
    ASSERT_EQ(api->FindClassTableColumn(raster, 0, 2, &colour), 0);
    ASSERT_EQ(api->GetClassTableColumnBand(raster, 0, colour, &band), 0);
    EXPECT_EQ(band, 1u); // the red band comes first

    // GDAL's own reading: each index through the palette GDAL returns.
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(ds);
    GDALRasterBand* gb = ds->GetRasterBand(1);
    std::vector<uint8_t> index(std::size_t(spec.width) * spec.height);
    ASSERT_EQ(gb->RasterIO(GF_Read, 0, 0, spec.width, spec.height, index.data(), spec.width, spec.height,
                           GDT_Byte, 0, 0, nullptr),
              CE_None);
    const GDALColorTable* ct = gb->GetColorTable();
    ASSERT_NE(ct, nullptr);
    for (int channel = 0; channel < 4; ++channel)
    {
        SCOPED_TRACE("channel " + std::to_string(channel));
        // Band 0 is the index, so channel 0, red, is band 1.
        const std::vector<double> got = ReadWhole(*api.api, raster, 1 + channel, spec.width, spec.height);
        int wrong = 0, withValue = 0;
        for (int r = 0; r < spec.height; ++r)
            for (int c = 0; c < spec.width; ++c)
            {
                // GDAL's rows start in the north and the block's in the south, so the row is
                // flipped: block row 0 is GDAL row 16 of 17.
                const uint8_t i = index[std::size_t(spec.height - 1 - r) * spec.width + c];
                // The expected values use the table as read back, not the seven entries set above,
                // so the check holds whatever number of entries the file returns.
                const GDALColorEntry* e = i < ct->GetColorEntryCount() ? ct->GetColorEntry(i) : nullptr;
                // The entry's four components are consecutive shorts starting at c1, which lets
                // the channel number select one.
                const double want = e ? double((&e->c1)[channel]) : NAN;
                const double have = got[std::size_t(r) * spec.width + c];
                // NaN never equals itself, so cells without value need their own test. A NaN where
                // a number is wanted still counts as wrong, because the inequality is then true.
                wrong += std::isnan(want) ? !std::isnan(have) : have != want;
                withValue += !std::isnan(want);
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(withValue, 0);
    }
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
}

// A classified raster whose class table holds a value, a packed colour (0xAARRGGBB) and a label:
// the colour's channels are bands of their own after the value's band, and a description made
// from the raster creates only its index band.
TEST(HostRasterOpsColumnBands, APackedColourColumnSplitsAndDescriptionsCreateOnlyDataBands)
{
    ScratchDir dir;
    const std::string path = dir.File("classes.tif"), copy = dir.File("copy.tif");
    const int W = 12, H = 9, kRecords = 5;
    Ops api;
    uint32_t info = kNoId, raster = kNoId, writer = kNoId;
    ASSERT_EQ(api->CreateRasterInfo(&info, 500, 600, 2, 2, W, H, nullptr, 1), 0);
    ASSERT_EQ(api->DefineField(info, 0, RasterFieldClassified, u"classes", -1, 0, 1), 0);
    ASSERT_EQ(api->DefineBand(info, 0, 0, u"index", 30, false), 0);
    // The order of these calls fixes the column numbers 0, 1 and 2 used further down; the 0, 2 and
    // 3 passed here are not those numbers.
    ASSERT_EQ(api->AddClassTableColumn(info, 0, 0, u"Value", 32, 0), 0);
    ASSERT_EQ(api->AddClassTableColumn(info, 0, 2, u"Colour", 112, 0), 0);
    ASSERT_EQ(api->AddClassTableColumn(info, 0, 3, u"Label", 82, 0), 0);
    ASSERT_EQ(api->CreateRaster(&raster, U16(path).c_str(), u"GTiff", info, 2, 0), 0);
    // The description can go as soon as the raster is created; the steps that follow use only the
    // raster.
    api->ReleaseInfo(info);
    ASSERT_EQ(api->OpenBlockWriter(raster, &writer, 0, false), 0);
    std::vector<double> cells(W * H);
    std::vector<uint8_t> valid(W * H, 1);
    for (int i = 0; i < W * H; ++i)
        cells[i] = i % (kRecords + 1); // index kRecords has no record
    ASSERT_EQ(api->WriteBlock(writer, 0, 0, 0, W, H, cells.data(), valid.data(), 52), 0);
    api->ReleaseBlockAccessor(writer);
    // The count is set before any cell is written. Five records cover indices 0 to 4, while the
    // cells also hold 5.
    ASSERT_EQ(api->SetClassTableRecordCount(raster, 0, kRecords), 0);
    // Gives every byte of a record a different value, so a mixed-up channel is noticed. Record 0
    // is 0x10759A40: red 117, green 154, blue 64, alpha 16. The largest product, for record 4, is
    // 0x50A0F140 and still fits in 32 bits.
    const auto packed = [](int r) { return uint32_t(0x10203040u * uint32_t(r + 1)) ^ 0x0055AA00u; };
    for (int r = 0; r < kRecords; ++r)
    {
        const uint32_t value = 100 + r, colour = packed(r);
        const std::string label = "class " + std::to_string(r);
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 0, r, &value, 32, 4), 0);
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 1, r, &colour, 112, 4), 0);
        // The label is passed with its length, without the terminating null.
        ASSERT_EQ(api->WriteClassTableCell(raster, 0, 2, r, label.data(), 82, uint32_t(label.size())), 0);
    }
    // Closing and opening again makes the checks below read what was stored in the file.
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kDefault, 0), 0);

    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ExpectBands(*api.api, raster, {{0, 30}, {3, 32}, {3, 100}, {3, 101}, {3, 102}, {3, 104}});
    uint32_t band = 0;
    ASSERT_EQ(api->GetClassTableColumnBand(raster, 0, 1, &band), 0);
    // Value takes band 1, so the colour column starts at band 2; the call returns the first of its
    // four channel bands.
    EXPECT_EQ(band, 2u);
    ASSERT_EQ(api->GetClassTableColumnBand(raster, 0, 2, &band), 0);
    EXPECT_EQ(band, 0u); // the label is read through the index band
    // 0xAARRGGBB: red is byte 2, green byte 1, blue byte 0, alpha byte 3.
    const int shifts[4] = {16, 8, 0, 24};
    for (int channel = 0; channel < 4; ++channel)
    {
        const std::vector<double> got = ReadWhole(*api.api, raster, 2 + channel, W, H);
        for (int i = 0; i < W * H; ++i)
        {
            // Written and read blocks use the same row order, so position i gives the index
            // directly, without the flip the palette test needs.
            const int r = i % (kRecords + 1);
            if (r == kRecords)
                EXPECT_TRUE(std::isnan(got[i])) << i;
            else
                EXPECT_EQ(got[i], double((packed(r) >> shifts[channel]) & 0xFF))
                    << "channel " << channel << " cell " << i;
        }
    }
    // Writers see the field's own bands only.
    uint32_t described = kNoId, out = kNoId, outBands = 0;
    // This description lists all six bands, as ExpectBands checked, yet the raster created from it
    // must hold only the index band.
    ASSERT_EQ(api->CreateRasterInfoFromRaster(raster, &described, 0), 0);
    ASSERT_EQ(api->CreateRaster(&out, U16(copy).c_str(), u"GTiff", described, 2, 0), 0);
    ASSERT_EQ(api->OpenBlockWriter(out, &writer, 0, false), 0);
    // Band 1 is Value in the source, but in the new raster nothing exists past band 0, so the
    // write must fail.
    EXPECT_NE(api->WriteBlock(writer, 1, 0, 0, W, H, cells.data(), valid.data(), 52), 0);
    api->ReleaseBlockAccessor(writer);
    // The copy is closed before GDAL opens it below, so that the finished file is what gets
    // counted.
    ASSERT_EQ(api->CloseRaster(out, RasterCloseFlags::kDefault, 0), 0);
    api->ReleaseInfo(described);
    GDALDatasetUniquePtr back(GDALDataset::Open(copy.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetRasterCount(), 1);
    // The source must still show its six bands after a raster was made from its description.
    ASSERT_EQ(api->GetRasterBandCount(raster, 0, &outBands), 0);
    EXPECT_EQ(outBands, 6u);
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
}

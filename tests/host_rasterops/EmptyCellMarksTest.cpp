// Outputs whose empty cells live in the mask (continuous fields without a nodata value of their
// own, fields of classes) mark those cells with a value too, declared the bands' nodata value, so
// that GDAL's readers that look at no mask (nodata-aware statistics, gdaldem) take them as empty:
// the value the description prefers, or the type's usual one, when no valid cell holds it; else a
// free value found in the cells; for classes a value that names no record. The mask alone where
// the type has no such value, and nothing declared when no cell is empty. Every write path is
// taken: whole tiles past GDAL's cache, windows through it, conversions through doubles, tiles
// never written.
#include <gdal_rat.h>

#include <cfloat>
#include <cmath>

#include "host_rasterops/RasterTestSupport.h"

using namespace KXTest;

// A namespace of its own: the test programs compile their sources in batches.
namespace empty_cell_marks
{

constexpr int kW = 48, kH = 40, kTile = 16;

struct MarkCase
{
    const char* label;
    int32_t fieldType;
    uint32_t bandType;                  // host data-type code of the output band
    uint32_t writeType;                 // type of the cells handed to WriteBlock (30, 40, 41, 51 or 52)
    std::function<double(int i)> value; // cell i, system rows from the south
    std::function<bool(int i)> empty;
    bool wholeTiles = true; // one write of the whole grid, else windows that cut tiles
    bool lastTileUnwritten = false;
    uint8_t nodataState = 0; // kNodataPreferred: `preferred` is the mark asked for
    double preferred = 0;
    uint32_t records = 0; // fields of classes
    // What GDAL must read: a nodata value (which) or none.
    bool declared = true;
    double nodata = 0;
};

bool Some(int i)
{
    return i % 37 == 5 || (i > 300 && i < 340);
}
bool None(int)
{
    return false;
}

void Put(std::vector<uint8_t>& cells, uint32_t type, int i, double v)
{
    switch (type)
    {
    case 30:
        cells[i] = uint8_t(v);
        break;
    case 40:
        cells[i] = uint8_t(int8_t(v));
        break;
    case 41:
        reinterpret_cast<int16_t*>(cells.data())[i] = int16_t(v);
        break;
    case 51:
        reinterpret_cast<float*>(cells.data())[i] = float(v);
        break;
    default:
        reinterpret_cast<double*>(cells.data())[i] = v;
        break;
    }
}

int CellBytes(uint32_t type)
{
    return type == 30 || type == 40 ? 1 : type == 41 ? 2 : type == 51 ? 4 : 8;
}

// Writes the case's cells through the host into a new GeoTIFF and closes it; the close's answer.
int WriteOutput(Ops& api, const std::string& path, const MarkCase& c)
{
    uint32_t info = kNoId, raster = kNoId, writer = kNoId;
    EXPECT_EQ(api->CreateRasterInfo(&info, 1000, 2000, 10, 10, kW, kH, u"", 1), 0);
    RasterInfo* ri = nullptr;
    EXPECT_EQ(api->GetRasterInfo(info, &ri), 0);
    ri->blockWidth = ri->blockHeight = kTile;
    EXPECT_EQ(api->DefineField(info, 0, c.fieldType, u"F", 1, 6, 1), 0);
    EXPECT_EQ(api->DefineBand(info, 0, 0, u"B", c.bandType, false), 0);
    BandInfo* band = nullptr;
    EXPECT_EQ(api->GetBandInfo(info, 0, 0, &band), 0);
    band->nodataState = c.nodataState;
    band->nodataValue = c.preferred;
    if (c.fieldType == RasterFieldClassified)
    {
        EXPECT_EQ(api->AddClassTableColumn(info, 0, ClassTableColumnValue, u"Value", 32, 0), 0);
    }
    int rc = api->CreateRaster(&raster, U16(path).c_str(), u"GTiff", info, 2, 0);
    api->ReleaseInfo(info);
    if (rc)
        return rc;
    if (c.fieldType == RasterFieldClassified)
    {
        EXPECT_EQ(api->SetClassTableRecordCount(raster, 0, c.records), 0);
        for (uint32_t r = 0; r < c.records; ++r)
        {
            const uint32_t v = r + 1;
            EXPECT_EQ(api->WriteClassTableCell(raster, 0, 0, r, &v, 32, 4), 0);
        }
    }
    EXPECT_EQ(api->OpenBlockWriter(raster, &writer, 0, false), 0);
    const int bytes = CellBytes(c.writeType);
    std::vector<uint8_t> cells(std::size_t(kW) * kH * bytes), valid(std::size_t(kW) * kH);
    for (int i = 0; i < kW * kH; ++i)
    {
        Put(cells, c.writeType, i, c.value(i));
        valid[i] = c.empty(i) ? 0 : 1;
    }
    // The last tile of the last row of tiles (the north-east corner) may be left out.
    const auto skipped = [&](int column, int row)
    { return c.lastTileUnwritten && column >= 2 * kTile && row >= 2 * kTile; };
    if (c.wholeTiles && !c.lastTileUnwritten)
        EXPECT_EQ(api->WriteBlock(writer, 0, 0, 0, kW, kH, cells.data(), valid.data(), c.writeType), 0);
    else
    {
        // Windows of 10 x 7 cells (or the tiles but one): every tile is cut and goes through GDAL's cache.
        const int ww = c.wholeTiles ? kTile : 10, wh = c.wholeTiles ? kTile : 7;
        std::vector<uint8_t> part(std::size_t(ww) * wh * bytes), partValid(std::size_t(ww) * wh);
        for (int row = 0; row < kH; row += wh)
            for (int column = 0; column < kW; column += ww)
            {
                if (skipped(column, row))
                    continue;
                const int w = std::min(ww, kW - column), h = std::min(wh, kH - row);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                    {
                        const int i = (row + y) * kW + column + x;
                        std::memcpy(&part[std::size_t(y * w + x) * bytes], &cells[std::size_t(i) * bytes],
                                    std::size_t(bytes));
                        partValid[std::size_t(y * w + x)] = valid[std::size_t(i)];
                    }
                EXPECT_EQ(
                    api->WriteBlock(writer, 0, column, row, w, h, part.data(), partValid.data(), c.writeType),
                    0);
            }
    }
    api->ReleaseBlockAccessor(writer);
    return api->CloseRaster(raster, RasterCloseFlags::kDefault, 0);
}

class EmptyCellMarks : public ::testing::TestWithParam<MarkCase>
{
};

TEST_P(EmptyCellMarks, GdalReadsTheEmptyCellsByTheirValueAndNoValidCellHoldsIt)
{
    const MarkCase& c = GetParam();
    ScratchDir dir;
    Ops api;
    const std::string path = dir.File("out.tif");
    ASSERT_EQ(WriteOutput(api, path, c), 0) << c.label;

    GDALAllRegister();
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(ds);
    GDALRasterBand* band = ds->GetRasterBand(1);
    int has = 0;
    const double nodata = band->GetNoDataValue(&has);
    ASSERT_EQ(has != 0, c.declared) << c.label;
    if (c.declared)
    {
        EXPECT_EQ(nodata, c.nodata) << c.label;
    }
    std::vector<double> cells(std::size_t(kW) * kH);
    std::vector<uint8_t> mask(cells.size());
    ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, kW, kH, cells.data(), kW, kH, GDT_Float64, 0, 0, nullptr),
              CE_None);
    ASSERT_EQ(
        band->GetMaskBand()->RasterIO(GF_Read, 0, 0, kW, kH, mask.data(), kW, kH, GDT_Byte, 0, 0, nullptr),
        CE_None);
    int wrongMask = 0, wrongValue = 0, unmarked = 0, validMarked = 0;
    for (int line = 0; line < kH; ++line)
        for (int x = 0; x < kW; ++x)
        {
            const int row = kH - 1 - line, i = row * kW + x; // GDAL lines run from the north
            const std::size_t g = std::size_t(line) * kW + x;
            const bool empty = c.empty(i) || (c.lastTileUnwritten && x >= 2 * kTile && row >= 2 * kTile);
            wrongMask += (mask[g] == 0) != empty ? 1 : 0;
            if (empty)
                unmarked += c.declared && cells[g] != nodata ? 1 : 0;
            else
            {
                wrongValue += cells[g] != c.value(i) ? 1 : 0;
                // As GDAL's mask compares a real band's cells with its nodata value (within two
                // steps of single precision), which is how a reader by the nodata value reads them.
                const bool real = band->GetRasterDataType() == GDT_Float32;
                validMarked +=
                    c.declared && (real ? ARE_REAL_EQUAL(float(cells[g]), float(nodata)) : cells[g] == nodata)
                        ? 1
                        : 0;
            }
        }
    EXPECT_EQ(wrongMask, 0) << c.label;
    EXPECT_EQ(wrongValue, 0) << c.label;
    EXPECT_EQ(unmarked, 0) << c.label << ": empty cells that do not hold the nodata value";
    EXPECT_EQ(validMarked, 0) << c.label << ": valid cells that read as empty";
    if (c.fieldType == RasterFieldClassified && c.declared)
    {
        // The nodata value names no record: GDAL's attribute table has no row for it.
        const GDALRasterAttributeTable* rat = band->GetDefaultRAT();
        ASSERT_NE(rat, nullptr);
        EXPECT_EQ(rat->GetRowCount(), int(c.records));
        EXPECT_EQ(rat->GetRowOfValue(nodata), -1) << c.label;
    }
}

const float kLowest = -FLT_MAX;

// The first float above v that GDAL's nodata mask does not read as v (ARE_REAL_EQUAL in single
// precision, as GDALNoDataMaskBand compares a Float32 band).
float FirstPastGdalTolerance(float v)
{
    float next = std::nextafter(v, 0.0f);
    while (ARE_REAL_EQUAL(next, v))
        next = std::nextafter(next, 0.0f);
    return next;
}

// Cells 0, 1, 2 ... 254 over and over, or every value of a byte.
double Bytes255(int i)
{
    return double(i % 255);
}
double Bytes256(int i)
{
    return double(i % 256);
}

INSTANTIATE_TEST_SUITE_P(
    Host, EmptyCellMarks,
    ::testing::Values(
        MarkCase{"reals, the type's lowest value free", RasterFieldContinuous, 51, 51,
                 [](int i) { return 100.0 + i * 0.25; }, Some, true, false, 0, 0, 0, true, kLowest},
        // The first value above it that GDAL's mask does not take for it (within two steps of
        // single precision): a reader by the nodata value alone reads that valid cell valid.
        MarkCase{"reals, a valid cell holds the lowest value: the first value above it past GDAL's tolerance",
                 RasterFieldContinuous, 51, 51, [](int i) { return i == 77 ? double(kLowest) : 100.0 + i; },
                 Some, true, false, 0, 0, 0, true, double(FirstPastGdalTolerance(kLowest))},
        MarkCase{"reals, the preferred value free (windows through the cache)", RasterFieldContinuous, 51, 52,
                 [](int i) { return 376.5 + i; }, Some, false, false, kNodataPreferred, -9999, 0, true,
                 -9999},
        MarkCase{"reals, the preferred value held by a valid cell", RasterFieldContinuous, 51, 52,
                 [](int i) { return i == 901 ? -9999.0 : 376.5 + i; }, Some, false, false, kNodataPreferred,
                 -9999, 0, true, kLowest},
        MarkCase{"16-bit integers from doubles: a valid value held to the type's lowest",
                 RasterFieldContinuous, 41, 52, [](int i) { return i == 13 ? -32768.0 : double(i); }, Some,
                 true, false, 0, 0, 0, true, -32767},
        MarkCase{"16-bit integers from signed bytes (through doubles), the preferred value held",
                 RasterFieldContinuous, 41, 40, [](int i) { return double(i % 200 - 100); }, Some, true,
                 false, kNodataPreferred, -5, 0, true, -32768},
        MarkCase{"bytes below 255", RasterFieldContinuous, 30, 30, Bytes255, Some, false, false, 0, 0, 0,
                 true, 255},
        MarkCase{"bytes taking every value: the mask alone", RasterFieldContinuous, 30, 30, Bytes256, Some,
                 true, false, 0, 0, 0, false, 0},
        MarkCase{"no empty cell: nothing declared", RasterFieldContinuous, 31, 52,
                 [](int i) { return double(i); }, None, true, false, 0, 0, 0, false, 0},
        MarkCase{"no empty cell, windows that cut every tile: nothing declared", RasterFieldContinuous, 31,
                 52, [](int i) { return double(i); }, None, false, false, 0, 0, 0, false, 0},
        MarkCase{"a tile never written is empty", RasterFieldContinuous, 31, 52,
                 [](int i) { return double(i); }, None, true, true, 0, 0, 0, true, 65535},
        MarkCase{"three classes in bytes", RasterFieldClassified, 30, 30, [](int i) { return double(i % 3); },
                 Some, true, false, 0, 0, 3, true, 255},
        MarkCase{"255 classes in bytes: the number past them", RasterFieldClassified, 30, 30, Bytes255, Some,
                 false, false, 0, 0, 255, true, 255},
        MarkCase{"256 classes fill the bytes: the mask alone, even where no cell holds 255",
                 RasterFieldClassified, 30, 30, Bytes255, Some, true, false, 0, 0, 256, false, 0},
        MarkCase{"classes in 16-bit signed integers: a negative number", RasterFieldClassified, 41, 41,
                 [](int i) { return double(i % 3); }, Some, true, false, 0, 0, 3, true, -32768}),
    [](const ::testing::TestParamInfo<MarkCase>& info)
    {
        std::string name;
        for (const char* p = info.param.label; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

} // namespace empty_cell_marks

// Host calls that the operations build on, each checked against GDAL's own reading of the same
// file: typed cell reads and writes, the sequential write iterator, band resamplers, level
// ranges, origins and cell conversion between rasters, host buffers, driver information, field
// groups and data-type sizes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <limits>

#include <gdal_priv.h>

#include "RasterTestSupport.h"

using namespace KXTest;

namespace
{

// A band as GDAL reads it, in the asked type; line 0 is the northern line.
template <class T>
std::vector<T> GdalBand(const std::string& path, int band, GDALDataType type, int level = 0)
{
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    EXPECT_TRUE(ds);
    if (!ds)
        return {};
    GDALRasterBand* b = ds->GetRasterBand(band);
    if (level > 0)
        b = b->GetOverview(level - 1);
    std::vector<T> out(size_t(b->GetXSize()) * size_t(b->GetYSize()));
    EXPECT_EQ(b->RasterIO(GF_Read, 0, 0, b->GetXSize(), b->GetYSize(), out.data(), b->GetXSize(),
                          b->GetYSize(), type, 0, 0, nullptr),
              CE_None);
    return out;
}

// GDAL's mask of band 1: nonzero where the cell has a value.
std::vector<uint8_t> GdalMask(const std::string& path)
{
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    GDALRasterBand* m = ds->GetRasterBand(1)->GetMaskBand();
    std::vector<uint8_t> out(size_t(ds->GetRasterXSize()) * size_t(ds->GetRasterYSize()));
    EXPECT_EQ(m->RasterIO(GF_Read, 0, 0, ds->GetRasterXSize(), ds->GetRasterYSize(), out.data(),
                          ds->GetRasterXSize(), ds->GetRasterYSize(), GDT_Byte, 0, 0, nullptr),
              CE_None);
    return out;
}

// A description of one continuous field with one band on a grid whose lower-left corner is
// (x0, y0).
uint32_t OneBandInfo(Ops& api, double x0, double y0, double cell, int64_t columns, int64_t rows,
                     uint32_t type, uint32_t tile = 0)
{
    uint32_t info = kNoId;
    EXPECT_EQ(api->CreateRasterInfo(&info, x0, y0, cell, cell, columns, rows, u"", 1), 0);
    EXPECT_EQ(api->DefineField(info, 0, RasterFieldContinuous, u"F", -1, 0, 1), 0);
    EXPECT_EQ(api->DefineBand(info, 0, 0, u"B", type, false), 0);
    if (tile)
    {
        RasterInfo* ri = nullptr;
        EXPECT_EQ(api->GetRasterInfo(info, &ri), 0);
        ri->blockWidth = ri->blockHeight = tile;
    }
    return info;
}

// Every typed reader of a cell, as a double; false when the reader failed.
bool ReadAs(IRasterOps& api, uint32_t reader, uint32_t type, int64_t c, int64_t r, double& value, bool& valid)
{
    switch (type)
    {
#define KX_READ(code, T, Fn)                                                                                 \
    case code:                                                                                               \
    {                                                                                                        \
        T v{};                                                                                               \
        if (!api.Fn(reader, 0, c, r, &v, &valid))                                                            \
            return false;                                                                                    \
        value = double(v);                                                                                   \
        return true;                                                                                         \
    }
        KX_READ(40, int8_t, ReadCellInt8)
        KX_READ(30, uint8_t, ReadCellUInt8)
        KX_READ(41, int16_t, ReadCellInt16)
        KX_READ(31, uint16_t, ReadCellUInt16)
        KX_READ(42, int32_t, ReadCellInt32)
        KX_READ(32, uint32_t, ReadCellUInt32)
        KX_READ(43, int64_t, ReadCellInt64)
        KX_READ(33, uint64_t, ReadCellUInt64)
        KX_READ(51, float, ReadCellFloat)
        KX_READ(52, double, ReadCellDouble)
#undef KX_READ
    }
    return false;
}

} // namespace

// Files of every integer and real cell type: every typed reader gives the value GDAL reads,
// converted to the reader's type; ReadCellValue gives the band's own type and bytes; the
// nodata cell reads as a cell without value.
TEST(HostCalls, TypedCellReadsAgreeWithGdal)
{
    struct FileCase
    {
        GDALDataType gdal;
        uint32_t hostType;
        double extreme; // stored at the south-west cell, read only in the band's own type
    } const files[] = {
        {GDT_Byte, 30, 255},
        {GDT_Int16, 41, -32768},
        {GDT_UInt16, 31, 65535},
        {GDT_Int32, 42, -2147483647.0},
        {GDT_UInt32, 32, 4000000000.0},
        {GDT_Int64, 43, -9.0e15},
        {GDT_UInt64, 33, 1.8e19},
        {GDT_Float32, 51, -3.25e38},
        {GDT_Float64, 52, 1.0e300},
    };
    const uint32_t readers[] = {40, 30, 41, 31, 42, 32, 43, 33, 51, 52};
    constexpr int W = 7, H = 5;
    ScratchDir dir;
    Ops api;
    for (const FileCase& f : files)
    {
        SCOPED_TRACE(GDALGetDataTypeName(f.gdal));
        const std::string path = dir.File(std::string("t_") + GDALGetDataTypeName(f.gdal) + ".tif");
        RasterSpec s;
        s.width = W;
        s.height = H;
        s.type = f.gdal;
        s.hasNodata = true;
        s.nodata = 77;
        s.value = [&](int, int x, int y)
        {
            if (x == 0 && y == H - 1)
                return f.extreme;
            if (x == 3 && y == 1)
                return 77.0;
            return double(x * 11 + y * 3 + 1); // 1 .. 79, within every type
        };
        MakeRaster(path, s);
        const auto theirs = GdalBand<double>(path, 1, GDT_Float64);
        ASSERT_EQ(theirs.size(), size_t(W * H));

        uint32_t raster = kNoId, reader = kNoId;
        ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
        uint32_t bandType = 0;
        ASSERT_EQ(api->GetRasterBandDataType(raster, 0, 0, &bandType), 0);
        EXPECT_EQ(bandType, f.hostType);
        ASSERT_EQ(api->OpenCellReader(raster, &reader, 0, 0, 0, 0, false), 0);
        for (int64_t r = 0; r < H; ++r)
            for (int64_t c = 0; c < W; ++c)
            {
                const double gdal = theirs[size_t((H - 1 - r) * W + c)];
                const bool nodata = gdal == 77.0;
                void* raw = nullptr;
                uint32_t type = 0, size = 0;
                ASSERT_EQ(api->ReadCellValue(reader, 0, c, r, &raw, &type, &size), 0);
                EXPECT_EQ(type, f.hostType);
                EXPECT_EQ(size, uint32_t(GDALGetDataTypeSizeBytes(f.gdal)));
                // The raw bytes are GDAL's bytes of the cell in the band's own type.
                std::vector<uint8_t> own(size);
                GDALCopyWords(&gdal, GDT_Float64, 0, own.data(), f.gdal, 0, 1);
                if (!nodata)
                {
                    EXPECT_EQ(std::memcmp(raw, own.data(), size), 0) << c << "," << r;
                }
                api->FreeBuffer(raw);
                for (uint32_t t : readers)
                {
                    if (c == 0 && r == 0 && t != f.hostType && t != 52)
                        continue; // the extreme value fits only its own type (and doubles)
                    double value = 0;
                    bool valid = !nodata;
                    ASSERT_TRUE(ReadAs(*api.api, reader, t, c, r, value, valid)) << t;
                    EXPECT_EQ(valid, !nodata) << "cell " << c << "," << r << " reader " << t;
                    if (nodata)
                        continue;
                    double expected = gdal;
                    if (t == 51)
                        expected = double(float(gdal));
                    EXPECT_EQ(value, expected) << "cell " << c << "," << r << " reader " << t;
                }
            }
        api->ReleaseCellAccessor(reader);
        api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    }
}

// Typed cell writes land where GDAL reads them: row 0 is the southern line, an invalid cell is
// masked, and both writers convert to the band's type.
TEST(HostCalls, TypedCellWritesAreWhatGdalReads)
{
    constexpr int64_t W = 9, H = 6;
    ScratchDir dir;
    Ops api;
    for (uint32_t type : {31u, 52u})
    {
        SCOPED_TRACE(type);
        const std::string path = dir.File("w" + std::to_string(type) + ".tif");
        uint32_t info = OneBandInfo(api, 500, 700, 2, W, H, type);
        uint32_t raster = kNoId, writer = kNoId;
        ASSERT_EQ(api->CreateRaster(&raster, U16(path).c_str(), u"GTiff", info, 2, 0), 0);
        api->ReleaseInfo(info);
        ASSERT_EQ(api->OpenCellWriter(raster, &writer, 0, false), 0);
        for (int64_t r = 0; r < H; ++r)
            for (int64_t c = 0; c < W; ++c)
            {
                const bool valid = !(c == 4 && r == 2);
                if (type == 31)
                    ASSERT_EQ(api->WriteCellUInt16(writer, 0, c, r, uint16_t(c * 1000 + r), valid), 0);
                else
                    ASSERT_EQ(api->WriteCellDouble(writer, 0, c, r, c + r / 8.0, valid), 0);
            }
        // Through the other writer: converted to the band's type.
        if (type == 31)
            ASSERT_EQ(api->WriteCellDouble(writer, 0, 8, 5, 4321.0, true), 0);
        else
            ASSERT_EQ(api->WriteCellUInt16(writer, 0, 8, 5, 4321, true), 0);
        api->ReleaseCellAccessor(writer);
        ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags(), 0), 0);

        const auto theirs = GdalBand<double>(path, 1, GDT_Float64);
        const auto mask = GdalMask(path);
        ASSERT_EQ(theirs.size(), size_t(W * H));
        for (int64_t r = 0; r < H; ++r)
            for (int64_t c = 0; c < W; ++c)
            {
                const size_t i = size_t((H - 1 - r) * W + c);
                if (c == 4 && r == 2)
                {
                    EXPECT_EQ(mask[i], 0);
                    continue;
                }
                EXPECT_NE(mask[i], 0) << c << "," << r;
                const double expected =
                    (c == 8 && r == 5) ? 4321.0 : (type == 31 ? double(c * 1000 + r) : c + r / 8.0);
                EXPECT_EQ(theirs[i], expected) << c << "," << r;
            }
    }
}

// The sequential write iterator: tiles of the nominal size, written in any order after a seek,
// tile (c, r) covering cells from (w * c, h * r), clipped at the edges.
TEST(HostCalls, SequentialWriteIteratorPlacesTilesLikeGdalReadsThem)
{
    constexpr int64_t W = 300, H = 200, T = 128;
    ScratchDir dir;
    Ops api;
    const std::string path = dir.File("seq.tif");
    uint32_t info = OneBandInfo(api, 0, 0, 5, W, H, 51, T);
    uint32_t raster = kNoId, it = kNoId;
    ASSERT_EQ(api->CreateRaster(&raster, U16(path).c_str(), u"GTiff", info, 2, 0), 0);
    api->ReleaseInfo(info);
    ASSERT_EQ(api->OpenSeqWriteIterator(raster, &it, 0, false), 0);
    uint32_t tw = 0, th = 0;
    ASSERT_EQ(api->GetSeqWriteTileSize(it, &tw, &th), 0);
    ASSERT_EQ(tw, uint32_t(T));
    ASSERT_EQ(th, uint32_t(T));
    // Writing before a seek has no tile to go to.
    std::vector<float> data(size_t(T * T));
    std::vector<uint8_t> validity(data.size(), 1);
    EXPECT_NE(api->WriteSeqTile(it, 0, data.data(), validity.data(), 51), 0);
    EXPECT_EQ(api->SeekSeqWriteTile(it, 3, 0, 1), HostResult::InvalidArgument);
    EXPECT_EQ(api->SeekSeqWriteTile(it, 0, 2, 1), HostResult::InvalidArgument);
    EXPECT_EQ(api->SeekSeqWriteTile(it, -1, 0, 1), HostResult::InvalidArgument);
    const std::pair<int64_t, int64_t> order[] = {{2, 1}, {0, 0}, {1, 1}, {2, 0}, {0, 1}, {1, 0}};
    for (const auto& [tc, tr] : order)
    {
        for (int64_t y = 0; y < T; ++y)
            for (int64_t x = 0; x < T; ++x)
            {
                const int64_t c = tc * T + x, r = tr * T + y;
                data[size_t(y * T + x)] = float(c + 1000 * r);
                validity[size_t(y * T + x)] = (c + r) % 17 != 0;
            }
        ASSERT_EQ(api->SeekSeqWriteTile(it, tc, tr, 1), 0);
        ASSERT_EQ(api->WriteSeqTile(it, 0, data.data(), validity.data(), 51), 0) << tc << "," << tr;
    }
    EXPECT_EQ(api->ReleaseSeqWriteIterator(it), 0);
    EXPECT_EQ(api->ReleaseSeqWriteIterator(it), HostResult::UnknownId);
    ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags(), 0), 0);

    const auto theirs = GdalBand<float>(path, 1, GDT_Float32);
    const auto mask = GdalMask(path);
    ASSERT_EQ(theirs.size(), size_t(W * H));
    size_t wrong = 0;
    for (int64_t r = 0; r < H; ++r)
        for (int64_t c = 0; c < W; ++c)
        {
            const size_t i = size_t((H - 1 - r) * W + c);
            const bool valid = (c + r) % 17 != 0;
            wrong += (mask[i] != 0) != valid;
            wrong += valid && theirs[i] != float(c + 1000 * r);
        }
    EXPECT_EQ(wrong, 0u);
}

// A band resampler reads one band of a multi-band source onto another grid, as gdalwarp does
// with that band.
TEST(HostCalls, BandResamplerMatchesGdalwarpOfThatBand)
{
    ScratchDir dir;
    Ops api;
    RasterSpec s; // 100 x 80 cells of 10 m, lower-left corner (1000, 4200)
    s.bands = 3;
    s.value = [](int b, int x, int y) { return b * 1000 + std::sin(x * 0.3) * 50 + y * 2.5 + x * 0.75; };
    const std::string src = dir.File("src.tif");
    MakeRaster(src, s);
    uint32_t in = kNoId, out = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(src).c_str(), &in, 1, 0), 0);
    constexpr int64_t W = 50, H = 40; // 20 m cells over the same extent
    uint32_t info = OneBandInfo(api, 1000, 4200, 20, W, H, 51);
    ASSERT_EQ(api->CreateRaster(&out, U16(dir.File("dst.tif")).c_str(), u"GTiff", info, 2, 0), 0);
    api->ReleaseInfo(info);
    const struct
    {
        int32_t method;
        const char* gdalwarp;
        double tolerance;
    } methods[] = {{0, "near", 0.0}, {1, "bilinear", 1e-3}, {5, "average", 1e-3}};
    for (uint32_t band : {1u, 2u})
        for (const auto& m : methods)
        {
            SCOPED_TRACE(::testing::Message() << "band " << band << " " << m.gdalwarp);
            uint32_t res = kNoId;
            ASSERT_EQ(api->CreateBandResampler(&res, in, 0, band, out, 0, 0, m.method, 0, 0, false), 0);
            void* d = nullptr;
            uint8_t* v = nullptr;
            uint64_t zero = 0;
            ASSERT_TRUE(api->ReadResampledBlock(res, 0, 0, W, H, &d, &v, 51, 1, &zero, &zero));
            // The band alone (a virtual file of gdal_translate), warped by gdalwarp.
            const std::string one = dir.File("band.vrt"), ref = dir.File("ref.tif");
            RunCommand("gdal_translate -q -of VRT -b " + std::to_string(band + 1) + " '" + src + "' '" + one +
                       "'");
            RunCommand("gdalwarp -q -overwrite -r " + std::string(m.gdalwarp) +
                       " -te 1000 4200 2000 5000 -ts 50 40 -ot Float32 '" + one + "' '" + ref + "'");
            const auto theirs = GdalBand<float>(ref, 1, GDT_Float32);
            ASSERT_EQ(theirs.size(), size_t(W * H));
            size_t compared = 0;
            for (int64_t r = 0; r < H; ++r)
                for (int64_t c = 0; c < W; ++c)
                {
                    ASSERT_EQ(v[r * W + c], 1) << c << "," << r;
                    const float mine = static_cast<float*>(d)[r * W + c];
                    EXPECT_NEAR(mine, theirs[size_t((H - 1 - r) * W + c)], m.tolerance) << c << "," << r;
                    ++compared;
                }
            EXPECT_EQ(compared, size_t(W * H));
            api->FreeBuffer(d);
            api->FreeBuffer(v);
            EXPECT_EQ(api->ReleaseResampler(res), 0);
        }
    uint32_t res = kNoId;
    EXPECT_NE(api->CreateBandResampler(&res, in, 0, 7, out, 0, 0, 0, 0, 0, false), 0); // no band 7
    api->CloseRaster(out, RasterCloseFlags::kDiscard, 0);
    api->CloseRaster(in, RasterCloseFlags::kInput, 0);
}

// Coarse reads and writes. A block factor f reads a block at the destination grid's level f
// (cells f times larger with the same lower-left corner), which on aligned grids is gdalwarp -tr
// at f times the cell size, whichever block is read; a sequential writer at factor f spreads the
// cells (f i, f j) of each tile over their f x f squares, whatever the other cells hold, so that
// coarse tiles land on the file as gdalwarp's coarse cells.
TEST(HostCalls, CoarseReadsAndWritesMatchGdalwarpAtTheCoarserCellSize)
{
    ScratchDir dir;
    Ops api;
    RasterSpec s; // 70 x 56 cells of 5 m from (1000, 5000) down to (1350, 4720)
    s.width = 70;
    s.height = 56;
    s.bands = 2;
    const double gt[6] = {1000, 5, 0, 5000, 0, -5};
    std::copy(gt, gt + 6, s.gt);
    s.hasNodata = true;
    s.nodata = -1;
    s.value = [](int b, int x, int y)
    { return (x * 3 + y * 7) % 11 == 0 ? -1.0 : b * 1000 + x * 1.5 + y * 37; };
    const std::string src = dir.File("src.tif");
    MakeRaster(src, s);
    uint32_t in = kNoId, onto = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(src).c_str(), &in, 1, 0), 0);
    constexpr int64_t W = 32, H = 16,
                      T = 16; // 10 m cells, lower-left corner (1000, 4760); GeoTIFF tiles are 16s
    uint32_t info = OneBandInfo(api, 1000, 4760, 10, W, H, 51);
    ASSERT_EQ(api->CreateRaster(&onto, U16(dir.File("onto.tif")).c_str(), u"GTiff", info, 2, 0), 0);
    api->ReleaseInfo(info);
    uint32_t res = kNoId;
    ASSERT_EQ(api->CreateFieldResampler(&res, in, 0, onto, 0, 0, 3, 1, true), 0);
    const uint64_t band = 1, zero = 0; // the second band
    const std::string one = dir.File("band.vrt");
    RunCommand("gdal_translate -q -of VRT -b 2 '" + src + "' '" + one + "'");
    for (uint32_t f : {1u, 2u, 4u})
    {
        SCOPED_TRACE(::testing::Message() << "factor " << f);
        const std::string ref = dir.File("ref" + std::to_string(f) + ".tif");
        RunCommand("gdalwarp -q -overwrite -r near -te 1000 4760 1320 4920 -tr " + std::to_string(10 * f) +
                   " " + std::to_string(10 * f) + " -ot Float32 '" + one + "' '" + ref + "'");
        const auto theirs = GdalBand<float>(ref, 1, GDT_Float32);
        const auto theirMask = GdalMask(ref);
        const int64_t lw = W / f, lh = H / f;
        ASSERT_EQ(theirs.size(), size_t(lw * lh));
        // gdalwarp's coarse cell holding grid cell (c, r), r counted from the south.
        auto at = [&](int64_t c, int64_t r) { return size_t((lh - 1 - r / f) * lw + c / f); };
        size_t invalid = 0;
        for (uint8_t m : theirMask)
            invalid += m == 0;
        ASSERT_GT(invalid, 0u); // the comparison covers cells without value

        // The whole grid, and a block off the level's cells that runs past the grid's east edge.
        const struct
        {
            int64_t column, row, width, height;
        } blocks[] = {{0, 0, W, H}, {6, 5, 30, 13}};
        for (const auto& b : blocks)
        {
            void* d = nullptr;
            uint8_t* v = nullptr;
            ASSERT_TRUE(api->ReadResampledBlock(res, b.column, b.row, b.width, b.height, &d, &v, 51, f, &band,
                                                &zero));
            size_t wrong = 0;
            for (int64_t y = 0; y < b.height; ++y)
                for (int64_t x = 0; x < b.width; ++x)
                {
                    const int64_t c = b.column + x, r = b.row + y;
                    const size_t i = size_t(y * b.width + x);
                    if (c >= W || r >= H)
                    {
                        wrong += v[i] != 0;
                        continue;
                    }
                    const bool valid = theirMask[at(c, r)] != 0;
                    wrong += v[i] != (valid ? 1 : 0);
                    wrong += valid && static_cast<float*>(d)[i] != theirs[at(c, r)];
                }
            EXPECT_EQ(wrong, 0u) << "block at " << b.column << "," << b.row;
            api->FreeBuffer(d);
            api->FreeBuffer(v);
        }
        if (f == 1)
            continue;

        // Tiles read at factor f, their other cells spoilt, written at factor f.
        const std::string path = dir.File("coarse" + std::to_string(f) + ".tif");
        uint32_t out = kNoId, it = kNoId;
        info = OneBandInfo(api, 1000, 4760, 10, W, H, 51, T);
        ASSERT_EQ(api->CreateRaster(&out, U16(path).c_str(), u"GTiff", info, 2, 0), 0);
        api->ReleaseInfo(info);
        ASSERT_EQ(api->OpenSeqWriteIterator(out, &it, 0, false), 0);
        uint32_t tw = 0, th = 0;
        ASSERT_EQ(api->GetSeqWriteTileSize(it, &tw, &th), 0);
        ASSERT_EQ(tw, uint32_t(T)); // the tiles are as big as the blocks written into them
        ASSERT_EQ(th, uint32_t(T));
        EXPECT_EQ(api->SeekSeqWriteTile(it, 0, 0, 0), HostResult::InvalidArgument);
        for (int64_t tr = 0; tr < H / T; ++tr)
            for (int64_t tc = 0; tc < W / T; ++tc)
            {
                void* d = nullptr;
                uint8_t* v = nullptr;
                ASSERT_TRUE(api->ReadResampledBlock(res, tc * T, tr * T, T, T, &d, &v, 51, f, &band, &zero));
                for (int64_t y = 0; y < T; ++y)
                    for (int64_t x = 0; x < T; ++x)
                        if (x % f || y % f)
                        {
                            static_cast<float*>(d)[y * T + x] = 12345.0f;
                            v[y * T + x] ^= 1;
                        }
                ASSERT_EQ(api->SeekSeqWriteTile(it, tc, tr, f), 0);
                ASSERT_EQ(api->WriteSeqTile(it, 0, d, v, 51), 0);
                api->FreeBuffer(d);
                api->FreeBuffer(v);
            }
        EXPECT_EQ(api->ReleaseSeqWriteIterator(it), 0);
        ASSERT_EQ(api->CloseRaster(out, RasterCloseFlags(), 0), 0);
        const auto written = GdalBand<float>(path, 1, GDT_Float32);
        const auto writtenMask = GdalMask(path);
        ASSERT_EQ(written.size(), size_t(W * H));
        size_t wrong = 0;
        for (int64_t r = 0; r < H; ++r)
            for (int64_t c = 0; c < W; ++c)
            {
                const size_t i = size_t((H - 1 - r) * W + c);
                const bool valid = theirMask[at(c, r)] != 0;
                wrong += (writtenMask[i] != 0) != valid;
                wrong += valid && written[i] != theirs[at(c, r)];
            }
        EXPECT_EQ(wrong, 0u);
    }
    void* d = nullptr;
    uint8_t* v = nullptr;
    EXPECT_FALSE(api->ReadResampledBlock(res, 0, 0, W, H, &d, &v, 51, 0, &band, &zero));
    EXPECT_EQ(api->ReleaseResampler(res), 0);
    api->CloseRaster(onto, RasterCloseFlags::kDiscard, 0);
    api->CloseRaster(in, RasterCloseFlags::kInput, 0);
}

// Levels are GDAL's overviews: the range, the size, cell size and origin of each level, and
// the cells read at a level, as GDAL reads the overview.
TEST(HostCalls, LevelRangesSizesAndOriginsFollowGdalOverviews)
{
    ScratchDir dir;
    Ops api;
    RasterSpec s;
    s.width = 120;
    s.height = 90;
    s.finish = [](GDALDataset* ds)
    {
        int levels[] = {2, 4};
        ASSERT_EQ(ds->BuildOverviews("NEAREST", 2, levels, 0, nullptr, nullptr, nullptr, nullptr), CE_None);
    };
    const std::string path = dir.File("levels.tif");
    MakeRaster(path, s);
    uint32_t raster = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 2, 0), 0);
    int32_t first = 99, last = -99;
    ASSERT_EQ(api->GetLevelRange(raster, 0, &first, &last), 0);
    EXPECT_LE(first, 0);
    EXPECT_EQ(last, 2);

    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    double gt[6];
    ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
    for (int32_t level = 0; level <= last; ++level)
    {
        SCOPED_TRACE(level);
        GDALRasterBand* b = ds->GetRasterBand(1);
        if (level > 0)
            b = b->GetOverview(level - 1);
        const int64_t gw = b->GetXSize(), gh = b->GetYSize();
        int64_t columns = 0, rows = 0;
        ASSERT_EQ(api->GetRasterSize(raster, 0, level, &columns, &rows), 0);
        EXPECT_EQ(columns, gw);
        EXPECT_EQ(rows, gh);
        double cx = 0, cy = 0, ox = 0, oy = 0;
        ASSERT_EQ(api->GetCellSize(raster, 0, level, &cx, &cy), 0);
        EXPECT_DOUBLE_EQ(cx, gt[1] * double(ds->GetRasterXSize()) / double(gw));
        EXPECT_DOUBLE_EQ(cy, -gt[5] * double(ds->GetRasterYSize()) / double(gh));
        ASSERT_EQ(api->GetOrigin(raster, 0, level, &ox, &oy), 0);
        EXPECT_DOUBLE_EQ(ox, gt[0]);
        EXPECT_DOUBLE_EQ(oy, gt[3] + gt[5] * ds->GetRasterYSize()); // the lower-left corner
        // The world corner of a cell agrees with GDAL's geotransform of the level.
        double x = 0, y = 0;
        ASSERT_EQ(api->CellOriginToWorld(raster, 0, level, 3, 2, &x, &y), 0);
        EXPECT_NEAR(x, gt[0] + 3 * cx, 1e-9);
        EXPECT_NEAR(y, gt[3] + gt[5] * ds->GetRasterYSize() + 2 * cy, 1e-9);
        int64_t gc = -1, gr = -1, c = -1, r = -1;
        ASSERT_EQ(api->CellToGridCell(raster, 0, level, 5, 7, &gc, &gr), 0);
        ASSERT_EQ(api->GridCellToCell(raster, 0, level, gc, gr, &c, &r), 0);
        EXPECT_EQ(c, 5);
        EXPECT_EQ(r, 7);
        int64_t c0 = -1, r0 = -1, c1 = -1, r1 = -1;
        ASSERT_EQ(api->GetGridExtent(raster, 0, level, &c0, &r0, &c1, &r1), 0);
        EXPECT_EQ(c1 - c0, gw);
        EXPECT_EQ(r1 - r0, gh);

        uint32_t reader = kNoId;
        ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, 0, 0, level, false), 0);
        void* d = nullptr;
        uint8_t* v = nullptr;
        ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, gw, gh, &d, &v, 52), 0);
        const auto theirs = GdalBand<double>(path, 1, GDT_Float64, level);
        size_t wrong = 0;
        for (int64_t rr = 0; rr < gh; ++rr)
            for (int64_t cc = 0; cc < gw; ++cc)
                wrong += static_cast<double*>(d)[rr * gw + cc] != theirs[size_t((gh - 1 - rr) * gw + cc)];
        EXPECT_EQ(wrong, 0u);
        api->FreeBuffer(d);
        api->FreeBuffer(v);
        api->ReleaseBlockAccessor(reader);
    }
    int64_t columns = 0, rows = 0;
    EXPECT_EQ(api->GetRasterSize(raster, 0, last + 1, &columns, &rows), HostResult::InvalidLevel);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

// Cell positions carried between rasters on different grids land on the cell that holds the
// same world point by GDAL's geotransforms; offsets and world origins too.
TEST(HostCalls, CellConversionBetweenRastersFollowsGdalGeotransforms)
{
    ScratchDir dir;
    Ops api;
    struct Grid
    {
        double x0, top, cell;
        int width, height;
    } const grids[] = {{1000, 5000, 10, 100, 80}, {1100, 4900, 10, 40, 30}, {990, 5010, 20, 60, 50}};
    std::vector<uint32_t> ids;
    std::vector<std::string> paths;
    for (size_t g = 0; g < 3; ++g)
    {
        RasterSpec s;
        s.width = grids[g].width;
        s.height = grids[g].height;
        s.gt[0] = grids[g].x0;
        s.gt[1] = grids[g].cell;
        s.gt[3] = grids[g].top;
        s.gt[5] = -grids[g].cell;
        paths.push_back(dir.File("g" + std::to_string(g) + ".tif"));
        MakeRaster(paths.back(), s);
        uint32_t id = kNoId;
        ASSERT_EQ(api->OpenRaster(U16(paths.back()).c_str(), &id, 1, 0), 0);
        ids.push_back(id);
    }
    auto gdalTransform = [&](size_t g, double gt[6])
    {
        GDALDatasetUniquePtr ds(GDALDataset::Open(paths[g].c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        ds->GetGeoTransform(gt);
        return ds->GetRasterYSize();
    };
    for (size_t a = 0; a < 3; ++a)
    {
        double ga[6];
        const int ha = gdalTransform(a, ga);
        double ox = 0, oy = 0;
        ASSERT_EQ(api->AdjustWorldOrigin(ids[a], 0, &ox, &oy), 0);
        EXPECT_DOUBLE_EQ(ox, ga[0]);
        EXPECT_DOUBLE_EQ(oy, ga[3] + ga[5] * ha);
        for (size_t b = 0; b < 3; ++b)
        {
            double gb[6];
            const int hb = gdalTransform(b, gb);
            // GDAL: the south-west corner of cell (c, r) of a (a cell position is its corner),
            // as pixel and line of b; the cell of b that holds it, rows counted from the south.
            for (const auto& [c, r] : {std::pair<int64_t, int64_t>{0, 0}, {5, 7}, {13, 2}, {39, 29}})
            {
                SCOPED_TRACE(::testing::Message() << a << " -> " << b << " cell " << c << "," << r);
                const double x = ga[0] + double(c) * ga[1];
                const double y = ga[3] + double(ha - r) * ga[5];
                const double pixel = (x - gb[0]) / gb[1], line = (y - gb[3]) / gb[5];
                const int64_t expectedColumn = int64_t(std::floor(pixel + 1e-9));
                const int64_t expectedRow = int64_t(std::floor(double(hb) - line + 1e-9));
                int64_t dc = 0, dr = 0;
                ASSERT_EQ(api->ConvertCell(ids[a], 0, ids[b], 0, c, r, &dc, &dr), 0);
                EXPECT_EQ(dc, expectedColumn);
                EXPECT_EQ(dr, expectedRow);
            }
            if (ga[1] == gb[1])
            {
                // On one cell size the offset is the shift between the grids.
                int64_t dc = 0, dr = 0;
                ASSERT_EQ(api->GetCellOffset(ids[b], 0, ids[a], 0, &dc, &dr), 0);
                EXPECT_EQ(dc, int64_t(std::llround((ga[0] - gb[0]) / gb[1])));
                EXPECT_EQ(dr, int64_t(std::llround(((ga[3] + ga[5] * ha) - (gb[3] + gb[5] * hb)) / gb[1])));
            }
        }
    }
    int64_t dc = 0, dr = 0;
    EXPECT_EQ(api->ConvertCell(ids[0], 0, ids[1], 0, 0, 0, nullptr, &dr), HostResult::NullArgument);
    EXPECT_EQ(api->ConvertCell(ids[0], 0, 0xABCDEF, 0, 0, 0, &dc, &dr), HostResult::UnknownId);
    for (uint32_t id : ids)
        api->CloseRaster(id, RasterCloseFlags::kInput, 0);
}

// Host buffers belong to the host, not to the object that handed them out: they outlive it,
// are freed once, and a size the host cannot give is refused.
TEST(HostCalls, HostBuffers)
{
    void* kept = nullptr;
    {
        Ops first;
        ASSERT_EQ(first->AllocateBuffer(&kept, 4096), 0);
        ASSERT_NE(kept, nullptr);
        std::memset(kept, 0xA5, 4096);
    }
    Ops api;
    EXPECT_EQ(static_cast<uint8_t*>(kept)[4095], 0xA5);
    EXPECT_EQ(api->FreeBuffer(kept), 0);
    EXPECT_EQ(api->FreeBuffer(kept), HostResult::UnknownId);
    int local = 0;
    EXPECT_EQ(api->FreeBuffer(&local), HostResult::UnknownId); // never the host's
    EXPECT_EQ(api->FreeBuffer(nullptr), HostResult::NullArgument);
    EXPECT_EQ(api->AllocateBuffer(nullptr, 8), HostResult::NullArgument);
    void* huge = nullptr;
    EXPECT_EQ(api->AllocateBuffer(&huge, uint64_t(1) << 50), HostResult::OutOfMemory);
    EXPECT_EQ(huge, nullptr);
    void* empty = nullptr;
    if (api->AllocateBuffer(&empty, 0) == 0)
    {
        EXPECT_EQ(api->FreeBuffer(empty), 0);
    }
}

// Large buffers given back are handed out again (blocks come and go at a few sizes), but only
// to a request they hold whole, and a buffer given back is no longer the caller's to free. The
// address sanitizer watches every byte written.
TEST(HostCalls, LargeBuffersGivenBackAreHandedOutWhole)
{
    Ops api;
    constexpr std::size_t kBlock = std::size_t(1) << 20;
    void* first = nullptr;
    ASSERT_EQ(api->AllocateBuffer(&first, kBlock), 0);
    std::memset(first, 1, kBlock);
    ASSERT_EQ(api->FreeBuffer(first), 0);
    EXPECT_EQ(api->FreeBuffer(first), HostResult::UnknownId); // kept, yet no longer the caller's

    // Larger than anything kept: a buffer of its own, written to its last byte.
    void* larger = nullptr;
    ASSERT_EQ(api->AllocateBuffer(&larger, 3 * kBlock), 0);
    std::memset(larger, 2, 3 * kBlock);
    // Same size and smaller: whatever comes back is writable to its end.
    void* same = nullptr;
    void* smaller = nullptr;
    ASSERT_EQ(api->AllocateBuffer(&same, kBlock), 0);
    ASSERT_EQ(api->AllocateBuffer(&smaller, kBlock - 4096), 0);
    EXPECT_NE(same, smaller);
    EXPECT_NE(same, larger);
    std::memset(same, 3, kBlock);
    std::memset(smaller, 4, kBlock - 4096);
    EXPECT_EQ(static_cast<uint8_t*>(larger)[3 * kBlock - 1], 2);
    for (void* p : {larger, same, smaller})
        EXPECT_EQ(api->FreeBuffer(p), 0);

    // Buffers given back on other threads stay theirs, and go when those threads end.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&api]
            {
                for (int i = 0; i < 20; ++i)
                {
                    void* p = nullptr;
                    ASSERT_EQ(api->AllocateBuffer(&p, kBlock + std::size_t(i) * 8192), 0);
                    std::memset(p, i, kBlock + std::size_t(i) * 8192);
                    ASSERT_EQ(api->FreeBuffer(p), 0);
                }
            });
    for (auto& t : threads)
        t.join();
}

// Driver information is GDAL's: the default extension and long name of each driver, for a
// name and for an open raster; data-type sizes are GDAL's sizes of the mapped types.
TEST(HostCalls, DriverInformationAndTypeSizesAreGdals)
{
    GDALAllRegister();
    Ops api;
    for (const char* name : {"GTiff", "AAIGrid", "HFA", "ENVI"})
    {
        SCOPED_TRACE(name);
        GDALDriver* d = GetGDALDriverManager()->GetDriverByName(name);
        ASSERT_NE(d, nullptr);
        DriverInfo info{};
        ASSERT_EQ(api->GetDriverInfo(name, &info), 0);
        const char* ext = d->GetMetadataItem(GDAL_DMD_EXTENSION);
        EXPECT_EQ(std::string(info.defaultExtension), ext && *ext ? std::string(".") + ext : std::string());
        EXPECT_STREQ(info.longName, d->GetMetadataItem(GDAL_DMD_LONGNAME));
    }
    DriverInfo untouched{};
    untouched.capabilities = 0x5A5A;
    EXPECT_EQ(api->GetDriverInfo("NoSuchDriver", &untouched), HostResult::UnknownDriver);
    EXPECT_EQ(untouched.capabilities, 0x5A5Au);

    ScratchDir dir;
    const std::string path = dir.File("d.tif");
    MakeRaster(path, RasterSpec());
    uint32_t raster = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    DriverInfo of{}, byName{};
    ASSERT_EQ(api->GetRasterDriverInfo(raster, &of), 0);
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_EQ(api->GetDriverInfo(ds->GetDriver()->GetDescription(), &byName), 0);
    EXPECT_EQ(std::memcmp(&of, &byName, sizeof of), 0);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    EXPECT_EQ(api->GetRasterDriverInfo(raster, &of), HostResult::UnknownId);

    const std::pair<uint32_t, GDALDataType> types[] = {
        {30, GDT_Byte},   {31, GDT_UInt16},   {32, GDT_UInt32},   {33, GDT_UInt64},  {41, GDT_Int16},
        {42, GDT_Int32},  {43, GDT_Int64},    {51, GDT_Float32},  {52, GDT_Float64}, {60, GDT_CInt16},
        {61, GDT_CInt32}, {62, GDT_CFloat32}, {63, GDT_CFloat64},
    };
    for (const auto& [code, gdal] : types)
    {
        EXPECT_EQ(api->GetDataTypeBits(code), uint32_t(GDALGetDataTypeSizeBits(gdal))) << code;
        EXPECT_EQ(api->GetDataTypeBytes(code), uint32_t(GDALGetDataTypeSizeBytes(gdal))) << code;
    }
    EXPECT_EQ(api->GetDataTypeBits(20), 1u); // packed bits have no GDAL type of their own
    EXPECT_EQ(api->GetDataTypeBytes(9999), 0u);
}

// Capability bit 23 says that every field of a raster the driver writes spans the raster's
// column and row counts: a driver that claims it makes such rasters even when a field is
// described with a grid of its own, and one that does not (the several-field container) keeps
// that grid.
TEST(HostCalls, FieldsSpanRasterCapabilityIsWhatTheDriverMakes)
{
    Ops api;
    ScratchDir dir;
    const struct
    {
        const char* driver;
        const char* file;
        int32_t fieldType;
        uint32_t fields, type;
        bool spans;
    } drivers[] = {
        {"GTiff", "a.tif", RasterFieldContinuous, 1, 51, true},
        {"AAIGrid", "a.asc", RasterFieldContinuous, 1, 51, true},
        {"KX_Relievo_GRC", "a.grc", RasterFieldClassified, 1, 31, true},
        {"KX_MRR", "a.mrr", RasterFieldContinuous, 2, 51, false},
    };
    for (const auto& d : drivers)
    {
        SCOPED_TRACE(d.driver);
        DriverInfo info{};
        ASSERT_EQ(api->GetDriverInfo(d.driver, &info), 0);
        EXPECT_EQ((info.capabilities & DriverCapability::FieldsSpanRaster) != 0, d.spans);
        // 40 x 30 cells; every field but the first asks for 20 x 15 cells of twice the size.
        uint32_t desc = kNoId, raster = kNoId;
        ASSERT_EQ(api->CreateRasterInfo(&desc, 1000, 2000, 10, 10, 40, 30, u"", d.fields), 0);
        for (uint32_t f = 0; f < d.fields; ++f)
        {
            ASSERT_EQ(api->DefineField(desc, f, d.fieldType, u"F", -1, 0, 1), 0);
            ASSERT_EQ(api->DefineBand(desc, f, 0, u"B", d.type, false), 0);
            FieldInfo* fi = nullptr;
            ASSERT_EQ(api->GetFieldInfo(desc, f, &fi), 0);
            fi->columnCount = f ? 20 : 40;
            fi->rowCount = f ? 15 : 30;
            fi->cellSizeX.value = fi->cellSizeY.value = f ? 20 : 10;
        }
        const std::string path = dir.File(d.file);
        ASSERT_EQ(api->CreateRaster(&raster, U16(path).c_str(), U16(d.driver).c_str(), desc, 2, 0), 0);
        api->ReleaseInfo(desc);
        ASSERT_EQ(api->CloseRaster(raster, RasterCloseFlags(), 0), 0);
        ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
        ASSERT_EQ(api->CreateRasterInfoFromRaster(raster, &desc, 0), 0);
        RasterInfo* ri = nullptr;
        ASSERT_EQ(api->GetRasterInfo(desc, &ri), 0);
        uint32_t fields = 0;
        ASSERT_EQ(api->GetRasterFieldCount(raster, &fields), 0);
        ASSERT_EQ(fields, d.fields);
        bool everySpans = true;
        for (uint32_t f = 0; f < fields; ++f)
        {
            int64_t c0 = -1, r0 = -1, c1 = -1, r1 = -1;
            ASSERT_EQ(api->GetCellExtent(raster, f, 0, &c0, &r0, &c1, &r1), 0);
            everySpans = everySpans && c0 == 0 && r0 == 0 && uint64_t(c1) == ri->columnCount &&
                         uint64_t(r1) == ri->rowCount;
        }
        EXPECT_EQ(everySpans, d.spans);
        api->ReleaseInfo(desc);
        api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    }
}

// Field groups are kept in the field's description as set; a field that does not exist is
// refused.
TEST(HostCalls, FieldGroupCounts)
{
    Ops api;
    uint32_t info = kNoId;
    ASSERT_EQ(api->CreateRasterInfo(&info, 0, 0, 1, 1, 10, 10, u"", 2), 0);
    for (uint32_t field : {0u, 1u})
        ASSERT_EQ(api->DefineField(info, field, RasterFieldContinuous, u"F", -1, 0, 1), 0);
    const std::pair<uint32_t, uint32_t> sets[] = {{0, 3}, {1, 7}, {0, 0}};
    for (const auto& [field, count] : sets)
    {
        ASSERT_EQ(api->SetFieldGroupCount(info, field, count), 0);
        FieldInfo* fi = nullptr;
        ASSERT_EQ(api->GetFieldInfo(info, field, &fi), 0);
        EXPECT_EQ(fi->groupCount, count);
    }
    FieldInfo* other = nullptr;
    ASSERT_EQ(api->GetFieldInfo(info, 1, &other), 0);
    EXPECT_EQ(other->groupCount, 7u);
    EXPECT_EQ(api->SetFieldGroupCount(info, 2, 1), HostResult::InvalidArgument);
    EXPECT_EQ(api->SetFieldGroupCount(0xABCDEF, 0, 1), HostResult::InvalidArgument);
    api->ReleaseInfo(info);
}

// Block reads in every buffer type mark as empty exactly the cells GDAL's mask marks (and NaN
// cells), whether the buffer holds the band's own type or a wider one.
TEST(HostCalls, BlockValidityInEveryBufferTypeIsGdalsMask)
{
    struct FileCase
    {
        GDALDataType gdal;
        double nodata;
    } const files[] = {
        {GDT_Byte, 255},
        {GDT_UInt16, 0},
        {GDT_Int16, -32768},
        {GDT_UInt32, 7},
        {GDT_Int32, -2147483648.0},
        {GDT_Float32, -3.4028234663852886e38},
        {GDT_Float32, 1.5},
        {GDT_Float32, std::numeric_limits<double>::quiet_NaN()},
    };
    const uint32_t buffers[] = {30, 31, 41, 32, 42, 51, 52};
    constexpr int W = 9, H = 6;
    ScratchDir dir;
    Ops api;
    int n = 0;
    for (const FileCase& f : files)
    {
        SCOPED_TRACE(std::string(GDALGetDataTypeName(f.gdal)) + " nodata " + std::to_string(f.nodata));
        const std::string path = dir.File("v" + std::to_string(n++) + ".tif");
        RasterSpec s;
        s.width = W;
        s.height = H;
        s.type = f.gdal;
        s.hasNodata = true;
        s.nodata = f.nodata;
        const bool real = f.gdal == GDT_Float32;
        s.value = [&](int, int x, int y)
        {
            if ((x + 2 * y) % 5 == 0)
                return f.nodata; // empty
            if (real && (x * y) % 7 == 3)
                return std::numeric_limits<double>::quiet_NaN(); // never a value
            return double(x * 3 + y + 1);
        };
        MakeRaster(path, s);
        const auto mask = GdalMask(path);
        const auto values = GdalBand<double>(path, 1, GDT_Float64);
        uint32_t raster = kNoId, reader = kNoId;
        ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
        ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, 0, 0, 0, false), 0);
        for (uint32_t type : buffers)
        {
            void* d = nullptr;
            uint8_t* v = nullptr;
            ASSERT_EQ(api->ReadBlock(reader, 0, 0, 0, W, H, &d, &v, type), 0) << type;
            size_t wrong = 0, empty = 0;
            for (int64_t r = 0; r < H; ++r)
                for (int64_t c = 0; c < W; ++c)
                {
                    const size_t g = size_t((H - 1 - r) * W + c);
                    const bool expected = mask[g] != 0 && !std::isnan(values[g]);
                    wrong += (v[r * W + c] != 0) != expected;
                    empty += !expected;
                }
            EXPECT_EQ(wrong, 0u) << "buffer type " << type;
            EXPECT_GT(empty, size_t(W * H / 5)) << "buffer type " << type;
            api->FreeBuffer(d);
            api->FreeBuffer(v);
        }
        api->ReleaseBlockAccessor(reader);
        api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    }
}

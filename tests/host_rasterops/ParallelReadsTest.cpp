// Block reads of read-only rasters on many threads at once (each borrowing a dataset of its own)
// and reads of whole tiles past GDAL's block cache: every read gives exactly what GDAL's RasterIO
// and mask give, a damaged tile still gives the read-failure code, and closing the raster closes
// every reader.
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <thread>

#include "host/rasterops/HostInternal.h"
#include "host_rasterops/RasterTestSupport.h"

using namespace KXTest;

namespace
{

constexpr int kThreads = 8;

GDALDataType GdalTypeOf(uint32_t code)
{
    switch (code)
    {
    case 30:
        return GDT_Byte;
    case 31:
        return GDT_UInt16;
    case 41:
        return GDT_Int16;
    case 32:
        return GDT_UInt32;
    case 42:
        return GDT_Int32;
    case 51:
        return GDT_Float32;
    default:
        return GDT_Float64;
    }
}

struct Window
{
    int64_t column, row, width, height;
};

struct Block
{
    std::vector<uint8_t> data, validity;
    int rc = 0;
    bool operator==(const Block& o) const { return rc == o.rc && data == o.data && validity == o.validity; }
};

// What the layer must answer, from GDAL alone: RasterIO in the buffer's type for the values,
// the band's mask (and NaN) for validity, zero without value past the edge; system rows grow
// northwards from the raster's lower edge.
Block Expected(GDALDataset* ds, int band, int level, const Window& w, uint32_t type, bool northUp)
{
    GDALRasterBand* b = ds->GetRasterBand(band + 1);
    if (level > 0)
        b = b->GetOverview(level - 1);
    const int W = b->GetXSize(), H = b->GetYSize();
    const GDALDataType bufType = GdalTypeOf(type);
    const int px = GDALGetDataTypeSizeBytes(bufType);
    Block out;
    out.data.assign(std::size_t(w.width * w.height * px), 0);
    out.validity.assign(std::size_t(w.width * w.height), 0);
    for (int64_t r = std::max<int64_t>(w.row, 0); r < std::min<int64_t>(w.row + w.height, H); ++r)
    {
        const int line = int(northUp ? H - 1 - r : r);
        const int64_t c0 = std::max<int64_t>(w.column, 0), c1 = std::min<int64_t>(w.column + w.width, W);
        if (c0 >= c1)
            continue;
        const int n = int(c1 - c0);
        const std::size_t at = std::size_t((r - w.row) * w.width + (c0 - w.column));
        EXPECT_EQ(b->RasterIO(GF_Read, int(c0), line, n, 1, out.data.data() + at * px, n, 1, bufType, 0, 0,
                              nullptr),
                  CE_None);
        std::vector<uint8_t> mask(std::size_t(n), 0);
        std::vector<double> values(std::size_t(n), 0);
        EXPECT_EQ(b->GetMaskBand()->RasterIO(GF_Read, int(c0), line, n, 1, mask.data(), n, 1, GDT_Byte, 0, 0,
                                             nullptr),
                  CE_None);
        EXPECT_EQ(b->RasterIO(GF_Read, int(c0), line, n, 1, values.data(), n, 1, GDT_Float64, 0, 0, nullptr),
                  CE_None);
        for (int i = 0; i < n; ++i)
            out.validity[at + i] = mask[i] != 0 && !std::isnan(values[i]);
    }
    return out;
}

Block ReadThroughLayer(IRasterOps& api, uint32_t reader, int band, const Window& w, uint32_t type)
{
    Block out;
    void* d = nullptr;
    uint8_t* v = nullptr;
    out.rc = api.ReadBlock(reader, uint32_t(band), w.column, w.row, w.width, w.height, &d, &v, type);
    if (out.rc)
        return out;
    const std::size_t cells = std::size_t(w.width * w.height);
    const std::size_t bytes = cells * api.GetDataTypeBytes(type);
    out.data.assign(static_cast<uint8_t*>(d), static_cast<uint8_t*>(d) + bytes);
    out.validity.assign(v, v + cells);
    api.FreeBuffer(d);
    api.FreeBuffer(v);
    return out;
}

// Windows of whole tiles (one and several, the partial tiles at the edges included), windows
// with a halo, odd windows and windows past the edges, for a raster of W x H cells in tiles of
// `tile` cells.
std::vector<Window> WindowsOf(int W, int H, int tile)
{
    std::vector<Window> out;
    for (int r = 0; r < H; r += tile)
        for (int c = 0; c < W; c += tile)
        {
            out.push_back({c, r, tile, tile});
            out.push_back({c - 1, r - 1, tile + 2, tile + 2});
        }
    out.push_back({0, 0, 2 * tile, 2 * tile});
    out.push_back({0, 0, W, H});
    out.push_back({17, 5, 41, 29});
    out.push_back({W - 10, H - 7, 25, 30});
    out.push_back({-30, -30, 20, 20}); // wholly outside
    return out;
}

struct FileCase
{
    std::string name;
    RasterSpec spec;
    int tile; // the file's tile edge (0: strips)
    bool northUp = true;
    int levels = 0; // overviews built
    std::vector<uint32_t> types = {};
};

// A per-dataset mask that clears the cells `cleared` names.
std::function<void(GDALDataset*)> MaskWhere(std::function<bool(int x, int y)> cleared)
{
    return [cleared](GDALDataset* ds)
    {
        // Inside the file, as the host writes its masks.
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES");
        const CPLErr made = ds->CreateMaskBand(GMF_PER_DATASET);
        CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
        ASSERT_EQ(made, CE_None);
        GDALRasterBand* m = ds->GetRasterBand(1)->GetMaskBand();
        std::vector<uint8_t> line(std::size_t(ds->GetRasterXSize()));
        for (int y = 0; y < ds->GetRasterYSize(); ++y)
        {
            for (int x = 0; x < ds->GetRasterXSize(); ++x)
                line[std::size_t(x)] = cleared(x, y) ? 0 : 255;
            ASSERT_EQ(m->RasterIO(GF_Write, 0, y, ds->GetRasterXSize(), 1, line.data(), ds->GetRasterXSize(),
                                  1, GDT_Byte, 0, 0, nullptr),
                      CE_None);
        }
    };
}

std::vector<FileCase> Cases()
{
    std::vector<FileCase> cases;
    {
        FileCase c{"float nodata", {}, 64};
        c.spec.width = 300;
        c.spec.height = 200;
        c.spec.type = GDT_Float32;
        c.spec.hasNodata = true;
        c.spec.nodata = -9999;
        c.spec.options = {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64", "COMPRESS=DEFLATE"};
        c.spec.value = [](int, int x, int y)
        {
            if ((x * 7 + y * 13) % 23 == 0)
                return -9999.0;
            if ((x + y) % 37 == 0)
                return std::numeric_limits<double>::quiet_NaN();
            return x * 0.25 + y * 1.5;
        };
        c.levels = 1;
        c.types = {51, 52, 42, 31};
        cases.push_back(c);
    }
    {
        FileCase c{"int16 bands south-up", {}, 32};
        c.spec.width = 150;
        c.spec.height = 99;
        c.spec.bands = 3;
        c.spec.type = GDT_Int16;
        c.spec.hasNodata = true;
        c.spec.nodata = -32768;
        c.spec.gt[3] = 100;
        c.spec.gt[5] = 10; // lines grow northwards
        c.spec.options = {"TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=32", "INTERLEAVE=BAND"};
        c.spec.value = [](int b, int x, int y)
        { return (x + y * 3 + b) % 11 == 0 ? -32768.0 : b * 100 + x - y; };
        c.northUp = false;
        c.types = {41, 42, 52, 30};
        cases.push_back(c);
    }
    {
        FileCase c{"byte mask pixel-interleaved", {}, 32};
        c.spec.width = 97;
        c.spec.height = 70;
        c.spec.bands = 2;
        c.spec.type = GDT_Byte;
        c.spec.options = {"TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=32", "INTERLEAVE=PIXEL"};
        c.spec.value = [](int b, int x, int y) { return (x * 5 + y + b) % 251; };
        c.spec.finish = MaskWhere([](int x, int y) { return (x * y) % 9 == 4; });
        c.types = {30, 52};
        cases.push_back(c);
    }
    {
        FileCase c{"float mask bands", {}, 32};
        c.spec.width = 70;
        c.spec.height = 65;
        c.spec.bands = 2;
        c.spec.type = GDT_Float32;
        c.spec.options = {"TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=32", "INTERLEAVE=BAND", "COMPRESS=LZW"};
        c.spec.value = [](int b, int x, int y)
        { return (x + 2 * y + b) % 13 == 0 ? std::numeric_limits<double>::quiet_NaN() : x - y * 0.5 + b; };
        c.spec.finish = MaskWhere([](int x, int y) { return (x + y) % 7 == 2; });
        c.types = {51, 52, 42};
        cases.push_back(c);
    }
    {
        FileCase c{"double strips NaN nodata", {}, 0};
        c.spec.width = 45;
        c.spec.height = 33;
        c.spec.type = GDT_Float64;
        c.spec.hasNodata = true;
        c.spec.nodata = std::numeric_limits<double>::quiet_NaN();
        c.spec.options = {"BLOCKYSIZE=4"};
        c.spec.value = [](int, int x, int y)
        { return (x + y) % 6 == 0 ? std::numeric_limits<double>::quiet_NaN() : x * 1e10 - y; };
        c.types = {52, 51, 42};
        cases.push_back(c);
    }
    {
        FileCase c{"uint32 no nodata", {}, 16};
        c.spec.width = 40;
        c.spec.height = 41;
        c.spec.type = GDT_UInt32;
        c.spec.options = {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"};
        c.spec.value = [](int, int x, int y) { return double(x) * 100000 + y; };
        c.types = {32, 52, 41};
        cases.push_back(c);
    }
    {
        // More tiles than the shared store keeps: tiles are dropped while other threads read,
        // and their buffers decoded into again for other tiles.
        FileCase c{"double mask past the store", {}, 256};
        c.spec.width = 1500;
        c.spec.height = 1500;
        c.spec.type = GDT_Float64;
        c.spec.options = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256"};
        c.spec.value = [](int, int x, int y) { return x * 1e-3 + y * 7.0; };
        c.spec.finish = MaskWhere([](int x, int y) { return (x * 3 + y) % 17 == 5; });
        c.types = {52, 51};
        cases.push_back(c);
    }
    return cases;
}

void BuildOverviews(const std::string& path, int levels)
{
    if (!levels)
        return;
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE);
    ASSERT_NE(ds, nullptr);
    std::vector<int> factors;
    for (int l = 1; l <= levels; ++l)
        factors.push_back(1 << l);
    ASSERT_EQ(
        ds->BuildOverviews("NEAREST", int(factors.size()), factors.data(), 0, nullptr, nullptr, nullptr),
        CE_None);
    GDALClose(ds);
}

std::shared_ptr<KXHost::OpenRaster> RasterOf(uint32_t id)
{
    return KXHost::HostState::Instance().Get<KXHost::OpenRaster>(id, KXHost::HandleKind::Raster);
}

} // namespace

TEST(ParallelReads, ManyThreadsGiveWhatGdalGives)
{
    ScratchDir dir;
    Ops api;
    for (const FileCase& fc : Cases())
    {
        SCOPED_TRACE(fc.name);
        const std::string path = dir.File(fc.name.substr(0, fc.name.find(' ')) + ".tif");
        MakeRaster(path, fc.spec);
        BuildOverviews(path, fc.levels);
        GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        ASSERT_NE(ds, nullptr);

        // Every read the threads will make, with GDAL's answer.
        struct Job
        {
            uint32_t reader;
            int band;
            Window w;
            uint32_t type;
            Block expected;
        };
        uint32_t raster = kNoId;
        ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
        std::vector<uint32_t> readers;
        std::vector<Job> jobs;
        for (int level = 0; level <= fc.levels; ++level)
        {
            uint32_t reader = kNoId;
            ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, 0, 0, level, false), 0);
            readers.push_back(reader);
            const int scale = 1 << level;
            const int W = (fc.spec.width + scale - 1) / scale, H = (fc.spec.height + scale - 1) / scale;
            const int tile = fc.tile ? fc.tile : 16;
            for (int band = 0; band < fc.spec.bands; ++band)
                for (uint32_t type : fc.types)
                    for (const Window& w : WindowsOf(W, H, tile))
                        jobs.push_back(
                            {reader, band, w, type, Expected(ds, band, level, w, type, fc.northUp)});
        }
        GDALClose(ds);

        // One thread, then all threads at once, each through the jobs in its own order.
        for (const Job& j : jobs)
            ASSERT_TRUE(ReadThroughLayer(*api.api, j.reader, j.band, j.w, j.type) == j.expected)
                << "band " << j.band << " type " << j.type << " window " << j.w.column << "," << j.w.row
                << " " << j.w.width << "x" << j.w.height;
        auto open = RasterOf(raster);
        ASSERT_TRUE(open && open->readers);
        // On a loaded machine the threads may happen to take turns and never read at once: the
        // rounds go on (a few at most) until two reads overlapped and a second reader opened.
        for (int round = 0; round < 5 && (round == 0 || open->readers->OpenCount() <= 1); ++round)
        {
            std::atomic<int> wrong{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back(
                    [&, t]
                    {
                        std::vector<std::size_t> order(jobs.size());
                        for (std::size_t i = 0; i < order.size(); ++i)
                            order[i] = i;
                        std::shuffle(order.begin(), order.end(),
                                     std::mt19937(unsigned(t + round * kThreads)));
                        for (std::size_t i : order)
                        {
                            const Job& j = jobs[i];
                            if (!(ReadThroughLayer(*api.api, j.reader, j.band, j.w, j.type) == j.expected))
                                ++wrong;
                        }
                    });
            for (auto& t : threads)
                t.join();
            EXPECT_EQ(wrong.load(), 0);
        }

        // The reads went to readers of their own, and closing the raster closes them all.
        EXPECT_GT(open->readers->OpenCount(), 1);
        EXPECT_LE(open->readers->OpenCount(), int(std::thread::hardware_concurrency()));
        EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
        EXPECT_EQ(open->readers->OpenCount(), 0);
        void* d = nullptr;
        uint8_t* v = nullptr;
        EXPECT_EQ(api->ReadBlock(readers[0], 0, 0, 0, 8, 8, &d, &v, 52), HostResult::RasterClosed);
        for (uint32_t r : readers)
            api->ReleaseBlockAccessor(r);
    }
}

TEST(ParallelReads, TileReadsBypassGdalsBlockCache)
{
    ScratchDir dir;
    Ops api;
    RasterSpec plain, nodata, masked;
    for (RasterSpec* s : {&plain, &nodata, &masked})
    {
        s->width = 256;
        s->height = 192;
        s->options = {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"};
    }
    nodata.type = GDT_Int16;
    nodata.hasNodata = true;
    nodata.nodata = -1;
    nodata.value = [](int, int x, int y) { return (x + y) % 5 ? x - y : -1; };
    masked.finish = MaskWhere([](int x, int y) { return (x ^ y) % 3 == 0; });
    int n = 0;
    for (const RasterSpec* s : {&plain, &nodata, &masked})
    {
        SCOPED_TRACE(n);
        const std::string path = dir.File("tiles" + std::to_string(n++) + ".tif");
        MakeRaster(path, *s);
        uint32_t raster = kNoId, reader = kNoId;
        ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
        ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, 0, 0, 0, false), 0);
        const GIntBig before = GDALGetCacheUsed64();
        for (int64_t r = 0; r < 192; r += 64)
            for (int64_t c = 0; c < 256; c += 128)
                ASSERT_EQ(ReadThroughLayer(*api.api, reader, 0, {c, r, 128, 64}, 52).rc, 0);
        EXPECT_EQ(GDALGetCacheUsed64(), before);
        // Windows that cut tiles (a block with a halo, an odd window) take their tiles from the
        // store the raster's readers share, not from the cache either.
        ASSERT_EQ(ReadThroughLayer(*api.api, reader, 0, {10, 10, 64, 64}, 52).rc, 0);
        ASSERT_EQ(ReadThroughLayer(*api.api, reader, 0, {63, 63, 66, 66}, 52).rc, 0);
        EXPECT_EQ(GDALGetCacheUsed64(), before);
        // The measure itself works: GDAL's own read of the file fills the cache.
        {
            GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
            ASSERT_TRUE(ds);
            std::vector<double> cells(64 * 64);
            ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 10, 10, 64, 64, cells.data(), 64, 64,
                                                     GDT_Float64, 0, 0, nullptr),
                      CE_None);
            EXPECT_GT(GDALGetCacheUsed64(), before);
        }
        api->ReleaseBlockAccessor(reader);
        EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
    }
}

// Resamplers on several threads, one each as the operations' workers hold them, read a tiled
// source onto a finer grid that is shifted against it and reaches past it: their windows cut the
// source's tiles (edge tiles included) and take them from the store the raster's readers share,
// so that GDAL's block cache stays as it was whatever the source's size, and every cell is what
// gdalwarp gives.
TEST(ParallelReads, ResampledReadsOnManyThreadsBypassGdalsBlockCache)
{
    ScratchDir dir;
    Ops api;
    struct Case
    {
        GDALDataType type;
        bool nodata;
        int32_t method;
        const char* gdalwarp;
    } const cases[] = {
        {GDT_Float32, false, 0, "near"},
        {GDT_Float32, false, 1, "bilinear"},
        {GDT_Float32, true, 1, "bilinear"},
        {GDT_Int16, true, 0, "near"},
    };
    constexpr int64_t W = 500, H = 380, kBlock = 64; // cells of 4 from (1003, 3502)
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(GDALGetDataTypeName(c.type)) + (c.nodata ? " nodata " : " ") + c.gdalwarp);
        RasterSpec s; // 200 x 150 cells of 10 from (1000, 3500), tiles of 64: the last ones partial
        s.width = 200;
        s.height = 150;
        s.type = c.type;
        s.options = {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"};
        s.hasNodata = c.nodata;
        s.nodata = -1;
        s.value = [&c](int, int x, int y)
        { return c.nodata && (x * 3 + y * 7) % 23 == 0 ? -1.0 : std::sin(x * 0.13) * 40 + y * 1.5 + x % 7; };
        const std::string src = dir.File("src" + std::to_string(n) + ".tif");
        const std::string ref = dir.File("ref" + std::to_string(n++) + ".tif");
        MakeRaster(src, s);
        uint32_t in = kNoId, out = kNoId, info = kNoId;
        ASSERT_EQ(api->OpenRaster(U16(src).c_str(), &in, 1, 0), 0);
        ASSERT_EQ(api->CreateRasterInfo(&info, 1003, 3502, 4, 4, W, H, u"", 1), 0);
        ASSERT_EQ(api->DefineField(info, 0, RasterFieldContinuous, u"F", -1, 0, 1), 0);
        ASSERT_EQ(api->DefineBand(info, 0, 0, u"B", 51, false), 0);
        ASSERT_EQ(api->CreateRaster(&out, U16(dir.File("dst.tif")).c_str(), u"GTiff", info, 2, 0), 0);
        api->ReleaseInfo(info);

        std::vector<float> mine(std::size_t(W * H));
        std::vector<uint8_t> mineValid(mine.size());
        std::atomic<int> failed{0}, cached{0};
        const GIntBig before = GDALGetCacheUsed64();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back(
                [&, t]
                {
                    uint32_t res = kNoId;
                    if (api->CreateBandResampler(&res, in, 0, 0, out, 0, 0, c.method, 0, 0, false) != 0)
                    {
                        ++failed;
                        return;
                    }
                    int64_t i = 0;
                    for (int64_t r = 0; r < H; r += kBlock)
                        for (int64_t col = 0; col < W; col += kBlock, ++i)
                        {
                            if (i % 4 != t)
                                continue;
                            void* d = nullptr;
                            uint8_t* v = nullptr;
                            uint64_t zero = 0;
                            if (!api->ReadResampledBlock(res, col, r, kBlock, kBlock, &d, &v, 51, 1, &zero,
                                                         &zero))
                            {
                                ++failed;
                                continue;
                            }
                            for (int64_t y = 0; y < kBlock && r + y < H; ++y)
                                for (int64_t x = 0; x < kBlock && col + x < W; ++x)
                                {
                                    const std::size_t at = std::size_t((r + y) * W + col + x);
                                    mine[at] = static_cast<float*>(d)[y * kBlock + x];
                                    mineValid[at] = v[y * kBlock + x];
                                }
                            api->FreeBuffer(d);
                            api->FreeBuffer(v);
                        }
                    // A resampler's own blocks in the cache would go with it: look before.
                    if (GDALGetCacheUsed64() != before)
                        ++cached;
                    api->ReleaseResampler(res);
                });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(failed.load(), 0);
        EXPECT_EQ(cached.load(), 0);
        EXPECT_EQ(api->CloseRaster(out, RasterCloseFlags::kDiscard, 0), 0);
        EXPECT_EQ(api->CloseRaster(in, RasterCloseFlags::kInput, 0), 0);

        // Exact positions (-et 0): the resampler works each column's and line's out exactly.
        RunCommand("gdalwarp -q -overwrite -et 0 -dstalpha -ot Float32 -r " + std::string(c.gdalwarp) +
                   " -te 1003 3502 3003 5022 -ts 500 380 '" + src + "' '" + ref + "'");
        GDALDatasetUniquePtr ds(GDALDataset::Open(ref.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        ASSERT_TRUE(ds);
        std::vector<float> theirs(mine.size());
        std::vector<uint8_t> alpha(mine.size());
        // GDAL's line 0 is the northern line, the system's row 0 the southern one.
        ASSERT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, int(W), int(H), theirs.data() + (H - 1) * W,
                                                 int(W), int(H), GDT_Float32, 4, -W * 4, nullptr),
                  CE_None);
        ASSERT_EQ(ds->GetRasterBand(2)->RasterIO(GF_Read, 0, 0, int(W), int(H), alpha.data() + (H - 1) * W,
                                                 int(W), int(H), GDT_Byte, 1, -W, nullptr),
                  CE_None);
        std::size_t wrong = 0, valid = 0, without = 0;
        for (std::size_t i = 0; i < mine.size(); ++i)
        {
            wrong += (mineValid[i] != 0) != (alpha[i] != 0);
            wrong += mineValid[i] && alpha[i] && std::memcmp(&mine[i], &theirs[i], sizeof(float)) != 0;
            valid += mineValid[i] != 0;
            without += mineValid[i] == 0;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(valid, mine.size() / 2);
        EXPECT_GT(without, 0u); // the grid reaches past the source
    }
}

TEST(ParallelReads, DamagedTileGivesTheReadFailureOnEveryThread)
{
    ScratchDir dir;
    Ops api;
    const std::string path = dir.File("damaged.tif");
    RasterSpec s;
    s.width = 128;
    s.height = 128;
    s.options = {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64", "COMPRESS=DEFLATE"};
    MakeRaster(path, s);
    // Overwrite the compressed cells of the north-west tile (GDAL's tile 0,0: the system's
    // columns 0-63, rows 64-127).
    {
        GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER);
        ASSERT_NE(ds, nullptr);
        const char* offset = ds->GetRasterBand(1)->GetMetadataItem("BLOCK_OFFSET_0_0", "TIFF");
        const char* size = ds->GetRasterBand(1)->GetMetadataItem("BLOCK_SIZE_0_0", "TIFF");
        ASSERT_TRUE(offset && size);
        const long at = std::atol(offset), bytes = std::atol(size);
        GDALClose(ds);
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(at);
        const std::string junk(std::size_t(bytes), '\x5a');
        f.write(junk.data(), std::streamsize(junk.size()));
    }
    uint32_t raster = kNoId, reader = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->OpenBlockReader(raster, &reader, 0, 0, 0, 0, false), 0);
    struct Case
    {
        Window w;
        int rc;
    } const cases[] = {
        {{0, 64, 64, 64}, HostResult::ReadFailed},  // the damaged tile, whole
        {{0, 0, 128, 128}, HostResult::ReadFailed}, // every tile
        {{-1, 63, 66, 66}, HostResult::ReadFailed}, // with a halo, through the cache
        {{64, 0, 64, 64}, 0},                       // a sound tile
        {{64, 64, 64, 64}, 0},
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&]
            {
                for (int round = 0; round < 4; ++round)
                    for (const Case& c : cases)
                        if (ReadThroughLayer(*api.api, reader, 0, c.w, 51).rc != c.rc)
                            ++wrong;
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    api->ReleaseBlockAccessor(reader);
    EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
}

TEST(ParallelReads, ReaderLentWhenTheRasterClosesClosesOnReturn)
{
    ScratchDir dir;
    const std::string path = dir.File("lent.tif");
    RasterSpec s;
    s.width = s.height = 20;
    MakeRaster(path, s);
    std::shared_ptr<KXHost::OpenRaster> raster;
    ASSERT_EQ(KXHost::OpenRasterFile(path, false, raster), 0);
    ASSERT_TRUE(raster->readers);
    bool closed = true;
    GDALDataset* a = raster->readers->Borrow(0, closed);
    GDALDataset* b = raster->readers->Borrow(0, closed);
    ASSERT_FALSE(closed);
    ASSERT_TRUE(a && b && a != b);
    raster->readers->Return(0, b);
    EXPECT_EQ(raster->readers->OpenCount(), 2);
    {
        std::lock_guard<std::mutex> lock(raster->mutex);
        EXPECT_EQ(KXHost::CloseOpenRaster(*raster, RasterCloseFlags(RasterCloseFlags::kInput)), 0);
    }
    EXPECT_EQ(raster->readers->OpenCount(), 1); // the idle one closed with the raster
    EXPECT_EQ(raster->readers->Borrow(0, closed), nullptr);
    EXPECT_TRUE(closed);
    raster->readers->Return(0, a);
    EXPECT_EQ(raster->readers->OpenCount(), 0);

    // Writable rasters keep their one dataset under the lock.
    std::shared_ptr<KXHost::OpenRaster> update;
    ASSERT_EQ(KXHost::OpenRasterFile(path, true, update), 0);
    EXPECT_FALSE(update->readers);
    EXPECT_FALSE(update->fields[0].wholeTileReads);
}

// Tile buffers come from slabs shared by every thread: buffers in use never overlap, whatever
// their sizes (below the slabs' smallest, a slot that fills its slab, slots that share one, a
// slot over two pages), and keep what their thread wrote while others take and give theirs.
TEST(TileBytes, BuffersInUseNeverOverlapAcrossThreads)
{
    const std::size_t sizes[] = {std::size_t(100) << 10, std::size_t(256) << 10, std::size_t(1) << 20,
                                 (std::size_t(3) << 19) + 40, std::size_t(3) << 20};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                std::mt19937 random(uint32_t(t) + 1);
                struct Held
                {
                    uint8_t* p;
                    std::size_t bytes;
                    uint8_t mark;
                };
                std::vector<Held> held;
                for (int step = 0; step < 150; ++step)
                {
                    if (!held.empty() && (held.size() >= 6 || random() % 3 == 0))
                    {
                        const std::size_t i = random() % held.size();
                        const Held h = held[i];
                        // Every byte still holds this thread's mark.
                        for (std::size_t b = 0; b < h.bytes; b += 509)
                            if (h.p[b] != h.mark)
                                ++bad;
                        if (h.p[h.bytes - 1] != h.mark)
                            ++bad;
                        KXHost::GiveTileBytes(h.p, h.bytes);
                        held.erase(held.begin() + std::ptrdiff_t(i));
                        continue;
                    }
                    const std::size_t bytes = sizes[random() % 5];
                    auto* p = static_cast<uint8_t*>(KXHost::TakeTileBytes(bytes));
                    const auto mark = uint8_t(t * 31 + step);
                    std::memset(p, mark, bytes);
                    held.push_back({p, bytes, mark});
                }
                for (const Held& h : held)
                {
                    for (std::size_t b = 0; b < h.bytes; b += 509)
                        if (h.p[b] != h.mark)
                            ++bad;
                    KXHost::GiveTileBytes(h.p, h.bytes);
                }
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

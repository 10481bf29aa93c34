// Cell readers and writers through their tile cache (a random walk checked with numpy and GDAL),
// overview levels written at close and read at every level, negative levels, and outputs in
// GDAL drivers other than GeoTIFF (read back by GDAL).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "host/rasterops/CellCache.h"
#include "host/rasterops/HostInternal.h"
#include "host_rasterops/RasterTestSupport.h"

using namespace KXTest;

namespace
{

// Runs a Python script under the system interpreter (where numpy and osgeo live).
std::string RunPython(const ScratchDir& dir, const std::string& name, const std::string& script)
{
    // The temporary stream is destroyed at the end of its statement, so the script is complete on
    // disk before the interpreter starts.
    std::string path = dir.File(name);
    std::ofstream(path) << script;
    return RunCommand("/usr/bin/python3 '" + path + "'");
}

// Tests recompute these cells by formula. Here y is the GDAL line, counted from the top, so for
// system row r they use y = height - 1 - r. Cell (3, 2) gives 21 + 26 = 47, 47 % 23 = 1, so it has
// the value 0.75 + 3 = 3.75; cell (0, 0) has none. The values are small multiples of 0.25, exact
// in a float, which is why they can be compared with ==.
RasterSpec TiledFloat(int width, int height)
{
    RasterSpec s;
    s.width = width;
    s.height = height;
    s.type = GDT_Float32;
    s.hasNodata = true;
    s.nodata = -9999;
    // Tile counts and tile borders in the tests below rest on this size of 64.
    s.options = {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"};
    s.value = [](int, int x, int y) { return (x * 7 + y * 13) % 23 == 0 ? -9999.0 : x * 0.25 + y * 1.5; };
    return s;
}

// Creates `out` in the driver from the description of `in` and copies band 0 of the whole
// W x H field through block accessors (cells as `type`); the input is closed, the output stays
// open and its id is returned (kNoId after a failure).
uint32_t CopyIntoNewOutput(IRasterOps& api, const std::string& in, const std::string& out,
                           const char16_t* driver, int W, int H, uint32_t type)
{
    uint32_t src = kNoId, info = kNoId, dst = kNoId, reader = kNoId, writer = kNoId;
    EXPECT_EQ(api.OpenRaster(U16(in).c_str(), &src, 1, 0), 0);
    EXPECT_EQ(api.CreateRasterInfoFromRaster(src, &info, 0), 0);
    // The steps that need an output are inside the branch, so a refused driver adds one clear
    // failure instead of a chain of them.
    if (api.CreateRaster(&dst, U16(out).c_str(), driver, info, 2, 0) == 0)
    {
        EXPECT_EQ(api.OpenBlockReader(src, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
        EXPECT_EQ(api.OpenBlockWriter(dst, &writer, 0, false), 0);
        void* data = nullptr;
        uint8_t* valid = nullptr;
        // The whole field moves in one call. The buffers come from ReadBlock and stay in use until
        // WriteBlock returns, so they are freed after it.
        EXPECT_EQ(api.ReadBlock(reader, 0, 0, 0, W, H, &data, &valid, type), 0);
        EXPECT_EQ(api.WriteBlock(writer, 0, 0, 0, W, H, data, valid, type), 0);
        api.FreeBuffer(data);
        api.FreeBuffer(valid);
        api.ReleaseBlockAccessor(writer);
        api.ReleaseBlockAccessor(reader);
    }
    else
    {
        ADD_FAILURE() << "the output was not created";
        // Makes the result certain whatever the failed call left in dst; callers test it with
        // ASSERT_NE.
        dst = kNoId;
    }
    // Both branches reach this: the source and the description are given back here, and the caller
    // has the output alone to close.
    api.CloseRaster(src, RasterCloseFlags::kInput, 0);
    api.ReleaseInfo(info);
    return dst;
}

} // namespace

// The cell writer changes the file step by step while a text file records each step. numpy then
// replays the record on the input, and the two results are compared cell by cell.
TEST(CellCache, RandomWalkOfReadsAndWritesMatchesNumpy)
{
    ScratchDir dir;
    Ops api;
    // Neither size is a multiple of 64, so the walk also meets partial tiles: the last column of
    // tiles is 44 wide and the last row 8 high.
    const int W = 300, H = 200;
    const std::string in = dir.File("walk_in.tif"), out = dir.File("walk_out.tif");
    MakeRaster(in, TiledFloat(W, H));

    uint32_t dst = CopyIntoNewOutput(*api.api, in, out, u"GTiff", W, H, 51), cells = kNoId;
    ASSERT_NE(dst, kNoId);

    // Each step reads a cell back through the writer and writes something that depends on it.
    ASSERT_EQ(api->OpenCellWriter(dst, &cells, 0, false), 0);
    // A fixed seed repeats the same walk on each run, so a failure can be reproduced.
    std::mt19937 random(1234);
    // The range goes five cells past each edge. Out there a read has to succeed with no value, and
    // a write has to succeed without effect; the script skips those steps.
    std::uniform_int_distribution<int> column(-5, W + 4), row(-5, H + 4);
    std::ofstream edits(dir.File("edits.txt"));
    const int kSteps = 20000;
    for (int i = 0; i < kSteps; ++i)
    {
        int c = column(random), r = row(random);
        float value = 0;
        bool isValid = false;
        ASSERT_TRUE(api->ReadCellFloat(cells, 0, c, r, &value, &isValid));
        bool inside = c >= 0 && r >= 0 && c < W && r < H;
        if (!inside)
        {
            EXPECT_FALSE(isValid);
        }
        // Every seventh step removes the value, so a later step on that cell starts again from 0.
        bool writeValid = i % 7 != 0;
        // Building on the value just read makes errors last: a lost or stale write spoils each
        // later value of that cell. A cell with 3.75 met at step 3 becomes 3.75 + 1.5 = 5.25.
        double next = (isValid ? double(value) : 0.0) + i * 0.5;
        ASSERT_EQ(api->WriteCellDouble(cells, 0, c, r, next, writeValid), 0);
        // The record holds position, validity and step number but not the value, so numpy has to
        // work the value out for itself.
        edits << c << ' ' << r << ' ' << (writeValid ? 1 : 0) << ' ' << i << '\n';
    }
    // The record must be on disk before Python reads it. The same holds for the cells: releasing
    // the writer flushes its tiles, and the close then finishes the file.
    edits.close();
    EXPECT_EQ(api->ReleaseCellAccessor(cells), 0);
    EXPECT_EQ(api->CloseRaster(dst, RasterCloseFlags::kDefault, 0), 0);

    // numpy replays the walk on the input (system row r is GDAL line H-1-r); GDAL writes it.
    const std::string expected = dir.File("walk_expected.tif");
    // The raw string is interrupted to insert the paths. The script rounds to float32 at each
    // step, as storing in the band does. It counts cells whose validity differs plus valid cells
    // whose value differs.
    std::string report = RunPython(dir, "walk.py", R"(
import numpy as np
from osgeo import gdal
src = gdal.Open(')" + in + R"(')
a = src.GetRasterBand(1).ReadAsArray().astype(np.float32)
ok = a != np.float32(-9999)
H, W = a.shape
for line in open(')" + dir.File("edits.txt") + R"('):
    c, r, v, i = map(int, line.split())
    if c < 0 or r < 0 or c >= W or r >= H:
        continue
    y = H - 1 - r
    nxt = np.float32((np.float64(a[y, c]) if ok[y, c] else 0.0) + i * 0.5)
    ok[y, c] = v == 1
    a[y, c] = nxt if v == 1 else np.float32(-9999)
a[~ok] = np.float32(-9999)
drv = gdal.GetDriverByName('GTiff')
e = drv.Create(')" + expected + R"(', W, H, 1, gdal.GDT_Float32, ['TILED=YES'])
e.SetGeoTransform(src.GetGeoTransform())
e.GetRasterBand(1).SetNoDataValue(-9999)
e.GetRasterBand(1).WriteArray(a)
e = None
gotds = gdal.Open(')" + out + R"(')
got = gotds.GetRasterBand(1)
g = got.ReadAsArray()
gm = got.GetMaskBand().ReadAsArray() != 0
bad = int(np.count_nonzero(gm != ok)) + int(np.count_nonzero((g != a) & ok))
print('MISMATCH', bad, int(np.count_nonzero(ok)))
)");
    // A script that stopped with an error prints no such text and fails here too, with its output
    // shown.
    EXPECT_NE(report.find("MISMATCH 0 "), std::string::npos) << report;
    std::vector<int> a = Checksums(expected), b = Checksums(out);
    ASSERT_EQ(a.size(), 1u);
    // Guards the access to b[0] below.
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(a[0], b[0]);
}

// Uses CellCache directly, without an API object, to read its count of tile reads: first with the
// default budget, then with one too small for the raster.
TEST(CellCache, ReadsCostTilesNotCells)
{
    ScratchDir dir;
    const std::string path = dir.File("tiles.tif");
    MakeRaster(path, TiledFloat(640, 448)); // 10 x 7 tiles of 64
    std::shared_ptr<KXHost::OpenRaster> raster;
    ASSERT_EQ(KXHost::OpenRasterFile(path, false, raster), 0);
    KXHost::CellCache cache(0, 0, false);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> column(0, 639), row(0, 447);
    // No API call stands between the test and the cache, so the test itself holds the mutex of the
    // raster during the reads.
    std::lock_guard<std::mutex> lock(raster->mutex);
    for (int i = 0; i < 100000; ++i)
    {
        int c = column(random), r = row(random);
        float v = 0;
        uint8_t ok = 0;
        ASSERT_EQ(cache.Read(*raster, 0, c, r, 51, &v, &ok), 0);
        int line = 447 - r;
        bool nodata = (c * 7 + line * 13) % 23 == 0;
        ASSERT_EQ(ok, nodata ? 0 : 1);
        if (!nodata)
        {
            ASSERT_EQ(v, float(c * 0.25 + line * 1.5));
        }
    }
    // There are 70 tiles, so 100000 reads stay within this bound only if no tile is read twice.
    EXPECT_LE(cache.TileReads(), 70u);
    // A small budget still answers correctly, reading tiles again as it must.
    KXHost::CellCache small(0, 0, false, 64 * 64 * 9 * 2);
    for (int i = 0; i < 2000; ++i)
    {
        int c = column(random), r = row(random);
        double v = 0;
        uint8_t ok = 0;
        // Type 52 goes with a double here, 51 with a float above. The cells are stored as floats,
        // so the expected value passes through float as well.
        ASSERT_EQ(small.Read(*raster, 0, c, r, 52, &v, &ok), 0);
        if (ok)
        {
            ASSERT_EQ(v, double(float(c * 0.25 + (447 - r) * 1.5)));
        }
    }
    // More reads than there are tiles proves that some were dropped and fetched again; otherwise
    // the small budget would not have been tested.
    EXPECT_GT(small.TileReads(), 70u);
}

// Cell readers answer from the tile they read last without the lock; a write through another
// accessor (cell writer released, block writer) must still be seen by the next read.
TEST(CellCache, PinnedReadersSeeLaterWritesOfOtherAccessors)
{
    ScratchDir dir;
    Ops api;
    const int W = 200, H = 150;
    const std::string in = dir.File("pin_in.tif"), out = dir.File("pin_out.tif");
    MakeRaster(in, TiledFloat(W, H));
    uint32_t dst = CopyIntoNewOutput(*api.api, in, out, u"GTiff", W, H, 51);
    ASSERT_NE(dst, kNoId);
    uint32_t reader = kNoId, writer = kNoId, blocks = kNoId;
    ASSERT_EQ(api->OpenCellReader(dst, &reader, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    float v = 0;
    bool ok = false;
    // Each round reads the cell, writes it another way, then reads it again (twice: the second
    // read comes from the pinned tile). In the last three rounds a read in another tile comes
    // before the write, so that the written tile is the one pinned before the last.
    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE(round);
        // Each round takes a new cell, from 10 to 15, all in the same tile. Adding 100 gives
        // columns 110 to 115, which lie in the next tile.
        const int c = 10 + round, r = 20;
        ASSERT_TRUE(api->ReadCellFloat(reader, 0, c, r, &v, &ok));
        ASSERT_TRUE(api->ReadCellFloat(reader, 0, c + 1, r, &v, &ok));
        if (round >= 3)
        {
            ASSERT_TRUE(api->ReadCellFloat(reader, 0, c + 100, r, &v, &ok));
        }
        // Source values stay below 300, so 1000 and more cannot be mistaken for what the cell held
        // before.
        const float expected = 1000.0f + float(round);
        // round % 3 picks the way of writing: 0 a cell writer, 1 a block with a value, 2 a block
        // that removes the value. Rounds 0 to 2 do this with the written tile pinned last, rounds
        // 3 to 5 with another tile read in between.
        if (round % 3 == 0)
        {
            ASSERT_EQ(api->OpenCellWriter(dst, &writer, 0, false), 0);
            ASSERT_EQ(api->WriteCellDouble(writer, 0, c, r, expected, true), 0);
            // Not yet flushed: the reader still answers the stored cell.
            ASSERT_TRUE(api->ReadCellFloat(reader, 0, c, r, &v, &ok));
            EXPECT_NE(v, expected);
            // Releasing the writer flushes its tile; from here on the reader must give up what it
            // has pinned.
            ASSERT_EQ(api->ReleaseCellAccessor(writer), 0);
        }
        else
        {
            ASSERT_EQ(api->OpenBlockWriter(dst, &blocks, 0, false), 0);
            const uint8_t valid = round % 3 == 1 ? 1 : 0;
            ASSERT_EQ(api->WriteBlock(blocks, 0, c, r, 1, 1, &expected, &valid, 51), 0);
            ASSERT_EQ(api->ReleaseBlockAccessor(blocks), 0);
        }
        for (int again = 0; again < 2; ++again)
        {
            ASSERT_TRUE(api->ReadCellFloat(reader, 0, c, r, &v, &ok));
            // Rounds 2 and 5 wrote a cell without value, so there v is not compared.
            EXPECT_EQ(ok, round % 3 != 2);
            if (round % 3 != 2)
            {
                EXPECT_EQ(v, expected);
            }
            double d = 0;
            ASSERT_TRUE(api->ReadCellDouble(reader, 0, c, r, &d, &ok)); // converted, not pinned
            EXPECT_EQ(ok, round % 3 != 2);
        }
    }
    EXPECT_EQ(api->ReleaseCellAccessor(reader), 0);
    EXPECT_EQ(api->CloseRaster(dst, RasterCloseFlags::kDefault, 0), 0);
}

// Readers whose ids share a thread's pin slot keep to their own cells: four readers of one raster
// and four of a copy whose cells are 1000 more, read in turns at the same cells of two tiles.
TEST(CellCache, ReadersSharingPinSlotsKeepToTheirOwnCells)
{
    ScratchDir dir;
    Ops api;
    // Two tiles of 64 side by side, so that readers keep meeting in the same tiles.
    const int W = 128, H = 64;
    const std::string in = dir.File("slots_in.tif"), out = dir.File("slots_out.tif");
    MakeRaster(in, TiledFloat(W, H));
    uint32_t dst = CopyIntoNewOutput(*api.api, in, out, u"GTiff", W, H, 51);
    ASSERT_NE(dst, kNoId);
    uint32_t src = kNoId, blocks = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(in).c_str(), &src, 1, 0), 0);
    ASSERT_EQ(api->OpenBlockWriter(dst, &blocks, 0, false), 0);
    // Blocks are laid out in system rows, bottom first, while the formula counts lines from the
    // top; hence the line computed for each row.
    std::vector<float> more(std::size_t(W) * H);
    std::vector<uint8_t> valid(more.size());
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
        {
            const int line = H - 1 - r;
            // The copy has the same cells without value as the source, so one rule for nodata
            // serves all eight readers.
            valid[std::size_t(r) * W + c] = (c * 7 + line * 13) % 23 != 0;
            more[std::size_t(r) * W + c] = float(c * 0.25 + line * 1.5) + 1000.0f;
        }
    ASSERT_EQ(api->WriteBlock(blocks, 0, 0, 0, W, H, more.data(), valid.data(), 51), 0);
    ASSERT_EQ(api->ReleaseBlockAccessor(blocks), 0);
    uint32_t readers[8];
    for (int k = 0; k < 8; ++k)
        ASSERT_EQ(api->OpenCellReader(k < 4 ? src : dst, &readers[k], 0, INT64_MIN, INT64_MAX, 0, false), 0);
    std::mt19937 random(5);
    int wrong = 0;
    for (int i = 0; i < 20000; ++i)
    {
        const int k = int(random() % 8), c = int(random() % W), r = int(random() % H);
        float v = 0;
        bool ok = false;
        ASSERT_TRUE(api->ReadCellFloat(readers[k], 0, c, r, &v, &ok));
        const int line = H - 1 - r;
        const bool nodata = (c * 7 + line * 13) % 23 == 0;
        // Source values end at 127 * 0.25 + 63 * 1.5 = 126.25, so an answer taken from the wrong
        // raster is off by 1000 and cannot pass by chance.
        const float expected = float(c * 0.25 + line * 1.5) + (k < 4 ? 0.0f : 1000.0f);
        // Wrong is either a validity that disagrees with the formula or a valid cell with another
        // value. Counting them gives one report instead of thousands.
        if (ok == nodata || (ok && v != expected))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    for (uint32_t reader : readers)
        EXPECT_EQ(api->ReleaseCellAccessor(reader), 0);
    EXPECT_EQ(api->CloseRaster(src, RasterCloseFlags::kInput, 0), 0);
    EXPECT_EQ(api->CloseRaster(dst, RasterCloseFlags::kDefault, 0), 0);
}

// Several threads read through one reader at once (each keeps its own pinned tile), while a
// thread of their own reads through a second reader of the same raster.
TEST(CellCache, ThreadsShareOneReader)
{
    ScratchDir dir;
    Ops api;
    const int W = 640, H = 448;
    const std::string path = dir.File("shared.tif");
    MakeRaster(path, TiledFloat(W, H));
    uint32_t raster = kNoId, shared = kNoId, own = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->OpenCellReader(raster, &shared, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    ASSERT_EQ(api->OpenCellReader(raster, &own, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    // Updated by seven threads at once; the threads only count, and the main thread checks the
    // totals after joining them.
    std::atomic<int> wrong{0}, failed{0};
    // The seed sets both the start and the path: seed 1 starts at column 37, row 11. Expected
    // values come from the formula, so the threads need no shared table.
    auto walk = [&](uint32_t reader, unsigned seed)
    {
        std::mt19937 random(seed);
        // Small steps keep a thread mostly within one tile, where its pin answers, and cross tile
        // borders now and then. About one step in a hundred jumps anywhere and forces another
        // tile.
        std::uniform_int_distribution<int> step(-3, 3), jump(0, 99);
        int c = int(seed * 37) % W, r = int(seed * 11) % H;
        for (int i = 0; i < 40000; ++i)
        {
            if (jump(random) == 0)
                c = int(random() % W), r = int(random() % H);
            c = std::clamp(c + step(random), 0, W - 1);
            r = std::clamp(r + step(random), 0, H - 1);
            float v = 0;
            bool ok = false;
            if (!api->ReadCellFloat(reader, 0, c, r, &v, &ok))
            {
                ++failed;
                // A failed read leaves nothing to compare, so it is not counted as wrong as well.
                continue;
            }
            const int line = H - 1 - r;
            const bool nodata = (c * 7 + line * 13) % 23 == 0;
            if (ok == nodata || (ok && v != float(c * 0.25 + line * 1.5)))
                ++wrong;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 6; ++t)
        threads.emplace_back(walk, shared, t + 1);
    threads.emplace_back(walk, own, 99);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(api->ReleaseCellAccessor(shared), 0);
    EXPECT_EQ(api->ReleaseCellAccessor(own), 0);
    EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
}

// A thread's pinned tile outlives the release of its reader and the close of its raster (the
// tile is held, never read again): the next read answers unknown id or a closed raster.
TEST(CellCache, PinnedTilesOutliveReleaseAndClose)
{
    ScratchDir dir;
    Ops api;
    const std::string path = dir.File("outlive.tif");
    MakeRaster(path, TiledFloat(128, 128));
    uint32_t raster = kNoId, released = kNoId, closed = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->OpenCellReader(raster, &released, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    ASSERT_EQ(api->OpenCellReader(raster, &closed, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    std::mutex m;
    std::condition_variable cv;
    int stage = 0;
    auto waitFor = [&](int s)
    {
        std::unique_lock<std::mutex> lock(m);
        // Testing for at least s lets a thread that arrives late pass at once, so no notification
        // can be missed.
        cv.wait(lock, [&] { return stage >= s; });
    };
    auto advance = [&](int s)
    {
        {
            std::lock_guard<std::mutex> lock(m);
            stage = s;
        }
        cv.notify_all();
    };
    // Each flag starts at the value that fails its check below, so a read that was not reached
    // cannot look like a success.
    bool pinnedOk = false, afterRelease = true, afterClose = true;
    std::thread reader(
        [&]
        {
            float v = 0;
            bool ok = false;
            // Two neighbouring cells are read through each reader, so that both readers have a
            // tile pinned in this thread.
            pinnedOk = api->ReadCellFloat(released, 0, 3, 3, &v, &ok) &&
                       api->ReadCellFloat(released, 0, 4, 3, &v, &ok) &&
                       api->ReadCellFloat(closed, 0, 3, 3, &v, &ok) &&
                       api->ReadCellFloat(closed, 0, 4, 3, &v, &ok);
            // Reached even when a read failed, so the main thread is not left waiting; pinnedOk
            // reports the failure.
            advance(1);
            waitFor(2);
            afterRelease = api->ReadCellFloat(released, 0, 4, 3, &v, &ok);
            waitFor(3);
            afterClose = api->ReadCellFloat(closed, 0, 4, 3, &v, &ok);
        });
    waitFor(1);
    EXPECT_EQ(api->ReleaseCellAccessor(released), 0); // the reader thread still pins its tile
    advance(2);
    EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
    advance(3);
    // The flags are plain bools written by the other thread, so they are read after the join.
    reader.join();
    EXPECT_TRUE(pinnedOk);
    EXPECT_FALSE(afterRelease);
    EXPECT_FALSE(afterClose);
    // Closing the raster does not take the reader id with it: the id still has to be released, and
    // that still succeeds.
    EXPECT_EQ(api->ReleaseCellAccessor(closed), 0);
}

// A tile the cache drops while a pin holds it stays readable through the pin.
TEST(CellCache, DroppedTilesStayWithTheirPin)
{
    ScratchDir dir;
    const std::string path = dir.File("dropped.tif");
    MakeRaster(path, TiledFloat(640, 448));
    std::shared_ptr<KXHost::OpenRaster> raster;
    ASSERT_EQ(KXHost::OpenRasterFile(path, false, raster), 0);
    KXHost::CellCache cache(0, 0, false, 64 * 64 * 9 * 2); // room for two tiles
    std::lock_guard<std::mutex> lock(raster->mutex);
    float v = 0;
    uint8_t ok = 0;
    ASSERT_EQ(cache.Read(*raster, 0, 5, 447 - 2, 51, &v, &ok), 0);
    // The pin carries the pointers and the place of the tile; the hold is kept beside it for as
    // long as those pointers are read.
    KXHost::CellPin pin;
    KXHost::CellPinHold hold;
    KXHost::CellPin converted;
    KXHost::CellPinHold convertedHold;
    cache.PinLast(*raster, 0, 52, converted, convertedHold); // another type converts: no pin
    EXPECT_EQ(converted.data, nullptr);
    EXPECT_EQ(convertedHold, nullptr);
    // Pins the tile of the Read just before, so the two calls belong together and need the same
    // type.
    cache.PinLast(*raster, 0, 51, pin, hold);
    // The accessor and band are filled in by the caller; Answers compares them along with the
    // position.
    pin.accessor = 7;
    pin.band = 0;
    ASSERT_TRUE(pin.Answers(7, 0, 5, 447 - 2));
    EXPECT_FALSE(pin.Answers(7, 1, 5, 447 - 2));  // another band
    EXPECT_FALSE(pin.Answers(8, 0, 5, 447 - 2));  // another reader
    EXPECT_FALSE(pin.Answers(7, 0, 64, 447 - 2)); // the next tile
    // Nine further tiles, at columns 64 to 576 of the bottom row, pass through a cache with room
    // for two, which pushes the pinned one out.
    for (int c = 64; c < 640; c += 64)
        ASSERT_EQ(cache.Read(*raster, 0, c, 0, 51, &v, &ok), 0);
    // Offsets count from the first row and column of the tile, and a row takes stride cells. The
    // same index serves the cells and the validity bytes.
    const std::size_t i = std::size_t(447 - 2 - pin.row) * pin.stride + std::size_t(5 - pin.column);
    // Cells are raw bytes, four to a float; memcpy reads them without any demand on alignment. It
    // also replaces the value that the loop left in v.
    std::memcpy(&v, pin.data + i * 4, 4);
    EXPECT_EQ(v, float(5 * 0.25 + 2 * 1.5));
    EXPECT_EQ(pin.validity[i], 1);
}

// Writes an output with overviews, then reads each level twice, through GDAL and through a cell
// reader, and compares the two.
TEST(HostLevels, OverviewsWrittenAtCloseReadAtEveryLevel)
{
    ScratchDir dir;
    Ops api;
    const int W = 256, H = 192;
    const std::string in = dir.File("lv_in.tif"), out = dir.File("lv_out.tif");
    MakeRaster(in, TiledFloat(W, H));
    uint32_t dst = CopyIntoNewOutput(*api.api, in, out, u"GTiff", W, H, 51);
    ASSERT_NE(dst, kNoId);
    RasterCloseFlags flags;
    flags.Set(0, 2, 3, 0, 0); // three overview levels
    ASSERT_EQ(api->CloseRaster(dst, flags, 0), 0);
    // The overviews have to be inside the file itself, not in a side file.
    EXPECT_FALSE(std::filesystem::exists(out + ".ovr"));

    GDALDatasetUniquePtr gdal(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(gdal);
    GDALRasterBand* band = gdal->GetRasterBand(1);
    ASSERT_EQ(band->GetOverviewCount(), 3);

    uint32_t raster = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(out).c_str(), &raster, 2, 0), 0);
    int32_t first = -1, last = -1;
    ASSERT_EQ(api->GetLevelRange(raster, 0, &first, &last), 0);
    // Level 0 is the full grid, so three overviews make 3 the last level.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 3);
    for (int level = 1; level <= 3; ++level)
    {
        SCOPED_TRACE(level);
        // Levels count from 1 where GDAL counts overviews from 0.
        GDALRasterBand* ov = band->GetOverview(level - 1);
        const int w = ov->GetXSize(), h = ov->GetYSize();
        std::vector<float> expected(size_t(w) * h);
        ASSERT_EQ(ov->RasterIO(GF_Read, 0, 0, w, h, expected.data(), w, h, GDT_Float32, 0, 0, nullptr),
                  CE_None);
        int64_t cols = 0, rows = 0;
        ASSERT_EQ(api->GetRasterSize(raster, 0, level, &cols, &rows), 0);
        EXPECT_EQ(cols, w);
        EXPECT_EQ(rows, h);
        double cx = 0, cy = 0;
        ASSERT_EQ(api->GetCellSize(raster, 0, level, &cx, &cy), 0);
        // The field keeps its extent at each level, so cells grow as their number falls: cells of
        // 10 over 256 columns become 20 where the level has 128.
        EXPECT_DOUBLE_EQ(cx, 10.0 * W / w);
        uint32_t cellReader = kNoId;
        // The level is fixed when the reader is opened; the columns and rows passed to it
        // afterwards are those of that level.
        ASSERT_EQ(api->OpenCellReader(raster, &cellReader, 0, INT64_MIN, INT64_MAX, level, false), 0);
        for (int line = 0; line < h; line += 3)
            for (int x = 0; x < w; x += 5)
            {
                float v = 0;
                bool ok = false;
                // The flip from line to row uses the height of the level, not that of the full
                // grid.
                ASSERT_TRUE(api->ReadCellFloat(cellReader, 0, x, h - 1 - line, &v, &ok));
                if (ok)
                {
                    ASSERT_EQ(v, expected[size_t(line) * w + x]) << x << "," << line;
                }
            }
        api->ReleaseCellAccessor(cellReader);
    }
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

// Compares two readers of one raster, then the coordinate and size calls, with level 0 as the
// reference throughout.
TEST(HostLevels, NegativeLevelsReadAsLevelZero)
{
    ScratchDir dir;
    Ops api;
    const std::string path = dir.File("neg.tif");
    MakeRaster(path, TiledFloat(100, 80));
    uint32_t raster = kNoId, zero = kNoId, finer = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->OpenCellReader(raster, &zero, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    ASSERT_EQ(api->OpenCellReader(raster, &finer, 0, INT64_MIN, INT64_MAX, -2, false), 0);
    for (int c = 0; c < 100; c += 9)
        for (int r = 0; r < 80; r += 7)
        {
            double a = 0, b = 0;
            bool va = false, vb = false;
            ASSERT_TRUE(api->ReadCellDouble(zero, 0, c, r, &a, &va));
            ASSERT_TRUE(api->ReadCellDouble(finer, 0, c, r, &b, &vb));
            EXPECT_EQ(va, vb);
            EXPECT_EQ(a, b);
        }
    // These calls take the level as an argument rather than from a reader. Results are compared
    // exactly, so a negative level must not scale anything, not even by a rounding error.
    for (int level : {-1, -3})
    {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0, c0 = 0, r0 = 0, c1 = 0, r1 = 0;
        ASSERT_EQ(api->CellToWorld(raster, 0, 0, 3.5, 4.5, &x0, &y0), 0);
        ASSERT_EQ(api->CellToWorld(raster, 0, level, 3.5, 4.5, &x1, &y1), 0);
        EXPECT_EQ(x0, x1);
        EXPECT_EQ(y0, y1);
        ASSERT_EQ(api->WorldToCell(raster, 0, 0, 1234.0, 4567.0, &c0, &r0), 0);
        ASSERT_EQ(api->WorldToCell(raster, 0, level, 1234.0, 4567.0, &c1, &r1), 0);
        EXPECT_EQ(c0, c1);
        EXPECT_EQ(r0, r1);
        int64_t cols = 0, rows = 0;
        ASSERT_EQ(api->GetRasterSize(raster, 0, level, &cols, &rows), 0);
        EXPECT_EQ(cols, 100);
        EXPECT_EQ(rows, 80);
    }
    api->ReleaseCellAccessor(zero);
    api->ReleaseCellAccessor(finer);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
}

// Runs the same round trip for each driver: make a source, copy it, close it, and let GDAL judge
// the result. After the loop come requests that have to be refused.
TEST(HostDrivers, OutputsInOtherGdalDriversReadBackInGdal)
{
    ScratchDir dir;
    Ops api;
    // mustHave lists flags that have to be present; others may be set too. The flag lossless
    // decides whether cell values are compared.
    struct Case
    {
        const char16_t* driver;
        const char* gdalName;
        const char* extension;
        GDALDataType type;
        bool lossless;
        uint32_t mustHave;
    } cases[] = {
        {u"AAIGrid", "AAIGrid", ".asc", GDT_Float32, true, DriverCapability::Continuous},
        {u"HFA", "HFA", ".img", GDT_Float32, true,
         DriverCapability::Continuous | DriverCapability::SeveralBands},
        {u"ENVI", "ENVI", "", GDT_Float32, true,
         DriverCapability::Continuous | DriverCapability::SeveralBands},
        {u"netCDF", "netCDF", ".nc", GDT_Float32, true, DriverCapability::Continuous},
        {u"PNG", "PNG", ".png", GDT_Byte, true, DriverCapability::Continuous},
        {u"JPEG", "JPEG", ".jpg", GDT_Byte, false, DriverCapability::Continuous},
        {u"GTiff", "GTiff", ".tif", GDT_Float32, true,
         DriverCapability::Classified | DriverCapability::ImagePalette},
    };
    int tried = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.gdalName);
        if (!GetGDALDriverManager()->GetDriverByName(c.gdalName))
            continue; // not built into this GDAL
        ++tried;
        DriverInfo info{};
        ASSERT_EQ(api->GetDriverInfo(c.gdalName, &info), 0);
        EXPECT_STREQ(info.defaultExtension, c.extension);
        // Masking before comparing demands all the listed flags at once; a test for non-zero would
        // accept any one of them.
        EXPECT_EQ(info.capabilities & c.mustHave, c.mustHave);
        EXPECT_EQ(info.capabilities & DriverCapability::SeveralFields, 0u);

        RasterSpec s;
        s.width = 70;
        s.height = 50;
        s.type = c.type;
        // The largest value is 69 + 98 = 167, so the same cells fit the Byte drivers and the
        // Float32 ones.
        s.value = [](int, int x, int y) { return (x + 2 * y) % 200; };
        const std::string in = dir.File(std::string("src_") + c.gdalName + ".tif");
        // A driver with an empty default extension still needs a file name, so .bin is put in its
        // place.
        const std::string out =
            dir.File(std::string("out_") + c.gdalName + (*c.extension ? c.extension : ".bin"));
        MakeRaster(in, s);
        // Cells travel as type 52 for each driver, whatever type the file stores.
        uint32_t dst = CopyIntoNewOutput(*api.api, in, out, c.driver, 70, 50, 52);
        ASSERT_NE(dst, kNoId);
        DriverInfo rasterDriver{};
        ASSERT_EQ(api->GetRasterDriverInfo(dst, &rasterDriver), 0);
        EXPECT_STREQ(rasterDriver.defaultExtension, c.extension);
        ASSERT_EQ(api->CloseRaster(dst, RasterCloseFlags::kDefault, 0), 0);
        // The staging file beside the output must be gone once the close has succeeded.
        EXPECT_FALSE(std::filesystem::exists(out + ".kxstage.tif"));

        GDALDatasetUniquePtr back(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(back);
        // GDAL chose the driver from the file, so this proves the format and not just the name.
        EXPECT_STREQ(back->GetDriver()->GetDescription(), c.gdalName);
        ASSERT_EQ(back->GetRasterXSize(), 70);
        ASSERT_EQ(back->GetRasterYSize(), 50);
        double gt[6];
        ASSERT_EQ(back->GetGeoTransform(gt), CE_None);
        EXPECT_DOUBLE_EQ(gt[0], 1000.0);
        EXPECT_DOUBLE_EQ(gt[3], 5000.0);
        // JPEG compression alters cells, so for that driver the size and the placement are what is
        // checked.
        if (c.lossless)
        {
            std::vector<double> cells(70 * 50);
            ASSERT_EQ(back->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, 70, 50, cells.data(), 70, 50,
                                                       GDT_Float64, 0, 0, nullptr),
                      CE_None);
            // Source and result are both in GDAL lines here, so no row is flipped.
            for (int y = 0; y < 50; ++y)
                for (int x = 0; x < 70; ++x)
                    ASSERT_EQ(cells[size_t(y) * 70 + x], (x + 2 * y) % 200) << x << "," << y;
        }
    }
    // Of the seven drivers one may be absent; with more skipped the test would prove too little.
    EXPECT_GE(tried, 6);
    // A type or field the driver cannot hold is refused before anything is written.
    RasterSpec s;
    s.type = GDT_Float64;
    const std::string in = dir.File("f64.tif");
    MakeRaster(in, s);
    uint32_t src = kNoId, rinfo = kNoId, dst = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(in).c_str(), &src, 1, 0), 0);
    ASSERT_EQ(api->CreateRasterInfoFromRaster(src, &rinfo, 0), 0);
    EXPECT_EQ(api->CreateRaster(&dst, U16(dir.File("f64.png")).c_str(), u"PNG", rinfo, 2, 0),
              HostResult::DataTypeNotSupported);
    // The refusal has to come before the staging file is made.
    EXPECT_FALSE(std::filesystem::exists(dir.File("f64.png.kxstage.tif")));
    EXPECT_EQ(api->CreateRaster(&dst, U16(dir.File("f64.x")).c_str(), u"NoSuchDriver", rinfo, 2, 0),
              HostResult::UnknownDriver);
    api->CloseRaster(src, RasterCloseFlags::kInput, 0);
    api->ReleaseInfo(rinfo);
}

TEST(CellCache, ReleasedAccessorsAreUnknownAtOnce)
{
    ScratchDir dir;
    Ops api;
    const std::string path = dir.File("released.tif");
    MakeRaster(path, TiledFloat(64, 64));
    uint32_t raster = kNoId, first = kNoId, second = kNoId;
    ASSERT_EQ(api->OpenRaster(U16(path).c_str(), &raster, 1, 0), 0);
    ASSERT_EQ(api->OpenCellReader(raster, &first, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    float v = 0;
    bool ok = false;
    // This read leaves the tile pinned in this thread, which is what could make the next read
    // answer after the release.
    ASSERT_TRUE(api->ReadCellFloat(first, 0, 1, 1, &v, &ok));
    EXPECT_EQ(api->ReleaseCellAccessor(first), 0);
    EXPECT_FALSE(api->ReadCellFloat(first, 0, 1, 1, &v, &ok)); // no stale answer from a remembered id
    EXPECT_EQ(api->ReleaseCellAccessor(first), HostResult::UnknownId);
    ASSERT_EQ(api->OpenCellReader(raster, &second, 0, INT64_MIN, INT64_MAX, 0, false), 0);
    // A new reader works on the same raster: the release affected one id and not the raster.
    EXPECT_TRUE(api->ReadCellFloat(second, 0, 1, 1, &v, &ok));
    // A reader cannot write; a closed raster answers no more cells.
    EXPECT_EQ(api->WriteCellDouble(second, 0, 1, 1, 5.0, true), HostResult::ReadOnly);
    EXPECT_EQ(api->CloseRaster(raster, RasterCloseFlags::kInput, 0), 0);
    // The tile of this reader was pinned two steps earlier, and the close has to win over it.
    EXPECT_FALSE(api->ReadCellFloat(second, 0, 1, 1, &v, &ok));
    EXPECT_EQ(api->ReleaseCellAccessor(second), 0);
}

TEST(HostDrivers, ImageFieldsCopyIntoPng)
{
    ScratchDir dir;
    Ops api;
    RasterSpec rgb;
    rgb.width = 40;
    rgb.height = 30;
    rgb.bands = 3;
    rgb.type = GDT_Byte;
    rgb.options = {"PHOTOMETRIC=RGB"};
    // The offset of 80 per band reveals swapped bands. Values wrap at 256: band 2 at (39, 29)
    // gives 160 + 117 + 29 = 306, stored as 50.
    rgb.value = [](int b, int x, int y) { return (b * 80 + x * 3 + y) % 256; };
    const std::string in = dir.File("rgb.tif"), out = dir.File("rgb.png");
    MakeRaster(in, rgb);
    // The helper copies band 0 alone, yet all three colours have to arrive: with type 109 one cell
    // carries the colours of the image together.
    uint32_t dst = CopyIntoNewOutput(*api.api, in, out, u"PNG", 40, 30, 109);
    ASSERT_NE(dst, kNoId);
    ASSERT_EQ(api->CloseRaster(dst, RasterCloseFlags::kDefault, 0), 0);
    GDALDatasetUniquePtr back(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(back);
    // A further band in the PNG is accepted; the three colours are what is compared.
    ASSERT_GE(back->GetRasterCount(), 3);
    for (int b = 0; b < 3; ++b)
    {
        std::vector<uint8_t> cells(40 * 30);
        ASSERT_EQ(back->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, 40, 30, cells.data(), 40, 30, GDT_Byte,
                                                       0, 0, nullptr),
                  CE_None);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(cells[size_t(y) * 40 + x], (b * 80 + x * 3 + y) % 256) << b << " " << x << "," << y;
    }
}

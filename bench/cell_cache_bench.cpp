// Random single-cell reads of a 4096 x 4096 tiled Float32 GeoTIFF: through a cell reader of the
// host raster layer (tile cache) and through GDAL's RasterIO of one cell, in the same run, the
// same cells in the same order. Two patterns: a random walk (each read a neighbour of the last,
// as line-of-sight, viewshed and region inspections read) and reads spread uniformly over the
// whole raster. Prints reads per second of both and their ratio (target >= 20).
//
// Two floors are timed in the same loop shape, on the same cells, and printed with the ratio to
// GDAL each allows:
// - a call through a virtual slot of the cell read's own signature, whose body reads the cell
//   from a plain array already in memory: what any reader called through the host's interface
//   costs at least (the walk's cells are always in the caches);
// - the same plain-array read inlined in the loop, in the same tiled layout (a float and a
//   validity byte a cell): what the memory costs at least, which bounds the uniform pattern.
//
// Both loops fold each value read into an integer checksum of its bits (compared at the end):
// a floating-point sum would live in memory across the calls (every vector register is the
// callee's to clobber), and its store, load and add would chain the iterations together, about
// 4 ns a read on the machine this was tuned on: more than the cached read itself.
#include <gdal_priv.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "host/rasterops/IRasterOps.h"

namespace
{

constexpr int kSize = 4096;
constexpr int kBlock = 256;
constexpr int kReads = 2000000;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void MakeInput(const std::string& path)
{
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    char** o = nullptr;
    o = CSLSetNameValue(o, "TILED", "YES");
    o = CSLSetNameValue(o, "BLOCKXSIZE", std::to_string(kBlock).c_str());
    o = CSLSetNameValue(o, "BLOCKYSIZE", std::to_string(kBlock).c_str());
    GDALDataset* ds = drv->Create(path.c_str(), kSize, kSize, 1, GDT_Float32, o);
    CSLDestroy(o);
    double gt[6] = {0, 1, 0, double(kSize), 0, -1};
    ds->SetGeoTransform(gt);
    GDALRasterBand* b = ds->GetRasterBand(1);
    b->SetNoDataValue(-9999);
    std::vector<float> line(kSize);
    for (int y = 0; y < kSize; ++y)
    {
        for (int x = 0; x < kSize; ++x)
            line[size_t(x)] = (x * 31 + y) % 1013 == 0 ? -9999.0f : float(x + y) * 0.5f;
        KXBench::Require(b->RasterIO(GF_Write, 0, y, kSize, 1, line.data(), kSize, 1, GDT_Float32, 0, 0,
                                     nullptr) == CE_None,
                         "GDAL RasterIO");
    }
    GDALClose(ds);
}

uint32_t Bits(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// The raster's cells as tiles in memory, as a cache holds them: kBlock x kBlock floats a tile,
// a validity byte a cell, row 0 at the south as the host numbers them.
struct PlainTiles
{
    std::vector<float> values;
    std::vector<uint8_t> valid;

    static size_t Index(int column, int row)
    {
        const size_t tile = size_t(row / kBlock) * (kSize / kBlock) + size_t(column / kBlock);
        return tile * kBlock * kBlock + size_t(row % kBlock) * kBlock + size_t(column % kBlock);
    }
    bool Read(int column, int row, float* value, bool* ok) const
    {
        const size_t i = Index(column, row);
        *value = values[i];
        *ok = valid[i] == 1;
        return true;
    }
};

// A cell read's slot: the call shape of the host's typed cell reads.
struct CellSlot
{
    virtual ~CellSlot() = default;
    virtual bool ReadCellFloat(uint32_t accessor, uint32_t band, int64_t column, int64_t row, float* value,
                               bool* valid) = 0;
};

struct PlainSlot final : CellSlot
{
    const PlainTiles* tiles = nullptr;
    bool ReadCellFloat(uint32_t, uint32_t, int64_t column, int64_t row, float* value, bool* valid) override;
};

// Out of line and reached through a pointer the compiler cannot follow, so that the loop calls
// it as it calls the host.
__attribute__((noinline)) bool PlainSlot::ReadCellFloat(uint32_t, uint32_t, int64_t column, int64_t row,
                                                        float* value, bool* valid)
{
    return tiles->Read(int(column), int(row), value, valid);
}

PlainTiles LoadTiles(GDALRasterBand* band)
{
    PlainTiles t;
    t.values.resize(size_t(kSize) * kSize);
    t.valid.resize(t.values.size());
    std::vector<float> line(kSize);
    const double nodata = band->GetNoDataValue();
    for (int row = 0; row < kSize; ++row)
    {
        KXBench::Require(band->RasterIO(GF_Read, 0, kSize - 1 - row, kSize, 1, line.data(), kSize, 1,
                                        GDT_Float32, 0, 0, nullptr) == CE_None,
                         "GDAL RasterIO");
        for (int column = 0; column < kSize; ++column)
        {
            const size_t i = PlainTiles::Index(column, row);
            t.values[i] = line[size_t(column)];
            t.valid[i] = line[size_t(column)] != nodata;
        }
    }
    return t;
}

} // namespace

int main()
{
    GDALAllRegister();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kx_cellbench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "cells.tif").string();
    MakeInput(path);

    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(0, kSize - 1), step(-1, 1);
    std::vector<std::pair<int, int>> walk(kReads), spread(kReads);
    int x = kSize / 2, y = kSize / 2;
    for (int i = 0; i < kReads; ++i)
    {
        x = std::clamp(x + step(random), 0, kSize - 1);
        y = std::clamp(y + step(random), 0, kSize - 1);
        walk[size_t(i)] = {x, y};
        spread[size_t(i)] = {pick(random), pick(random)};
    }

    std::shared_ptr<IRasterOpsFactory> factory;
    if (!CreateRasterOPSABSFactory(&factory))
        return 1;
    auto api = factory->CreateRasterOps();
    std::u16string wide(path.begin(), path.end());
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    GDALRasterBand* band = ds->GetRasterBand(1);
    uint32_t raster = kNoId, reader = kNoId, blocks = kNoId;
    if (api->OpenRaster(wide.c_str(), &raster, 1, 0) ||
        api->OpenCellReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false) ||
        api->OpenBlockReader(raster, &blocks, 0, INT64_MIN, INT64_MAX, 0, false))
        return 1;
    std::printf("random cell reads of a %d x %d Float32 GeoTIFF (%d x %d tiles), %d reads per pattern\n",
                kSize, kSize, kBlock, kBlock, kReads);
    const PlainTiles tiles = LoadTiles(band);
    PlainSlot plainSlot;
    plainSlot.tiles = &tiles;
    CellSlot* slot = &plainSlot;
    asm volatile("" : "+r"(slot)); // no devirtualising: the loop must call through the slot
    bool same = true;
    for (const auto* cells : {&walk, &spread})
    {
        // Both warm up on the pattern once (GDAL's block cache, our tile cache), then are timed.
        double gdalSeconds = 0, hostSeconds = 0, blockSeconds = 0, blockSum = 0, slotSeconds = 0,
               memorySeconds = 0;
        uint64_t gdalSum = 0, hostSum = 0, slotSum = 0, memorySum = 0;
        for (int round = 0; round < 2; ++round)
        {
            gdalSum = hostSum = slotSum = memorySum = 0;
            blockSum = 0;
            auto start = std::chrono::steady_clock::now();
            for (const auto& [cx, cy] : *cells)
            {
                float v = 0;
                KXBench::Require(band->RasterIO(GF_Read, cx, kSize - 1 - cy, 1, 1, &v, 1, 1, GDT_Float32, 0,
                                                0, nullptr) == CE_None,
                                 "GDAL RasterIO");
                gdalSum += Bits(v);
            }
            gdalSeconds = Seconds(start);
            start = std::chrono::steady_clock::now();
            for (const auto& [cx, cy] : *cells)
            {
                float v = 0;
                bool valid = false;
                api->ReadCellFloat(reader, 0, cx, cy, &v, &valid);
                hostSum += Bits(v);
            }
            hostSeconds = Seconds(start);
            start = std::chrono::steady_clock::now();
            for (const auto& [cx, cy] : *cells)
            {
                float v = 0;
                bool valid = false;
                slot->ReadCellFloat(reader, 0, cx, cy, &v, &valid);
                slotSum += Bits(v);
            }
            slotSeconds = Seconds(start);
            start = std::chrono::steady_clock::now();
            for (const auto& [cx, cy] : *cells)
            {
                float v = 0;
                bool valid = false;
                tiles.Read(cx, cy, &v, &valid);
                memorySum += Bits(v) + valid;
            }
            memorySeconds = Seconds(start);
            // What a cell read cost before the cache: a 1 x 1 block read, one GDAL call per cell.
            start = std::chrono::steady_clock::now();
            for (size_t i = 0; i < cells->size(); i += 10)
            {
                const auto& [cx, cy] = (*cells)[i];
                void* data = nullptr;
                uint8_t* valid = nullptr;
                if (api->ReadBlock(blocks, 0, cx, cy, 1, 1, &data, &valid, 51) == 0)
                {
                    blockSum += *static_cast<float*>(data);
                    api->FreeBuffer(data);
                    api->FreeBuffer(valid);
                }
            }
            blockSeconds = Seconds(start) * 10;
        }
        same = same && gdalSum == hostSum && slotSum == hostSum;
        const double gdalRate = kReads / gdalSeconds, hostRate = kReads / hostSeconds;
        std::printf("%s\n",
                    cells == &walk ? "random walk (neighbouring cells):" : "uniform over the raster:");
        std::printf("  GDAL RasterIO of one cell : %12.0f reads/s\n", gdalRate);
        std::printf("  host cell reader (cache)  : %12.0f reads/s\n", hostRate);
        std::printf("  host 1 x 1 block reads    : %12.0f reads/s (a GDAL call per cell; every 10th cell)\n",
                    kReads / blockSeconds);
        std::printf("  ratio host / GDAL         : %12.1f (target >= 20)%s\n", hostRate / gdalRate,
                    gdalSum == hostSum ? "" : "  VALUES DIFFER");
        std::printf("  ratio host / 1 x 1 blocks : %12.1f\n", hostRate * blockSeconds / kReads);
        std::printf("  floor: a call through a slot of the same shape reading a plain array: %12.0f reads/s,"
                    " at most %.1fx GDAL\n",
                    kReads / slotSeconds, gdalSeconds / slotSeconds);
        std::printf("  floor: the plain array read inline (memory alone)               : %12.0f reads/s,"
                    " at most %.1fx GDAL (checksum %llu)\n",
                    kReads / memorySeconds, gdalSeconds / memorySeconds,
                    (unsigned long long)(memorySum & 0xff));
    }
    api->ReleaseCellAccessor(reader);
    api->ReleaseBlockAccessor(blocks);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    GDALClose(ds);
    std::filesystem::remove_all(dir);
    return same ? 0 : 2;
}

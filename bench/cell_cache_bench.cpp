// Random single-cell reads of a 4096 x 4096 tiled Float32 GeoTIFF: through a cell reader of the
// host raster layer (tile cache) and through GDAL's RasterIO of one cell, in the same run, the
// same cells in the same order. Two patterns: a random walk (each read a neighbour of the last,
// as line-of-sight, viewshed and region inspections read) and reads spread uniformly over the
// whole raster. Prints reads per second of both and their ratio (target >= 20).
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
        (void)b->RasterIO(GF_Write, 0, y, kSize, 1, line.data(), kSize, 1, GDT_Float32, 0, 0, nullptr);
    }
    GDALClose(ds);
}

uint32_t Bits(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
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
    bool same = true;
    for (const auto* cells : {&walk, &spread})
    {
        // Both warm up on the pattern once (GDAL's block cache, our tile cache), then are timed.
        double gdalSeconds = 0, hostSeconds = 0, blockSeconds = 0, blockSum = 0;
        uint64_t gdalSum = 0, hostSum = 0;
        for (int round = 0; round < 2; ++round)
        {
            gdalSum = hostSum = blockSum = 0;
            auto start = std::chrono::steady_clock::now();
            for (const auto& [cx, cy] : *cells)
            {
                float v = 0;
                (void)band->RasterIO(GF_Read, cx, kSize - 1 - cy, 1, 1, &v, 1, 1, GDT_Float32, 0, 0, nullptr);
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
        same = same && gdalSum == hostSum;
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
    }
    api->ReleaseCellAccessor(reader);
    api->ReleaseBlockAccessor(blocks);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    GDALClose(ds);
    std::filesystem::remove_all(dir);
    return same ? 0 : 2;
}

// Random single-cell reads of a 4096 x 4096 tiled Float32 GeoTIFF: through a cell reader of the
// host raster layer (tile cache) and through GDAL's RasterIO of one cell, in the same run, the
// same cells in the same order. Prints reads per second of both and their ratio (target >= 20).
#include <gdal_priv.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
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
    std::uniform_int_distribution<int> pick(0, kSize - 1);
    std::vector<std::pair<int, int>> cells(kReads);
    for (auto& c : cells)
        c = {pick(random), pick(random)};

    // GDAL: one RasterIO per cell, its own block cache warm as ours is.
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    GDALRasterBand* band = ds->GetRasterBand(1);
    double gdalSum = 0;
    auto start = std::chrono::steady_clock::now();
    for (const auto& [x, y] : cells)
    {
        float v = 0;
        (void)band->RasterIO(GF_Read, x, kSize - 1 - y, 1, 1, &v, 1, 1, GDT_Float32, 0, 0, nullptr);
        gdalSum += v;
    }
    const double gdalSeconds = Seconds(start);
    GDALClose(ds);

    std::shared_ptr<IRasterOpsFactory> factory;
    if (!CreateRasterOPSABSFactory(&factory))
        return 1;
    auto api = factory->CreateRasterOps();
    std::u16string wide(path.begin(), path.end());
    uint32_t raster = kNoId, reader = kNoId;
    if (api->OpenRaster(wide.c_str(), &raster, 1, 0) ||
        api->OpenCellReader(raster, &reader, 0, INT64_MIN, INT64_MAX, 0, false))
        return 1;
    double hostSum = 0;
    start = std::chrono::steady_clock::now();
    for (const auto& [x, y] : cells)
    {
        float v = 0;
        bool valid = false;
        api->ReadCellFloat(reader, 0, x, y, &v, &valid);
        hostSum += v;
    }
    const double hostSeconds = Seconds(start);
    api->ReleaseCellAccessor(reader);
    api->CloseRaster(raster, RasterCloseFlags::kInput, 0);
    std::filesystem::remove_all(dir);

    const double gdalRate = kReads / gdalSeconds, hostRate = kReads / hostSeconds;
    std::printf("random cell reads of a %d x %d Float32 GeoTIFF (%d x %d tiles), %d reads\n", kSize, kSize,
                kBlock, kBlock, kReads);
    std::printf("  GDAL RasterIO of one cell : %12.0f reads/s\n", gdalRate);
    std::printf("  host cell reader (cache)  : %12.0f reads/s\n", hostRate);
    std::printf("  ratio host / GDAL         : %12.1f (target >= 20)%s\n", hostRate / gdalRate,
                gdalSum == hostSum ? "" : "  VALUES DIFFER");
    return gdalSum == hostSum ? 0 : 2;
}

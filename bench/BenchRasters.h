// Set-up shared by the raster benchmarks: the input GeoTIFFs they make, the kxraster beside them,
// a scratch folder of the run.
#pragma once

#include <gdal_priv.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace KXBench
{

// A tiled, uncompressed Float32 GeoTIFF of size x size cells in tile x tile tiles, with the
// geotransform and the system given and -9999 as no value, written a band of `tile` rows at a
// time: fill(first row, rows, values) gives the cells of each band, row by row.
template <class Fill>
void MakeFloatRasterBands(const std::string& path, int size, int tile, const double (&geoTransform)[6],
                          const char* srs, Fill fill)
{
    GDALAllRegister();
    const std::string tileText = std::to_string(tile);
    char** opts = CSLSetNameValue(nullptr, "TILED", "YES");
    opts = CSLSetNameValue(opts, "BLOCKXSIZE", tileText.c_str());
    opts = CSLSetNameValue(opts, "BLOCKYSIZE", tileText.c_str());
    opts = CSLSetNameValue(opts, "BIGTIFF", "IF_SAFER");
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), size, size, 1,
                                                                               GDT_Float32, opts);
    CSLDestroy(opts);
    if (!ds)
        std::abort();
    double gt[6];
    std::copy(geoTransform, geoTransform + 6, gt);
    ds->SetGeoTransform(gt);
    ds->SetProjection(srs);
    GDALRasterBand* band = ds->GetRasterBand(1);
    band->SetNoDataValue(-9999);
    std::vector<float> rows(static_cast<size_t>(size) * tile);
    for (int r0 = 0; r0 < size; r0 += tile)
    {
        const int n = std::min(tile, size - r0);
        fill(r0, n, rows.data());
        if (band->RasterIO(GF_Write, 0, r0, size, n, rows.data(), size, n, GDT_Float32, 0, 0) != CE_None)
            std::abort();
    }
    GDALClose(ds);
}

// As above, value(column, row) giving each cell.
template <class Value>
void MakeFloatRaster(const std::string& path, int size, int tile, const double (&geoTransform)[6],
                     const char* srs, Value value)
{
    MakeFloatRasterBands(path, size, tile, geoTransform, srs,
                         [&](int r0, int n, float* rows)
                         {
                             for (int r = 0; r < n; ++r)
                                 for (int c = 0; c < size; ++c)
                                     rows[static_cast<size_t>(r) * size + c] = value(c, r0 + r);
                         });
}

// The Float32 test raster of the export benchmarks: a north-up GeoTIFF of size x size cells of
// 10 m (EPSG:32633) in 256-cell tiles, a smooth surface with one cell in 97 without a value (-9999).
inline bool IsNullCell(int x, int y)
{
    return (x * 7 + y * 3) % 97 == 0;
}

inline float SurfaceValue(int x, int y)
{
    return float(200 + 80 * std::sin(x * 0.003) * std::cos(y * 0.004) + 0.01 * x);
}

inline void MakeSurfaceRaster(const std::string& path, int size)
{
    const double gt[6] = {500000, 10, 0, 6000000, 0, -10};
    MakeFloatRaster(path, size, 256, gt, "EPSG:32633",
                    [](int x, int y) { return IsNullCell(x, y) ? -9999.0f : SurfaceValue(x, y); });
}

// A size x size Float32 raster of smooth values with noise in tiles of 512 (10 m cells,
// EPSG:32633); with `holes`, 0.1 % of its cells are empty (nodata -9999).
inline void MakeNoisyRaster(const std::string& path, int size, bool holes = false)
{
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    char** opts = nullptr;
    opts = CSLSetNameValue(opts, "TILED", "YES");
    opts = CSLSetNameValue(opts, "BLOCKXSIZE", "512");
    opts = CSLSetNameValue(opts, "BLOCKYSIZE", "512");
    GDALDataset* ds = drv->Create(path.c_str(), size, size, 1, GDT_Float32, opts);
    CSLDestroy(opts);
    if (!ds)
        std::abort();
    double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    if (holes)
        ds->GetRasterBand(1)->SetNoDataValue(-9999);
    std::vector<float> row(size_t(size) * 512);
    std::mt19937 random(holes ? 3 : 1);
    std::uniform_real_distribution<float> noise(-1, 1);
    for (int r0 = 0; r0 < size; r0 += 512)
    {
        const int n = std::min(512, size - r0);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < size; ++c)
                row[size_t(r) * size + c] =
                    holes && random() % 1000 == 0
                        ? -9999.0f
                        : 100.0f + 50.0f * std::sin(c * 0.001f) * std::cos((r0 + r) * 0.0013f) +
                              noise(random);
        if (ds->GetRasterBand(1)->RasterIO(GF_Write, 0, r0, size, n, row.data(), size, n, GDT_Float32, 0,
                                           0) != CE_None)
            std::abort();
    }
    GDALClose(ds);
}

// The kxraster built beside this benchmark.
inline std::string ToolBesideThis()
{
    return (std::filesystem::canonical("/proc/self/exe").parent_path() / "kxraster").string();
}

// A new scratch folder of this run under the temporary folder: <stem>_<process id>.
inline std::filesystem::path ScratchFolder(const std::string& stem)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (stem + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace KXBench

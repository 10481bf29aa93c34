// The Float32 test raster of the export benchmarks: a north-up GeoTIFF of size x size cells of
// 10 m (EPSG:32633), a smooth surface with one cell in 97 without a value (-9999).
#pragma once

#include <gdal_priv.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace KXBench
{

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
    GDALAllRegister();
    char** opts = nullptr;
    opts = CSLSetNameValue(opts, "TILED", "YES");
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), size, size, 1,
                                                                               GDT_Float32, opts);
    CSLDestroy(opts);
    double gt[6] = {500000, 10, 0, 6000000, 0, -10};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    GDALRasterBand* band = ds->GetRasterBand(1);
    band->SetNoDataValue(-9999);
    std::vector<float> line(size);
    for (int y = 0; y < size; ++y)
    {
        for (int x = 0; x < size; ++x)
            line[x] = IsNullCell(x, y) ? -9999.0f : SurfaceValue(x, y);
        if (band->RasterIO(GF_Write, 0, y, size, 1, line.data(), size, 1, GDT_Float32, 0, 0) != CE_None)
            std::exit(1);
    }
    GDALClose(ds);
}

} // namespace KXBench

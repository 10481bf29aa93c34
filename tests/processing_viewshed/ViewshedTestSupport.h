// Surfaces for the viewshed and line-of-sight tests: north-up Float32 GeoTIFFs on a grid of
// 10 m cells whose north-west corner is (kWest, kNorth).
#pragma once

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../processing/ProcessingTestSupport.h"

namespace vtest
{
constexpr double kWest = 500000, kNorth = 4000000, kCell = 10;

inline std::string Num(double v)
{
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

// z(column, row), row 0 the northern row; nodata -9999; tiled.
inline void MakeSurface(const std::string& path, int columns, int rows,
                        const std::function<double(int, int)>& z, int tile = 64)
{
    GDALAllRegister();
    GDALDriver* drv = GetGDALDriverManager()->GetDriverByName("GTiff");
    char** opts = nullptr;
    opts = CSLSetNameValue(opts, "TILED", "YES");
    opts = CSLSetNameValue(opts, "BLOCKXSIZE", std::to_string(tile).c_str());
    opts = CSLSetNameValue(opts, "BLOCKYSIZE", std::to_string(tile).c_str());
    GDALDataset* ds = drv->Create(path.c_str(), columns, rows, 1, GDT_Float32, opts);
    CSLDestroy(opts);
    double gt[6] = {kWest, kCell, 0, kNorth, 0, -kCell};
    ds->SetGeoTransform(gt);
    ds->SetProjection("EPSG:32633");
    std::vector<float> v(static_cast<size_t>(columns) * rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            v[static_cast<size_t>(r) * columns + c] = static_cast<float>(z(c, r));
    GDALRasterBand* band = ds->GetRasterBand(1);
    band->SetNoDataValue(-9999);
    if (band->RasterIO(GF_Write, 0, 0, columns, rows, v.data(), columns, rows, GDT_Float32, 0, 0) != CE_None)
        std::abort();
    GDALClose(ds);
}

// World centre of cell (column, row), row 0 the northern row.
inline double CentreX(int c)
{
    return kWest + (c + 0.5) * kCell;
}
inline double CentreY(int r)
{
    return kNorth - (r + 0.5) * kCell;
}
} // namespace vtest

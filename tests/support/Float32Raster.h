// The one-band Float32 GeoTIFFs the operation tests read: north-up, tiled, -9999 as no value.
#pragma once

#include <gdal_priv.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace KXTestSupport
{

struct CFloat32Grid
{
    int columns = 0;
    int rows = 0;
    double cellX = 10;
    double cellY = 10;
    double west = 500000;
    double north = 4000000;
    int tile = 64;
    const char* srs = "EPSG:32633"; // nullptr: the raster has no coordinate system
    const char* compress = "NONE";
};

// z(column, row), row 0 the northern row; a z of -9999 is a cell without value.
inline void MakeFloat32Raster(const std::string& path, const CFloat32Grid& g,
                              const std::function<double(int, int)>& z)
{
    GDALAllRegister();
    const std::string tile = std::to_string(g.tile);
    char** opts = CSLSetNameValue(nullptr, "TILED", "YES");
    opts = CSLSetNameValue(opts, "BLOCKXSIZE", tile.c_str());
    opts = CSLSetNameValue(opts, "BLOCKYSIZE", tile.c_str());
    opts = CSLSetNameValue(opts, "COMPRESS", g.compress);
    GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), g.columns, g.rows, 1,
                                                                               GDT_Float32, opts);
    CSLDestroy(opts);
    if (!ds)
        std::abort();
    double gt[6] = {g.west, g.cellX, 0, g.north, 0, -g.cellY};
    ds->SetGeoTransform(gt);
    if (g.srs)
        ds->SetProjection(g.srs);
    std::vector<float> v(static_cast<size_t>(g.columns) * g.rows);
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.columns; ++c)
            v[static_cast<size_t>(r) * g.columns + c] = static_cast<float>(z(c, r));
    GDALRasterBand* band = ds->GetRasterBand(1);
    band->SetNoDataValue(-9999);
    if (band->RasterIO(GF_Write, 0, 0, g.columns, g.rows, v.data(), g.columns, g.rows, GDT_Float32, 0, 0) !=
        CE_None)
        std::abort();
    GDALClose(ds);
}

} // namespace KXTestSupport

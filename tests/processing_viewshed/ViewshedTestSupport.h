// Surfaces for the viewshed and line-of-sight tests: north-up Float32 GeoTIFFs on a grid of
// 10 m cells whose north-west corner is (kWest, kNorth).
#pragma once

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../processing/ProcessingTestSupport.h"
#include "tests/support/Float32Raster.h"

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
    KXTestSupport::CFloat32Grid g;
    g.columns = columns;
    g.rows = rows;
    g.cellX = g.cellY = kCell;
    g.west = kWest;
    g.north = kNorth;
    g.tile = tile;
    KXTestSupport::MakeFloat32Raster(path, g, z);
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

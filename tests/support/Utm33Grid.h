#pragma once
// Places a test raster on the fixtures' usual grid: 30 m cells in UTM zone 33 north, west edge at
// easting 500000 and north edge at `northEdge`.
#include <gdal_priv.h>
#include <ogr_spatialref.h>

namespace KXTestSupport
{
inline void PlaceOnUtm33Grid(GDALDataset* ds, double northEdge)
{
    double gt[6] = {500000, 30, 0, northEdge, 0, -30};
    ds->SetGeoTransform(gt);
    OGRSpatialReference srs;
    srs.importFromEPSG(32633);
    ds->SetSpatialRef(&srs);
}
} // namespace KXTestSupport

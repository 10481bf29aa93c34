// CoordSys clauses of rasters: from a file's spatial reference and back.
#include "host/rasterops/HostInternal.h"

namespace KXHost
{

// TODO(issues 5/6/7): build the bridge on coordsys (catalogue lookup by EPSG code, WKT to
// clause and back) when it is on main. Until then a file's coordinate system reads as an
// empty clause, and a clause gives GDAL no spatial reference; the clause an output was written
// with is still kept in the layer's metadata and read back exactly.
std::u16string ClauseFromSpatialRef(const OGRSpatialReference* srs)
{
    (void)srs;
    return {};
}

bool SpatialRefFromClause(const std::u16string& clause, OGRSpatialReference& srs)
{
    (void)clause;
    (void)srs;
    return false;
}

} // namespace KXHost

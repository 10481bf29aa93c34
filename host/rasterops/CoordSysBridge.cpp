// CoordSys clauses of rasters: from a file's spatial reference and back, through the built-in
// catalogue of coordinate systems and their EPSG codes, else through the WKT conversion. The
// table framework bridges tables the same way; rasters use its bridge.
#include <string>

#include "host/framework/SpatialRefBridge.h"
#include "host/rasterops/HostInternal.h"

namespace KXHost
{

// Systems with an EPSG code in the catalogue are bridged through that code, so that other tools
// see the EPSG system; the others go through the WKT conversion.
std::u16string ClauseFromSpatialRef(const OGRSpatialReference* srs)
{
    GdalErrorScope errors;
    return Tarno::ClauseFromSpatialRef(srs, nullptr);
}

bool SpatialRefFromClause(const std::u16string& clause, OGRSpatialReference& srs)
{
    GdalErrorScope errors;
    srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return Tarno::SpatialRefFromClause(clause, nullptr, srs);
}

} // namespace KXHost

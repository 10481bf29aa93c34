// CoordSys clauses and the spatial references that GDAL and OGR speak. Clauses reach OGR as WKT
// made by the system's own conversion (the engine's projection-alias converter); systems of the
// built-in catalogue also bridge through their EPSG code, which needs no converter.
#pragma once

#include <string>

class OGRSpatialReference;

namespace Tarno
{

class ProjectionAliasConverterCallback;

inline constexpr const char16_t* kEarthClausePrefix = u"CoordSys Earth Projection ";
// The default longitude/latitude system (WGS 84).
inline constexpr const char16_t* kDefaultLongLatClause = u"CoordSys Earth Projection 1, 104";

// Catalogue route: the clause of the catalogue row that carries the reference's EPSG code (empty
// when none), and the reference of the EPSG code of the clause's catalogue row.
std::u16string ClauseFromSpatialRefByCatalogue(const OGRSpatialReference* srs);
bool SpatialRefFromClauseByCatalogue(const std::u16string& clause, OGRSpatialReference& srs);

// The clause's spatial reference, in the traditional x = easting (longitude) axis order: the EPSG
// system of the clause's catalogue row; else the WKT of the converter (the system's own
// conversion when no converter is given); else the system the framework builds from the
// reference tables.
bool SpatialRefFromClause(const std::u16string& clause, ProjectionAliasConverterCallback* converter,
                          OGRSpatialReference& srs);
// The reference's clause ("CoordSys Earth Projection ..."): the catalogue row of its EPSG code,
// else the converter's (or the system's own) conversion of its WKT; empty when none knows it.
std::u16string ClauseFromSpatialRef(const OGRSpatialReference* srs,
                                    ProjectionAliasConverterCallback* converter);

} // namespace Tarno
